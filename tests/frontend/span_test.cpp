// Moments of the ending by seconds or by scene: their parsing, the scene list (as the
// contact sheet finds scenes), and --start-at / --until through veskakit launch.
#include "frontend/span.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "formats/image.h"
#include "tests/support/scoped_env.h"
#include "outputs/replay_digest.h"
#include "run/runner.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"

namespace {

using platform::OscTicks;

// The scenes come from running veskaend_main on the demo drive and must be numbered from 1 with no
// gaps or overlaps.
TEST(Span, MomentsBySecondsOrScene) {
    const benchsupport::DemoDrive drive;
    const frontend::SceneList scenes = frontend::detect_scenes(drive.config(), &veskaend_main);
    const auto& s = scenes.scenes;
    ASSERT_GE(s.size(), 10u);
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].number, int(i + 1));
        // Each scene's start plus its length must equal the next scene's start; for the last
        // scene, that is the end of the run.
        const OscTicks next = i + 1 < s.size() ? s[i + 1].start : scenes.end;
        EXPECT_EQ(s[i].start + s[i].length, next);
    }
    struct Row {
        std::string text;
        bool ok;
        OscTicks at;
    };
    // Plain decimal seconds, including forms such as 1e3 and .5, resolve through osc_from_seconds.
    // scene:N resolves to scene N's start for N from 1 to the count. Signs, spaces, hex, suffixes,
    // nan, inf and values too large, such as 1e9 or 1e400, are refused.
    const Row rows[] = {
        {"36.5", true, platform::osc_from_seconds(36.5)},
        {"0", true, 0},
        {"scene:1", true, s[0].start},
        {"scene:" + std::to_string(s.size()), true, s.back().start},
        {"scene:" + std::to_string(s.size() + 1), false, 0},
        {"scene:0", false, 0},
        {"scene:", false, 0},
        {"scene:2x", false, 0},
        {"-1", false, 0},
        {"1e400", false, 0},
        {"nan", false, 0},
        {"36.5s", false, 0},
        {"", false, 0},
        {"1e3", true, platform::osc_from_seconds(1000)},
        {".5", true, platform::osc_from_seconds(0.5)},
        {"0x10", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"+5", false, 0},
        {"1e9", false, 0},
        {"inf", false, 0},
        {"scene:+2", false, 0},
        {"scene: 2", false, 0},
    };
    for (const Row& r : rows) {
        frontend::When w;
        std::string error;
        // Starting at -1 makes a success that never wrote at fail the comparison, since no row
        // expects -1.
        OscTicks at = -1;
        const bool ok =
            frontend::parse_when(r.text, w, error) && frontend::resolve_when(w, &scenes, at, error);
        EXPECT_EQ(ok, r.ok) << r.text << ": " << error;
        if (ok) {
            EXPECT_EQ(at, r.at) << r.text;
        } else {
            // Every refusal must come with a message.
            EXPECT_FALSE(error.empty()) << r.text;
        }
    }

    // launch --start-at scene:10 --until scene:11 shows and plays what the runner does
    // for that span.
    run::RunOptions o;
    // This reference run uses the runner directly from scene 10's start (s[9], since scene numbers
    // start at 1) up to scene 11's start, collecting frames and audio into one digest.
    o.machine = drive.config();
    // The date matches what the time-only value 12:00:00 given to launch produces.
    o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
    platform::ReplayDigest digest;
    o.frame_sinks.push_back(&digest);
    o.audio_sinks.push_back(&digest);
    o.start_at = s[9].start;
    o.until = s[10].start;
    ASSERT_EQ(run::run_once(o, &veskaend_main).status, 0);
    const auto out = testsupport::kit({"launch", "--game", drive.dir.string(), "--video", "none",
                                       "--audio", "none", "--start-time", "12:00:00", "--digest",
                                       "--start-at", "scene:10", "--until", "scene:11"});
    EXPECT_EQ(out.status, 0) << out.err;
    // launch must print the same digest text, so the command line's span selects the same frames
    // and sound as start_at and until.
    EXPECT_NE(out.out.find(digest.text()), std::string::npos) << out.out << digest.text();
}

