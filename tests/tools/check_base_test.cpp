// veskakit check compares the game with the folder it was made from, scene by scene: the
// breakages a modder does not see coming are named, with the scenes and a fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "demo/demo_game.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "outputs/png.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/drawn_in.h"

namespace {

using testsupport::kit;
using testsupport::TempDir;
namespace fs = std::filesystem;

nlohmann::json check_json(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> all{"check", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    const testsupport::KitOutput o = kit(all);
    status = o.status;
    return nlohmann::json::parse(o.out);
}

// The findings of one kind, by item ("END2.FBK", "sprite 10", "colour 0").
std::map<std::string, nlohmann::json> of_kind(const nlohmann::json& doc, const std::string& kind) {
    std::map<std::string, nlohmann::json> out;
    for (const nlohmann::json& f : doc["findings"])
        if (f.contains("details") && f["details"]["kind"] == kind)
            out[f["details"]["item"].get<std::string>()] = f;
    return out;
}

// A photograph's stand-in: smooth true colour, nothing like the demo's palettes.
void write_photo(const std::string& path, int w, int h) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rgb.insert(rgb.end(), {uint8_t(40 + x * 200 / w), uint8_t(200 - y * 150 / h),
                                   uint8_t((x + y) % 256)});
    ASSERT_TRUE(platform::write_png_rgb(path, w, h, rgb.data()));
}

TEST(CheckBase, APictureWithItsOwnPaletteBreaksWhatSharesIt) {
    // The README's one-liner: a photograph as END1.FBK with a palette of its own as
    // END4.PAL. END2.FBK, the credit sprites and the closing card share END4.PAL.
    TempDir game;
    demo::write_demo_game(game.path().string());
    write_photo(game / "photo.png", 320, 200);
    ASSERT_EQ(kit({"fbk", "encode", game / "photo.png", game / "END1.FBK", "--palette-out",
                   game / "END4.PAL"})
                  .status,
              0);
    int status = 0;
    const nlohmann::json doc = check_json({"--game", game.path().string()}, status);
    EXPECT_EQ(status, 1) << doc.dump(1);
    const auto hits = of_kind(doc, "looks_different");
    ASSERT_TRUE(hits.count("END2.FBK")) << doc.dump(1);
    const nlohmann::json& end2 = hits.at("END2.FBK");
    EXPECT_EQ(end2["severity"], "problem");
    EXPECT_EQ(end2["details"]["palette"], "END4.PAL");
    EXPECT_LT(end2["details"]["db"].get<double>(), 30);
    EXPECT_NE(end2["details"]["fix"].get<std::string>().find(
                  "veskakit fbk decode demo-base/END2.FBK --palette demo-base/END4.PAL end2.png"),
              std::string::npos)
        << end2;
    // Its scenes are those of the second credits as veskakit scenes numbers them.
    const testsupport::KitOutput scenes = kit({"scenes", "--game", game.path().string(), "--json"});
    ASSERT_EQ(scenes.status, 0);
    const nlohmann::json list = nlohmann::json::parse(scenes.out)["scenes"];
    ASSERT_FALSE(end2["details"]["scenes"].empty());
    for (const nlohmann::json& n : end2["details"]["scenes"]) {
        const double start = list[n.get<size_t>() - 1]["start"].get<double>();
        EXPECT_GT(start, 35) << n;
        EXPECT_LT(start, 60) << n;
    }
    // The closing card's black, and sprites drawn in the old entries, are named too; the
    // opening (END06.FBK under END3.PAL, sprite 10) is not touched.
    EXPECT_TRUE(hits.count("colour 0")) << doc.dump(1);
    EXPECT_TRUE(hits.count("sprites 0-9")) << doc.dump(1);
    EXPECT_FALSE(hits.count("END06.FBK"));
    EXPECT_FALSE(hits.count("sprite 10"));

    // The same folder against itself as the base: nothing looks different.
    const nlohmann::json self =
        check_json({"--game", game.path().string(), "--base", game.path().string()}, status);
    EXPECT_TRUE(of_kind(self, "looks_different").empty()) << self.dump(1);
    // A base that is not a folder is a problem of its own.
    check_json({"--game", game.path().string(), "--base", game / "nowhere"}, status);
    EXPECT_EQ(status, 1);
}

TEST(CheckBase, ASpriteDrawnInTheCreditsPaletteShownInTheOpeningIsNamed) {
    TempDir game;
    demo::write_demo_game(game.path().string());
    ASSERT_EQ(
        kit({"fx4", "unpack", game / "STAFF.FX4", "--palette", game / "END4.PAL", game / "staff"})
            .status,
        0);
    // A new credit for the opening: a violet ramp in a dark frame.
    const int w = 120, h = 40;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const bool frame = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
            rgb.insert(rgb.end(),
                       frame ? std::initializer_list<uint8_t>{20, 10, 30}
                             : std::initializer_list<uint8_t>{uint8_t(120 + x), uint8_t(40 + y),
                                                              uint8_t(160 + x / 2)});
        }
    ASSERT_TRUE(platform::write_png_rgb(game / "staff/sprite10.png", w, h, rgb.data()));
    std::vector<std::string> sprites;
    for (int i = 0; i <= 10; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "staff/sprite%02d.png", i);
        sprites.push_back(game / name);
    }
    auto pack = [&](std::vector<std::string> palettes) {
        std::vector<std::string> args{"fx4", "pack", game / "STAFF.FX4"};
        for (const std::string& p : palettes) args.insert(args.end(), {"--palette", p});
        args.insert(args.end(), sprites.begin(), sprites.end());
        return kit(args).status;
    };
    // Every sprite drawn in END4.PAL, as for the credits.
    ASSERT_EQ(pack({game / "END4.PAL"}), 0);
    int status = 0;
    nlohmann::json doc = check_json({"--game", game.path().string()}, status);
    auto named = of_kind(doc, "sprite_palette");
    ASSERT_TRUE(named.count("sprite 10")) << doc.dump(1);
    EXPECT_EQ(named["sprite 10"]["severity"], "problem");
    EXPECT_EQ(named["sprite 10"]["details"]["palette"], "END3.PAL");
    EXPECT_EQ(named["sprite 10"]["details"]["drawn_in"], "END4.PAL");
    EXPECT_GT(named["sprite 10"]["details"]["pixels"].get<int>(), 100);
    const std::string fix = named["sprite 10"]["details"]["fix"];
    EXPECT_NE(fix.find("--palette " + (game / "END3.PAL") + "@10 --palette " + (game / "END4.PAL") +
                       "@0-9"),
              std::string::npos)
        << fix;
    EXPECT_EQ(status, 1) << doc.dump(1);
    EXPECT_EQ(named.size(), 1u) << doc.dump(1);
    EXPECT_TRUE(of_kind(doc, "looks_different").empty()) << doc.dump(1);

    // Drawn as the fix says, each in the palette it is shown under: nothing to say.
    ASSERT_EQ(pack({game / "END4.PAL@0-9", game / "END3.PAL@10"}), 0);
    doc = check_json({"--game", game.path().string()}, status);
    EXPECT_EQ(status, 0) << doc.dump(1);
    EXPECT_TRUE(of_kind(doc, "sprite_palette").empty()) << doc.dump(1);
    EXPECT_TRUE(of_kind(doc, "looks_different").empty()) << doc.dump(1);
}

