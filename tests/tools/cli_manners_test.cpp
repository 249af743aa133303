// The toolkit's manners at the edges: exit statuses, messages that name the file and the
// reason, inputs checked for what they claim to be, files never overwritten by mistake,
// damaged data shown as the program shows it, an example in every command's help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo/complete_demo.h"
#include "formats/fx4.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "outputs/png.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/png_io.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kit;
using testsupport::TempDir;

class CliManners : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        demo::write_complete_demo(at("game"));
        std::vector<uint8_t> rgb(320 * 200 * 3, 90);
        platform::write_png_rgb(at("photo.png"), 320, 200, rgb.data());
        const std::vector<uint8_t> fbk = formats::read_file(at("game/END1.FBK"));
        formats::write_file(at("short.fbk"), std::span(fbk).first(5000));
        // A bank that declares 41 sprites of 1 x 1.
        std::vector<uint8_t> big(30, 0);
        big[28] = 40;
        for (int i = 0; i < 41; i++) big.insert(big.end(), {1, 1, 0, 4, 0, 1, 7, 255});
        formats::write_file(at("BIG.FX4"), big);
        fs::create_directories(at("empty"));
        formats::write_file(at("afile"), std::vector<uint8_t>{1});
        // A demo drive with a picture of a person's own.
        demo::write_complete_demo(at("modded"));
        std::vector<uint8_t> mine = formats::read_file(at("modded/END1.FBK"));
        mine[100] ^= 0xFF;
        formats::write_file(at("modded/END1.FBK"), mine);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        setenv("VESKA_VIDEO", "none", 1);
        setenv("VESKA_AUDIO", "none", 1);
        unsetenv("VESKA_DRIVES");
    }
    void TearDown() override {
        unsetenv("VESKA_VIDEO");
        unsetenv("VESKA_AUDIO");
    }
    static std::string at(const std::string& name) { return *dir_ / name; }
    static TempDir* dir_;
};
TempDir* CliManners::dir_ = nullptr;