TEST(Span, ClipsAreTwoMomentsInSeconds) {
    struct Row {
        const char* text;
        bool ok;
        const char *start, *until;
    };
    // parse_clip splits at one colon into start and until strings. Either side may be empty, but
    // equal ends, a missing colon, non-numeric, negative or hex values, and a scene: part are
    // refused.
    const Row rows[] = {{"20:25", true, "20", "25"}, {"1.5:", true, "1.5", ""},
                        {":3", true, "", "3"},       {"5:5", false, "", ""},
                        {"5", false, "", ""},        {"a:3", false, "", ""},
                        {"-1:3", false, "", ""},     {"0x10:20", false, "", ""},
                        {"scene:2:30", false, "", ""}};
    for (const Row& r : rows) {
        std::string start, until, error;
        EXPECT_EQ(frontend::parse_clip(r.text, start, until, error), r.ok) << r.text << error;
        if (r.ok) {
            EXPECT_EQ(start, r.start) << r.text;
            EXPECT_EQ(until, r.until) << r.text;
        }
    }
    std::string start, until, error;
    // 1e9 is refused as out of range while the clip is parsed, unlike 1e3 in the moment rows.
    EXPECT_FALSE(frontend::parse_clip("1e9:", start, until, error));
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

TEST(Span, BadMomentsAreUsageErrors) {
    const benchsupport::DemoDrive drive;
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // Every row is a launch with a bad span. Status 2 marks a usage error, and the message names
    // the option. A time at or past the run's end (about 68 seconds here) is refused. A value too
    // large is echoed as given, in quotes, while one that parses is echoed reformatted, 1e6 as
    // 1e+06.
    const Row rows[] = {
        {{"--start-at", "soon"}, "--start-at: expected virtual seconds"},
        {{"--until", "scene:0"}, "--until: expected scene:N"},
        {{"--start-at", "30", "--until", "20"}, "is not after the start"},
        {{"--start-at", "scene:999"}, "scene:999: the run has"},
        {{"--start-at", "70"}, "--start-at: 70 is at or past the end: the run lasts 68."},
        {{"--start-at", "1e6"}, "--start-at: 1e+06 is at or past the end"},
        {{"--start-at", "1e9"}, "--start-at: \"1e9\" is out of range"},
        {{"--start-at", "0x10"}, "--start-at: expected virtual seconds"},
        {{"--start-at", " 5"}, "--start-at: expected virtual seconds"},
        {{"--until", "scene:+2"}, "--until: expected scene:N"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {"launch",  "--game", drive.dir.string(), "--video", "none",
                                         "--audio", "none"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto out = testsupport::kit(args);
        EXPECT_EQ(out.status, 2) << r.message << ": " << out.err;
        EXPECT_NE(out.err.find(r.message), std::string::npos) << out.err;
    }
    // A clip is a span too: not together with another.
    const std::string file = (drive.dir / "clip.mkv").string();
    const auto out = testsupport::kit({"launch", "--game", drive.dir.string(), "--record", file,
                                       "--clip", "1:2", "--start-at", "1"});
    EXPECT_EQ(out.status, 2) << out.err;
    EXPECT_NE(out.err.find("give one of them"), std::string::npos) << out.err;
    EXPECT_FALSE(std::filesystem::exists(file));

    // The variable is named when it was the variable that was given.
    testsupport::ScopedEnv env;
    env.set("VESKA_START_AT", "-5");
    const auto by_variable = testsupport::kit({"launch", "--game", drive.dir.string(), "--video",
                                               "none", "--audio", "none"});
    EXPECT_EQ(by_variable.status, 2) << by_variable.err;
    EXPECT_EQ(by_variable.err.rfind("veskakit: VESKA_START_AT: expected virtual seconds", 0), 0u)
        << by_variable.err;
}

// A usage error found in the span, or an output that would replace one of the run's
// inputs, leaves every output as it was and names no file as written.
TEST(Span, NothingIsWrittenBeforeTheSpanIsKnownGood) {
    const benchsupport::DemoDrive drive;
    // keep.wav and keep.vgm are rewritten to the four bytes "keep" on each row, and END1.FBK's
    // bytes are read once so any change to the game can be seen.
    const std::string keep = (drive.dir / "keep.wav").string();
    const std::string vgm = (drive.dir / "keep.vgm").string();
    const std::string game_file = (drive.dir / "END1.FBK").string();
    const std::vector<uint8_t> game_bytes = formats::read_file(game_file);
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // The rows cover span errors of each kind and outputs that collide with something. These are
    // the game file itself, a lower-case name of the game file that is still taken as that input,
    // and one file given for two outputs.
    const Row rows[] = {
        {{"--wav", keep, "--start-at", "scene:99"}, "--start-at: scene:99: the run has"},
        {{"--wav", keep, "--start-at", "40", "--until", "30"}, "--until: 30 is not after"},
        {{"--wav", keep, "--clip", "70:"}, "--clip: 70 is at or past the end"},
        {{"--wav", game_file}, "--wav: "},
        {{"--wav", (drive.dir / "end1.fbk").string()}, "is one of the run's inputs"},
        {{"--wav", keep, "--contact-sheet", keep}, "is also the output of --wav"},
    };
    for (const Row& r : rows) {
        std::ofstream(keep, std::ios::binary) << "keep";
        std::ofstream(vgm, std::ios::binary) << "keep";
        testsupport::ScopedEnv env;
        // The FM capture is set through the environment, so a refused launch must leave that
        // output untouched too.
        env.set("VESKA_FM_CAPTURE", vgm);
        std::vector<std::string> args = {"launch", "--game", drive.dir.string(), "--video", "none"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto out = testsupport::kit(args);
        EXPECT_EQ(out.status, 2) << r.message << ": " << out.err;
        EXPECT_NE(out.err.find(r.message), std::string::npos) << out.err;
        // Without a "sound:" line, no file was reported as written.
        EXPECT_EQ(out.out.find("sound:"), std::string::npos) << out.out;
        EXPECT_EQ(formats::read_file(keep), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
        EXPECT_EQ(formats::read_file(vgm), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
        EXPECT_EQ(formats::read_file(game_file), game_bytes);
    }
}

// demo --out writes a game to the temporary folder without playing it. scenes must list that game
// as JSON, with numbered scenes and an end near 68.6 seconds, and as text, where scene 10 appears
// padded in a column.
TEST(ScenesCommand, ListsTheScenesAsTextAndJson) {
    testsupport::TempDir tmp;
    ASSERT_EQ(testsupport::kit({"demo", "--out", tmp.path().string(), "--no-play"}).status, 0);
    const auto json = testsupport::kit({"scenes", "--game", tmp.path().string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_GE(j["scenes"].size(), 10u);
    EXPECT_EQ(j["scenes"][0]["number"], 1);
    EXPECT_NEAR(double(j["end"]), 68.6, 0.5);
    const auto text = testsupport::kit({"scenes", "--game", tmp.path().string()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("   10  "), std::string::npos) << text.out;
}

}  // namespace
