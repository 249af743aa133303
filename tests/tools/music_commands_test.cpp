// veskakit ims and bnk: what they print and write, and their exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo/song.h"
#include "music/ims_format.h"
#include "tests/support/pc_fixture.h"
#include "tests/tools/run_kit.h"
#include "tools/commands/commands.h"

namespace {

using testsupport::kit;
using Output = testsupport::KitOutput;
using testsupport::veskakit;

// Unlike the MIDI fixture, SetUp writes only the demo song files, S-END2.FX4 and SIGNAL.BNK.
class MusicCommandTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        demo::write_demo_song(dir());
    }
    std::string path(const std::string& name) const { return dir() + "/" + name; }
};

TEST_F(MusicCommandTest, ImsInfoReportsTheSongAndWhatTheBankLacks) {
    Output o = kit({"ims", "info", path("S-END2.FX4"), "--bank", path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Lanterns on the Water"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("mode         1 (percussive"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("base tempo   64"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("closed by a loop marker"), std::string::npos) << o.out;
    // Each instrument the song uses is listed with whether the bank has it.
    EXPECT_NE(o.out.find("flute     in the bank"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("MISSING"), std::string::npos) << o.out;

    // A bank without the drums.
    std::vector<music::Instrument> some = demo::demo_instruments();
    // Keeps the first four demo instruments, so the song's remaining ones must be reported as
    // MISSING and counted.
    some.resize(4);
    write_file("SOME.BNK", music::write_bnk(some));
    o = kit({"ims", "info", path("S-END2.FX4"), "--bank", path("SOME.BNK")});
    ASSERT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("hihat     MISSING"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("5 instruments missing"), std::string::npos) << o.out;

    // 30 zero bytes are too short to be a song, giving status 1, as does a missing file. A missing
    // argument gives 2.
    write_file("SHORT.IMS", std::vector<uint8_t>(30, 0));
    EXPECT_EQ(kit({"ims", "info", path("SHORT.IMS")}).status, 1);
    EXPECT_EQ(kit({"ims", "info", path("NONE.IMS")}).status, 1);
    EXPECT_EQ(kit({"ims", "info"}).status, 2);
}

TEST_F(MusicCommandTest, ImsRenderPlaysTheSongThroughTheChip) {
    Output o = kit({"ims", "render", path("S-END2.FX4"), path("SIGNAL.BNK"), path("out.wav"),
                    "--seconds", "3", "--vgm", path("out.vgm")});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<uint8_t> wav = read_file("out.wav");
    ASSERT_GT(wav.size(), 44u);
    // The data follows a 44-byte header, 2 bytes per sample. Dividing by 49716 must give the 3
    // requested seconds.
    const size_t samples = (wav.size() - 44) / 2;
    EXPECT_NEAR(double(samples) / 49716, 3.0, 0.05);
    // Silent until the first event, 10 ticks (0.55 s) in; sounding after it.
    auto peak = [&](double from_s, double to_s) {
        int p = 0;
        for (size_t i = size_t(from_s * 49716); i < size_t(to_s * 49716) && i < samples; i++)
            p = std::max(p, std::abs(int(int16_t(wav[44 + 2 * i] | wav[45 + 2 * i] << 8))));
        return p;
    };
    EXPECT_EQ(peak(0.0, 0.5), 0);
    EXPECT_GT(peak(0.6, 3.0), 500);
    const std::vector<uint8_t> vgm = read_file("out.vgm");
    ASSERT_GT(vgm.size(), 0x80u);
    // The VGM capture starts with the four bytes "Vgm ".
    EXPECT_EQ(std::string(vgm.begin(), vgm.begin() + 4), "Vgm ");

    // A bank file that is not there, an output that cannot be written, nonsense seconds.
    EXPECT_EQ(kit({"ims", "render", path("S-END2.FX4"), path("NONE.BNK"), path("x.wav")}).status,
              1);
    // The directory "no" does not exist, so the WAV cannot be written, giving status 1 rather than
    // a usage error.
    EXPECT_EQ(kit({"ims", "render", path("S-END2.FX4"), path("SIGNAL.BNK"), path("no/x.wav"),
                   "--seconds", "1"})
                  .status,
              1);
    EXPECT_EQ(kit({"ims", "render", path("S-END2.FX4"), path("SIGNAL.BNK"), path("x.wav"),
                   "--seconds", "-4"})
                  .status,
              2);
}

TEST_F(MusicCommandTest, BnkListDumpAndBuildRoundTrip) {
    Output o = kit({"bnk", "list", path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("12 instruments"), std::string::npos) << o.out;
    // The listing keeps the bank's own order, in which bass comes before tom.
    EXPECT_LT(o.out.find(" bass "), o.out.find(" tom "));  // name-list order

    ASSERT_EQ(kit({"bnk", "dump", path("SIGNAL.BNK"), path("bank.json")}).status, 0);
    const std::vector<uint8_t> text = read_file("bank.json");
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end());
    ASSERT_EQ(doc["instruments"].size(), 12u);
    const nlohmann::json& bass = doc["instruments"][0];
    EXPECT_EQ(bass["name"], "bass");
    EXPECT_EQ(bass["modulator"]["feedback"], 5);
    EXPECT_EQ(bass["carrier"]["attack"], 13);
    EXPECT_EQ(bass["carrier_wave"], 0);

    // Building from the dumped JSON must give back a bank equal to the original, field for field.
    ASSERT_EQ(kit({"bnk", "build", path("bank.json"), path("BACK.BNK")}).status, 0);
    std::string error;
    const auto back = music::read_bnk(read_file("BACK.BNK"), error);
    const auto original = music::read_bnk(read_file("SIGNAL.BNK"), error);
    ASSERT_TRUE(back && original) << error;
    EXPECT_EQ(*back, *original);
}

TEST_F(MusicCommandTest, BnkBuildNamesWhatIsWrong) {
    ASSERT_EQ(kit({"bnk", "dump", path("SIGNAL.BNK"), path("bank.json")}).status, 0);
    const std::vector<uint8_t> text = read_file("bank.json");
    const nlohmann::json good = nlohmann::json::parse(text.begin(), text.end());
    struct Row {
        const char* name;
        // Each captureless lambda in the table converts to this plain function pointer, with its
        // auto& parameter deduced as nlohmann::json&.
        void (*spoil)(nlohmann::json&);
        const char* message;
    };
    const Row rows[] = {
        {"a value beyond a byte", [](auto& d) { d["instruments"][1]["modulator"]["attack"] = 256; },
         "instrument 1 (bdrum) modulator: \"attack\" must be a whole number 0..255"},
        {"a parameter missing", [](auto& d) { d["instruments"][2]["carrier"].erase("release"); },
         "instrument 2 (bell) carrier: \"release\" is missing"},
        {"a misspelt parameter", [](auto& d) { d["instruments"][0]["carrier"]["atack"] = 1; },
         "unknown field \"atack\""},
        {"a negative wave select", [](auto& d) { d["instruments"][0]["carrier_wave"] = -1; },
         "\"carrier_wave\" must be a whole number 0..255"},
        {"a name too long", [](auto& d) { d["instruments"][0]["name"] = "contrabass"; },
         "must have at most 9 characters"},
        {"not a bank", [](auto& d) { d = nlohmann::json::array(); }, "expected {\"instruments\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row spoils a fresh copy of the good dump, so only one fault is present at a time.
        nlohmann::json doc = good;
        row.spoil(doc);
        const std::string s = doc.dump();
        write_file("bad.json", std::vector<uint8_t>(s.begin(), s.end()));
        const Output o = kit({"bnk", "build", path("bad.json"), path("BAD.BNK")});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    }
    // Truncated JSON text fails with status 1 instead of a usage error.
    write_file("broken.json", {'{', '"'});
    EXPECT_EQ(kit({"bnk", "build", path("broken.json"), path("BAD.BNK")}).status, 1);
    // A JSON file given to bnk list is not a bank, giving status 1.
    EXPECT_EQ(kit({"bnk", "list", path("bank.json")}).status, 1);  // not a bank
}

}  // namespace