TEST(CheckBase, TheBankRecordsWhichPaletteEachSpriteWasDrawnIn) {
    formats::Palette p[4]{};
    for (size_t k = 0; k < 4; k++) p[k][7] = {uint8_t(k), 2, 3};
    std::vector<uint8_t> bank = formats::encode_fx4(std::vector(6, formats::IndexedImage(2, 2)));
    const std::vector<uint8_t> program_reads(bank.begin() + 28, bank.end());
    // Sprite 2 has no palette; sprite 5 would be the fourth palette: not known either.
    tools::record_drawn_in(bank, {p[0], p[1], std::nullopt, p[0], p[2], p[3]});
    EXPECT_EQ(std::vector<uint8_t>(bank.begin() + 28, bank.end()), program_reads);
    const auto got = tools::read_drawn_in(bank, 6);
    const std::optional<uint32_t> want[] = {
        tools::palette_hash(p[0]), tools::palette_hash(p[1]), std::nullopt,
        tools::palette_hash(p[0]), tools::palette_hash(p[2]), std::nullopt};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_NE(tools::palette_hash(p[0]), tools::palette_hash(p[1]));
    // A bank from elsewhere says nothing.
    const auto none =
        tools::read_drawn_in(formats::encode_fx4(std::vector{formats::IndexedImage(1, 1)}), 1);
    EXPECT_FALSE(none[0]);
}

}  // namespace
