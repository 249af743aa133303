// veskakit ims from-midi / example-midi: the song they write, the mapping file, and their
// exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/song.h"
#include "music/ims_format.h"
#include "tests/support/dense_midi.h"
#include "tests/support/pc_fixture.h"
#include "tests/tools/run_kit.h"
#include "tools/commands/commands.h"
#include "tools/song_render.h"

namespace {

using testsupport::kit;
using Output = testsupport::KitOutput;

// SetUp writes the demo song files into the fixture's directory and then uses example-midi to make
// tune.mid, so every test starts with S-END2.FX4, SIGNAL.BNK and tune.mid present.
class MidiCommandTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        demo::write_demo_song(dir());
        ASSERT_EQ(kit({"ims", "example-midi", path("tune.mid")}).status, 0);
    }
    // kit needs full paths, while the fixture's read_file and write_file are called with bare
    // names.
    std::string path(const std::string& name) const { return dir() + "/" + name; }
    void write_text(const std::string& name, const std::string& s) {
        write_file(name, std::vector<uint8_t>(s.begin(), s.end()));
    }
};

TEST_F(MidiCommandTest, TheExampleBecomesTheEndingsSong) {
    const Output o = kit(
        {"ims", "from-midi", path("tune.mid"), path("S-END2.FX4"), "--bank", path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    // A clean conversion must print nothing at all to standard error.
    EXPECT_EQ(o.err, "");
    std::string error;
    const auto song = music::read_ims(read_file("S-END2.FX4"), error);
    ASSERT_TRUE(song) << error;
    EXPECT_EQ(song->title, "Harbour Lights");
    EXPECT_EQ(song->mode, 1);
    EXPECT_EQ(song->events.back(), 0xFC);
}

TEST_F(MidiCommandTest, MappingFileChangesNamesAndIsChecked) {
    // Program 73 is renamed to a name the bank lacks, and drum 42 is silenced. Both produce
    // warnings, not a failure.
    write_text("map.json", R"({"programs": {"73": "piano1"}, "drums": {"42": "none"}})");
    Output o = kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS"), "--bank",
                    path("SIGNAL.BNK"), "--map", path("map.json")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("\"piano1\" is not in the bank"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("drum note 42 has no drum"), std::string::npos) << o.err;

    // Each row overwrites map.json with a bad mapping that must end the run with status 1 and a
    // message naming the fault.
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
    cut.resize(12);  // not even a whole header
    write_file("cut.mid", cut);
    Output o =
        kit({"ims", "from-midi", path("cut.mid"), path("OUT.IMS"), "--bank", path("SIGNAL.BNK")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cut.mid: "), std::string::npos) << o.err;
    // The MIDI file passed as --bank must be refused with status 1.
    EXPECT_EQ(
        kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS"), "--bank", path("tune.mid")})
            .status,
        1);  // not a bank
    // Leaving out --bank is a usage error, status 2.
    EXPECT_EQ(kit({"ims", "from-midi", path("tune.mid"), path("OUT.IMS")}).status, 2);
}

TEST_F(MidiCommandTest, QuietFilesAreBroughtToTheDemoSongsLevel) {
    const double demo = tools::loudness_dbfs(
        tools::render_song_samples(read_file("S-END2.FX4"), read_file("SIGNAL.BNK"), 70));
    // Checks that the target constant really is the level of the rendered demo song before soft
    // files are measured against it.
    EXPECT_NEAR(demo, tools::kDemoSongLoudnessDbfs, 0.5) << "the target is the demo song's level";

    // A soft piece: three-note chords at velocity 40, a beat each, on the harp.
    std::vector<uint8_t> track = {0x00, 0xC0, 0};
    for (int bar = 0; bar < 8; bar++) {
        // The root steps 48, 50, 52, 54 and repeats. For example, bar 5 gives 48 + 1 * 2 = 50.
        const uint8_t root = uint8_t(48 + bar % 4 * 2);
        for (uint8_t n : {root, uint8_t(root + 4), uint8_t(root + 7)})
            track.insert(track.end(), {0x00, 0x90, n, 40});
        // After 0x60 = 96 ticks, one quarter at the 96-ticks-per-quarter division in the header,
        // the three notes are released.
        track.insert(track.end(), {0x60, 0x80, root, 0, 0x00, 0x80, uint8_t(root + 4), 0, 0x00,
                                   0x80, uint8_t(root + 7), 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // Header: length 6, format 0, 1 track, division 96. The track length is a single byte, which
    // holds because the track is 3 + 8 * 24 + 4 = 199 bytes.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                                 1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    write_file("soft.mid", file);

    // Renders a shorter stretch than the demo measurement above, enough for the soft piece.
    auto level_of = [&](const std::string& song) {
        return tools::loudness_dbfs(
            tools::render_song_samples(read_file(song), read_file("SIGNAL.BNK"), 5));
    };
    Output o =
        kit({"ims", "from-midi", path("soft.mid"), path("SOFT.IMS"), "--bank", path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    // Standard output reports the loudness adjustment and lists program 0 as the harp.
    EXPECT_NE(o.out.find("loudness"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("program 0          harp"), std::string::npos) << o.out;
    EXPECT_NEAR(level_of("SOFT.IMS"), tools::kDemoSongLoudnessDbfs, 1.5);

    o = kit({"ims", "from-midi", path("soft.mid"), path("RAW.IMS"), "--bank", path("SIGNAL.BNK"),
             "--raw-velocities"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Without scaling, velocity 40 must leave the song more than 10 dB under the target.
    EXPECT_LT(level_of("RAW.IMS"), tools::kDemoSongLoudnessDbfs - 10) << "velocity 40 as it was";

    // --transpose needs a channel and an amount, --gain cannot be combined with --raw-velocities,
    // and --drums and --mute reject the values given here.
    const struct {
        std::vector<std::string> more;
        int status;
    } rows[] = {
        {{"--gain", "-6"}, 0},         {{"--drums", "loud"}, 2},
        {{"--mute", "17"}, 2},         {{"--transpose", "2"}, 2},
        {{"--transpose", "2:+12"}, 0}, {{"--gain", "3", "--raw-velocities"}, 2},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"ims",         "from-midi", path("soft.mid"),
                                         path("X.IMS"), "--bank",    path("SIGNAL.BNK")};
        args.insert(args.end(), row.more.begin(), row.more.end());
        // Labels a failing row by its first and last option words.
        EXPECT_EQ(kit(args).status, row.status) << row.more[0] << " " << row.more.back();
    }
}

// A Standard MIDI File of one track (end-of-track added), 96 ticks a quarter.
std::vector<uint8_t> one_track(std::vector<uint8_t> track) {
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                 'M', 'T', 'r', 'k', 0, 0, uint8_t(track.size() >> 8),
                                 uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

TEST_F(MidiCommandTest, SongsTheEndingCannotPlayAreRefusedAndNothingIsWritten) {
    // The note ends on the same tick it starts, so the song has no length at all.
    write_file("instant.mid", one_track({0x00, 0x90, 60, 90, 0x00, 0x80, 60, 0}));
    write_file("huge.mid", read_file("tune.mid"));
    // 50 << 20 is 52,428,800 bytes. The file is extended with zeros past the real MIDI data.
    std::filesystem::resize_file(path("huge.mid"), 50u << 20);  // sparse
    const struct {
        const char* file;
        const char* says;
    } rows[] = {
        {"instant.mid", "shorter than one sequencer tick"},
        {"huge.mid", "too large for a song"},
    };
    for (const auto& row : rows) {
        const Output o = kit({"ims", "from-midi", path(row.file), path("OUT.IMS"), "--bank",
                              path("SIGNAL.BNK")});
        EXPECT_EQ(o.status, 1) << row.file;
        EXPECT_NE(o.err.find(row.says), std::string::npos) << row.file << ": " << o.err;
        // OUT.IMS is shared by both rows, so this also shows that the first refusal left nothing
        // for the second row to find.
        EXPECT_FALSE(std::filesystem::exists(path("OUT.IMS"))) << row.file;
    }
}

TEST_F(MidiCommandTest, TheGeneralMidiBankGivesEachProgramItsOwnInstrument) {
    // Piano, guitar and saxophone, a note each, and a bass drum and a wood block.
    write_file("gm.mid", one_track({0x00, 0xC0, 0,  0x00, 0xC1, 25, 0x00, 0xC2, 65,
                                    0x00, 0x90, 60, 90, 0x00, 0x91, 64, 90,  0x00, 0x92, 67, 90,
                                    0x00, 0x99, 36, 90, 0x00, 0x99, 76, 90,
                                    0x60, 0x80, 60, 0,  0x00, 0x81, 64, 0,   0x00, 0x82, 67, 0,
                                    0x00, 0x89, 36, 0,  0x00, 0x89, 76, 0}));
    Output o = kit({"ims", "from-midi", path("gm.mid"), path("GM.IMS"), "--bank", "GM"});
    // With the built-in "GM" bank, leaving out --bank-out is a usage error.
    EXPECT_EQ(o.status, 2) << "the song's bank must be written somewhere";
    EXPECT_NE(o.err.find("--bank-out"), std::string::npos) << o.err;

    o = kit({"ims", "from-midi", path("gm.mid"), path("GM.IMS"), "--bank", "GM", "--bank-out",
             path("GM.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string error;
    const auto song = music::read_ims(read_file("GM.IMS"), error);
    ASSERT_TRUE(song) << error;
    const auto bank = music::read_bnk(read_file("GM.BNK"), error);
    ASSERT_TRUE(bank) << error;
    for (const char* name : {"gm000", "gm025", "gm065", "gp36"})
        EXPECT_NE(std::find(song->instruments.begin(), song->instruments.end(), name),
                  song->instruments.end())
            << name;
    // The written bank holds as many instruments as the song names, not the whole General MIDI
    // set.
    EXPECT_EQ(bank->size(), song->instruments.size()) << "only the song's instruments";
    for (const std::string& name : song->instruments)
        EXPECT_TRUE(music::find_in_bnk(read_file("GM.BNK"), name)) << name;
    // The rendered song must be audible, louder than -60 dBFS.
    EXPECT_GT(tools::loudness_dbfs(tools::render_song_samples(read_file("GM.IMS"),
                                                              read_file("GM.BNK"), 2)),
              -60);
}

TEST_F(MidiCommandTest, ADenseSongIsSaidToPlayLate) {
    write_file("dense.mid", testsupport::dense_midi());
    Output o = kit({"ims", "from-midi", path("dense.mid"), path("DENSE.IMS"), "--bank",
                    path("SIGNAL.BNK")});
    ASSERT_EQ(o.status, 0) << o.err;
    // The conversion still succeeds, but standard output reports the lateness and its cause.
    EXPECT_NE(o.out.find("plays late in the ending: +0."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("too many notes at once"), std::string::npos) << o.out;
    o = kit({"ims", "info", path("DENSE.IMS")});
    ASSERT_EQ(o.status, 0) << o.err;
    // ims info reads the lateness back from the written song.
    EXPECT_NE(o.out.find("timing       plays late in the ending"), std::string::npos) << o.out;
    o = kit({"ims", "info", path("S-END2.FX4")});
    EXPECT_EQ(o.out.find("timing"), std::string::npos) << "the demo song keeps time: " << o.out;
}

}  // namespace