TEST_F(CliManners, StatusesAndMessages) {
    const std::vector<uint8_t> photo = formats::read_file(at("photo.png"));
    const std::vector<uint8_t> pal = formats::read_file(at("game/END4.PAL"));
    const std::vector<uint8_t> mine = formats::read_file(at("modded/END1.FBK"));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string message;      // found in standard output or error
        std::string absent = {};  // when given: found in neither
    };
    const std::string nine_dirs = at("empty");
    const Row rows[] = {
        // Inputs that are something else, and swapped inputs and outputs.
        {{"fbk", "decode", at("photo.png"), at("out.FBK")},
         2,
         "out.FBK: will not write a PNG picture here: its name does not end in .png"},
        {{"fbk", "decode", at("photo.png"), at("out.png")},
         1,
         "photo.png: not an FBK picture: it is a PNG picture"},
        {{"fbk", "encode", at("photo.png"), at("photo.png")},
         2,
         "photo.png: will not write: it is also an input"},
        {{"pal", "show", at("game/END4.PAL"), at("game/END4.PAL")}, 2, "does not end in .png"},
        {{"bnk", "list", at("photo.png")},
         1,
         "photo.png: not a BNK instrument bank: it is a PNG picture"},
        {{"bnk", "list", at("game/END1.FBK")},
         1,
         "END1.FBK: not a BNK instrument bank: its name list"},
        {{"ims", "info", at("game/END1.FBK")},
         1,
         "END1.FBK: not a whole IMS song: its header declares"},
        {{"ims", "render", at("game/S-END2.FX4"), at("game/END4.PAL"), at("o.wav")},
         1,
         "END4.PAL: not a BNK instrument bank"},
        {{"fx4", "unpack", at("BIG.FX4"), at("big")},
         1,
         "BIG.FX4: not a sprite bank the program loads: it declares 41 sprites, more than 40"},
        // Files that are not there or cannot be written.
        {{"fbk", "decode", at("NONE.FBK"), at("o.png")},
         1,
         "NONE.FBK: cannot open: No such file or directory"},
        {{"fli", "info", at("NONE.DAT"), at("NONE.IND")},
         1,
         "NONE.DAT: cannot open: No such file or directory"},
        {{"fm", "render-vgm", at("NONE.vgm"), at("o.wav")},
         1,
         "NONE.vgm: cannot open: No such file"},
        {{"ims", "render", at("game/S-END2.FX4"), at("game/SIGNAL.BNK"), at("no/x.wav"),
          "--seconds", "1"},
         1,
         "x.wav: cannot write: no folder " + at("no")},
        {{"fli", "export", at("game/VESKADAC.DAT"), at("game/VESKADAC.IND"), "0", at("afile")},
         1,
         "afile: cannot create the folder"},
        {{"fli", "pack", at("o.DAT"), at("o.IND"), at("none")}, 1, "none: cannot read the folder"},
        // Damaged data the program accepts: shown as the program shows it, with a warning.
        {{"fbk", "decode", at("short.fbk"), at("short.png")},
         0,
         "warning: " + at("short.fbk") + ": the picture data ends in row 26 at column 175"},
        {{"pal", "show", at("game/END4.PAL:3"), at("pal.png")},
         0,
         "warning: " + at("game/END4.PAL") + ": palette 3 lies past the end of the file"},
        // Bad usage.
        {{"fli", "pack", at("o.DAT"), at("o.IND"), nine_dirs, nine_dirs, nine_dirs, nine_dirs,
          nine_dirs, nine_dirs, nine_dirs, nine_dirs, nine_dirs},
         2,
         "the archive holds at most 8 animations"},
        {{"effects", "--only", "Swirl"}, 2, "--only: unknown transition \"Swirl\""},
        {{"effects", "--audio", "speaker"},
         2,
         "--audio: expected device, wav:FILE, none or a sound driver ("},
        {{"text", "HI", "--audio", "none", "--no-sound"}, 2, "--audio excludes --no-sound"},
        {{"ims", "play", at("game/S-END2.FX4"), at("game/SIGNAL.BNK"), "--audio", "none"},
         2,
         "without the sound device (--audio, VESKA_AUDIO) give --seconds"},
        // Outputs that cannot be written end the command before the run, naming the option.
        {{"launch", "--game", at("game"), "--snapshots", "1:" + at("afile/shots")},
         1,
         "--snapshots: " + at("afile/shots") + ": cannot create the folder: Not a directory"},
        {{"launch", "--game", at("game"), "--video", "none", "--contact-sheet",
          at("afile/sheet.png")},
         1,
         "--contact-sheet: " + at("afile/sheet.png") + ": cannot write: no folder " + at("afile")},
        // A refused record shows nothing: no contact sheet is written, and none is named.
        {{"launch", "--game", at("game"), "--state", "3", "--video", "none", "--contact-sheet",
          at("refused.png")},
         0,
         "",
         "contact sheet"},
        // A person's changes in a game folder are never replaced without --force.
        {{"demo", "--no-play", "--out", at("modded")},
         1,
         "modded: will not overwrite: 1 file(s) differ from the demo's (END1.FBK); --force "
         "replaces them"},
        {{"launch", "--game", at("modded"), "--demo-media", "--video", "none"},
         1,
         "will not overwrite: 1 file(s) differ from the demo's (END1.FBK)"},
        {{"fbk"}, 2, "A subcommand is required"},
        {{"--version"}, 0, std::string("veskakit ") + tools::kVersion},
        // Text: characters the font lacks are named; a negative position is taken.
        {{"text", "Hi 1,", "--seconds", "0"}, 0, "the font has no glyph for \"i1\""},
        {{"text", "HI", "--x", "-5", "--seconds", "0"}, 0, ""},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += a + " ";
        SCOPED_TRACE(line);
        const testsupport::KitOutput o = kit(row.args);
        EXPECT_EQ(o.status, row.status) << o.err;
        EXPECT_NE((o.out + o.err).find(row.message), std::string::npos) << o.out << o.err;
        if (!row.absent.empty()) {
            EXPECT_EQ((o.out + o.err).find(row.absent), std::string::npos) << o.out << o.err;
        }
    }
    // Nothing the person had was touched.
    EXPECT_EQ(formats::read_file(at("photo.png")), photo);
    EXPECT_EQ(formats::read_file(at("game/END4.PAL")), pal);
    EXPECT_FALSE(fs::exists(at("out.FBK")));
    EXPECT_FALSE(fs::exists(at("big")));
    EXPECT_FALSE(fs::exists(at("refused.png")));
    EXPECT_EQ(formats::read_file(at("modded/END1.FBK")), mine);
}

