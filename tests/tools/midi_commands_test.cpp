// veskakit ims from-midi / example-midi: the song they write, the mapping file, and their
// exit statuses.
#include <gtest/gtest.h>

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

class MidiCommandTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        demo::write_demo_song(dir());
        ASSERT_EQ(kit({"ims", "example-midi", path("tune.mid")}).status, 0);
    }
    std::string path(const std::string& name) const { return dir() + "/" + name; }
    void write_text(const std::string& name, const std::string& s) {
        write_file(name, std::vector<uint8_t>(s.begin(), s.end()));
    }
};

TEST_F(MidiCommandTest, TheExampleBecomesTheEndingsSong) {
    const Output o = kit(
        {"ims", "from-midi", path("tune.mid"), path("S-END2.FX4"), "--bank", path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string error;
    const auto song = music::read_ims(read_file("S-END2.FX4"), error);
    ASSERT_TRUE(song) << error;
    EXPECT_EQ(song->title, "Harbour Lights");
    EXPECT_EQ(song->mode, 1);
    EXPECT_EQ(song->events.back(), 0xFC);
}

TEST_F(MidiCommandTest, MappingFileChangesNamesAndIsChecked) {
    write_text("map.json", R"({"programs": {"73": "piano1"}, "drums": {"42": "none"}})");
    Output o = kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS"), "--bank",
                    path("SIGNAL.BNK"), "--map", path("map.json")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("\"piano1\" is not in the bank"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("drum note 42 has no drum"), std::string::npos) << o.err;

    const struct {
        const char* name;
        const char* json;
        const char* message;
    } rows[] = {
        {"unknown entry", R"({"program": {}})", "unknown entry"},
        {"program out of range", R"({"programs": {"128": "flute"}})", "not a number 0-127"},
        {"name too long", R"({"default": "contrabass"})", "1 to 8 characters"},
        {"unknown drum", R"({"drums": {"36": "gong"}})", "\"gong\" is not bass"},
        {"not JSON", "{", "map.json"},
    };
    for (const auto& row : rows) {
        write_text("map.json", row.json);
        o = kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS"), "--bank",
                 path("SIGNAL.BNK"), "--map", path("map.json")});
        EXPECT_EQ(o.status, 1) << row.name;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << row.name << ": " << o.err;
    }
}

TEST_F(MidiCommandTest, BadFilesAndBadUsage) {
    std::vector<uint8_t> cut = read_file("tune.mid");
    cut.resize(40);
    write_file("cut.mid", cut);
    Output o =
        kit({"ims", "from-midi", path("cut.mid"), path("OUT.IMS"), "--bank", path("SIGNAL.BNK")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cut.mid: "), std::string::npos) << o.err;
    EXPECT_EQ(
        kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS"), "--bank", path("tune.mid")})
            .status,
        1);  // not a bank
    EXPECT_EQ(kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS")}).status, 2);
}

}  // namespace