TEST_F(CliManners, DamagedPicturesAndPalettesShowWhatTheProgramShows) {
    // A picture cut after two pixels of row 0, shown with a cut palette: colour 255 (the
    // missing picture data) is white, as the adapter shows the 255 read past the palette.
    std::vector<uint8_t> fbk(30, 0);
    fbk.insert(fbk.end(), {0x07, 0xC1, 0xD0});
    formats::write_file(at("cut.fbk"), fbk);
    std::vector<uint8_t> pal(600, 10);
    formats::write_file(at("cut.pal"), pal);
    const testsupport::KitOutput o =
        kit({"fbk", "decode", at("cut.fbk"), "--palette", at("cut.pal"), at("cut.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("palette 0 is 168 bytes short"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("entries from 200 on are white"), std::string::npos) << o.err;
    const tools::PngImage png = tools::read_png(at("cut.png"));
    ASSERT_TRUE(png.indexed);
    EXPECT_EQ(png.pixels[0], 0x07);
    EXPECT_EQ(png.pixels[1], 0xD0);
    for (size_t i = 2; i < png.pixels.size(); i++) ASSERT_EQ(png.pixels[i], 255) << i;
    EXPECT_EQ(png.palette[7], (tools::Rgba{40, 40, 40, 255}));
    EXPECT_EQ(png.palette[255], (tools::Rgba{255, 255, 255, 255}));
}

TEST_F(CliManners, BanksThePlayerTakesSurviveDumpAndBuild) {
    // Values wider than their fields, a name of 9 bytes with a byte above 0x7F, a name
    // with capitals (never found by the player), and a name twice.
    std::vector<music::Instrument> ins(4);
    ins[0].name = "caf\xe9olait";
    ins[1].name = "Organ";
    ins[2].name = "bass";
    ins[3].name = "bass";
    for (size_t k = 0; k < ins.size(); k++) ins[k].timbre.fill(uint8_t(200 + k));
    const std::vector<uint8_t> bank = music::write_bnk(ins);
    formats::write_file(at("ODD.BNK"), bank);
    ASSERT_EQ(kit({"bnk", "dump", at("ODD.BNK"), at("odd.json")}).status, 0);
    const testsupport::KitOutput o = kit({"bnk", "build", at("odd.json"), at("BACK.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string error;
    const auto back = music::read_bnk(formats::read_file(at("BACK.BNK")), error);
    const auto original = music::read_bnk(bank, error);
    ASSERT_TRUE(back && original) << error;
    EXPECT_EQ(*back, *original);
    EXPECT_NE(o.err.find("(Organ): the player lower-cases the song's names"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("(bass): the name appears twice"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\"multiple\" 201 is wider than its field 0..15"), std::string::npos)
        << o.err;
}

struct NowhereRow {
    std::vector<std::string> args;  // after "text HI --seconds 0"
    int status;
    std::string message, absent;  // the message is said once; the absent one never
};

void check_text_runs(const std::vector<NowhereRow>& rows) {
    for (const NowhereRow& row : rows) {
        std::vector<std::string> args = {"text", "HI", "--seconds", "0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const testsupport::KitOutput o = kit(args);
        const std::string said = o.out + o.err;
        EXPECT_EQ(o.status, row.status) << said;
        const size_t at = said.find(row.message);
        EXPECT_NE(at, std::string::npos) << said;
        if (!row.message.empty()) {
            EXPECT_EQ(said.find(row.message, at + 1), std::string::npos) << "said once: " << said;
        }
        EXPECT_EQ(said.find(row.absent), std::string::npos) << said;
    }
}

const std::string kNowhere = "the pictures are shown nowhere";
const std::string kNoDevice = "warning: no sound device";

// A command that shows pictures says so when nothing will show them.
TEST_F(CliManners, PicturesWithNowhereToGoAreSaidSo) {
    testsupport::ScopedEnv env;
    env.unset("VESKA_VIDEO");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    check_text_runs({
        {{}, 0, kNowhere, kNoDevice},
        {{"--contact-sheet", at("hi.png")}, 0, "contact sheet: " + at("hi.png"), kNowhere},
    });
}

// A window on a machine without a sound device plays silent after one warning, unless
// sound was asked for by name. (A window test: run on a display.)
class WindowCommands : public CliManners {};

TEST_F(WindowCommands, PlaySilentWithoutASoundDevice) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testsupport::ScopedEnv env;
    env.unset("VESKA_VIDEO");
    env.unset("VESKA_AUDIO");
    env.set("SDL_AUDIODRIVER", "nosuch");  // a driver that cannot open
    check_text_runs({
        {{}, 0, kNoDevice, kNowhere},
        {{"--window"}, 0, kNoDevice, kNowhere},
        {{"--no-sound"}, 0, "", kNoDevice},
        {{"--audio", "dummy"}, 0, "", kNoDevice},
        {{"--audio", "device"}, 1, "--audio: audio: ", kNoDevice},
    });
    // Through a driver whose library prints its own lines on a machine without a sound
    // card: the one warning only.
    if (std::filesystem::exists("/dev/snd")) return;
    env.set("SDL_AUDIODRIVER", "alsa");
    check_text_runs({{{"--window"}, 0, kNoDevice, "ALSA lib"}});
}

// Every command a person runs has an example in its help.
TEST(CliHelp, EveryCommandEndsWithAnExample) {
    CLI::App app;
    int result = 0;
    tools::register_all(app, result);
    std::vector<std::pair<std::string, const CLI::App*>> todo = {{"veskakit", &app}};
    int leaves = 0;
    while (!todo.empty()) {
        const auto [path, cmd] = todo.back();
        todo.pop_back();
        const auto subs = cmd->get_subcommands([](const CLI::App*) { return true; });
        for (const CLI::App* sub : subs) todo.push_back({path + " " + sub->get_name(), sub});
        if (!subs.empty()) continue;
        leaves++;
        EXPECT_NE(cmd->get_footer().find("Example: " + path), std::string::npos) << path;
    }
    EXPECT_GE(leaves, 20);
}

}  // namespace
