// veskakit launch, end to end: the built veskakit runs the built veskaend.
#include "tools/commands/launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/complete_demo.h"
#include "formats/temp_folder.h"
#include "tests/support/child_tool.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;  // stdout and stderr together
};

Result run_command(const std::string& command) {
    Result r;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Width and height from a PNG's header; 0 x 0 when it is not a PNG.
std::pair<int, int> png_size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> h(24);
    if (!in.read(reinterpret_cast<char*>(h.data()), 24) || h[1] != 'P' || h[2] != 'N')
        return {0, 0};
    auto be32 = [&](int at) {
        return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3];
    };
    return {be32(16), be32(20)};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = formats::make_temp_folder("veska-launch-test");
        ASSERT_FALSE(root_.empty());
        fs::create_directory(root_ / "game");
        demo::write_complete_demo((root_ / "game").string());
        media_ = names_in(root_ / "game");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Result launch(const std::string& options) {
        return run_command(std::string(VESKA_BIN_DIR) + "/veskakit launch --game " +
                           (root_ / "game").string() +
                           " --snapshots 0.5,2:" + (root_ / "shots").string() +
                           " --start-time 12:00:00 --video none --audio none " + options);
    }
    fs::path root_;
    std::vector<std::string> media_;  // the game folder's files before the launch
};

TEST_F(LaunchTest, ValidRecordPlaysAndLeavesOnlyTheRecordInTheGameFolder) {
    // Drive A: in the record: launch maps A: to the game folder as well.
    for (const char* options : {"", "--drive 0"}) {
        SCOPED_TRACE(options);
        fs::remove_all(root_ / "shots");
        const Result r = launch(options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "snapshots: 2 in " + (root_ / "shots").string() + "\n");
        EXPECT_EQ(names_in(root_ / "shots"),
                  (std::vector<std::string>{"t000.500.png", "t002.000.png"}));
        EXPECT_EQ(png_size(root_ / "shots/t000.500.png"), std::make_pair(320, 200));
        std::vector<std::string> expected = media_;
        expected.push_back("MURDOL.DAT");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(root_ / "game"), expected);
        EXPECT_EQ(fs::file_size(root_ / "game/MURDOL.DAT"), 45u);
    }
}

TEST_F(LaunchTest, DemoMediaFlagFillsAnEmptyGameFolder) {
    fs::remove_all(root_ / "game");
    fs::create_directory(root_ / "game");
    const Result r = launch("--demo-media");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "snapshots: 2 in " + (root_ / "shots").string() + "\n");
    demo::write_complete_demo((root_ / "complete").string());  // the whole demo drive
    std::vector<std::string> expected = names_in(root_ / "complete");
    expected.push_back("MURDOL.DAT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(root_ / "game"), expected);
    EXPECT_EQ(names_in(root_ / "shots").size(), 2u);
}

TEST_F(LaunchTest, RefusedRecordsPrintNothingAndShowNothing) {
    for (const char* options : {"--state 3", "--title veskasaga", "--title VeskaSaga2"}) {
        SCOPED_TRACE(options);
        const Result r = launch(options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(root_ / "shots"));  // the folder made for them is gone
    }
}

TEST_F(LaunchTest, BadOptionsAreUsageErrors) {
    for (const char* options : {"--state 70000", "--start-time 25:00", "--game /nonexistent/x"}) {
        SCOPED_TRACE(options);
        const Result r = launch(options);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out, "");
    }
}

// Run headless with no output named, launch records to ending.mkv, or to the first free
// ending-N.mkv when a file of that name is there: nothing a person has is replaced. Only
// what was written is named (a refused record shows nothing for a contact sheet).
TEST_F(LaunchTest, DefaultRecordingNeverReplacesAFile) {
    fs::create_directory(root_ / "cwd");
    std::ofstream(root_ / "cwd/ending.mkv") << "mine";
    const Result r = run_command("cd " + (root_ / "cwd").string() +
                                 " && env -u DISPLAY -u WAYLAND_DISPLAY -u VESKA_VIDEO "
                                 "VESKA_START_TIME=12:00:00 " +
                                 VESKA_BIN_DIR + "/veskakit launch --state 3 --game " +
                                 (root_ / "game").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ending.mkv is there already: this run writes ending-2.mkv and "
                         "contact-sheet-2.png"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("video: " + (root_ / "cwd/ending-2.mkv").string()), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("contact sheet:"), std::string::npos) << r.out;
    std::ifstream in(root_ / "cwd/ending.mkv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    EXPECT_EQ(names_in(root_ / "cwd"), (std::vector<std::string>{"ending-2.mkv", "ending.mkv"}));
}

// Two headless runs started together in one folder never pick the same free name: each
// name is taken by creating its file.
TEST_F(LaunchTest, TwoRunsInOneFolderTakeDifferentNames) {
    fs::create_directory(root_ / "cwd");
    const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY -u VESKA_VIDEO "
                            "VESKA_START_TIME=12:00:00 " +
                            std::string(VESKA_BIN_DIR) + "/veskakit launch --until 0.5 --game " +
                            (root_ / "game").string();
    const Result r = run_command("cd " + (root_ / "cwd").string() + " && (" + run +
                                 " > one.txt & " + run + " > two.txt; wait)");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> videos;
    for (const std::string& name : names_in(root_ / "cwd"))
        if (name.rfind("ending", 0) == 0) videos.push_back(name);
    EXPECT_EQ(videos, (std::vector<std::string>{"ending-2.mkv", "ending.mkv"}));
    for (const std::string& name : videos) EXPECT_GT(fs::file_size(root_ / "cwd" / name), 0u);
}

// veskaend run by hand, as the README shows: launch --no-play writes the record and the
// game's memory image, and the ending plays from them (the watchdog ends it at 2.5 s).
// Without the image the title cannot match and the ending ends at once, silently.
TEST_F(LaunchTest, VeskaendRunsFromTheMemoryImageLaunchWrites) {
    const std::string image = (root_ / "memory.img").string();
    const Result made =
        run_command(std::string(VESKA_BIN_DIR) + "/veskakit launch --game " +
                    (root_ / "game").string() + " --no-play --memory-image " + image);
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(made.out.find("game memory: " + image), std::string::npos) << made.out;
    const std::string veskaend = "VESKA_DRIVES=\"C=" + (root_ / "game").string() +
                                 "\" VESKA_VIDEO=none VESKA_AUDIO=none VESKA_WATCHDOG=2.5 "
                                 "VESKA_START_TIME=12:00:00 VESKA_SNAPSHOTS=2:" +
                                 (root_ / "shots").string() + " ";
    const Result played =
        run_command(veskaend + "VESKA_GAME_MEMORY=" + image + " " + VESKA_BIN_DIR + "/veskaend");
    EXPECT_EQ(played.status, 3) << played.out;  // the watchdog
    EXPECT_EQ(names_in(root_ / "shots"), (std::vector<std::string>{"t002.000.png"}));
    fs::remove_all(root_ / "shots");
    const Result refused = run_command(veskaend + VESKA_BIN_DIR + "/veskaend");
    EXPECT_EQ(refused.status, 0) << refused.out;
    EXPECT_FALSE(fs::exists(root_ / "shots"));
}

// Bytes of the WAV file's data as its header says, and as the file holds.
std::pair<uint32_t, uintmax_t> wav_sizes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> h(44);
    if (!in.read(reinterpret_cast<char*>(h.data()), 44)) return {0, 1};
    const uint32_t data = h[40] | h[41] << 8 | h[42] << 16 | uint32_t(h[43]) << 24;
    return {data, fs::file_size(path) - 44};
}

// Ctrl+C or SIGTERM to veskakit alone ends a run through the program's exit path: the
// file is complete up to that moment and the status says the run was cut short.
TEST_F(LaunchTest, SignalsEndRunsThroughTheExitPath) {
    const std::string game = (root_ / "game").string();
    struct Row {
        std::vector<std::string> args;
        int signal;
        std::string wav;
    };
    const std::string render = (root_ / "render.wav").string();
    const std::string play = (root_ / "play.wav").string();
    const Row rows[] = {
        {{"ims", "render", game + "/S-END2.FX4", game + "/SIGNAL.BNK", render, "--seconds", "3600"},
         SIGTERM,
         render},
        {{"ims", "play", game + "/S-END2.FX4", game + "/SIGNAL.BNK", "--audio", "wav:" + play,
          "--seconds", "3600"},
         SIGINT,
         play},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const pid_t child = testsupport::start_veskakit(row.args);
        ASSERT_GE(child, 0);
        // Sound reaching the file (its temporary, until it is complete) means the run is
        // under way.
        const std::string temp_prefix = "." + fs::path(row.wav).filename().string() + ".part-";
        auto written = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root_, ec))
                if (e.path().filename().string().rfind(temp_prefix, 0) == 0)
                    return fs::file_size(e.path(), ec);
            return uintmax_t(0);
        };
        for (int i = 0; i < 400 && written() <= 100000; i++) usleep(25000);
        kill(child, row.signal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + row.signal);
        const auto [said, held] = wav_sizes(row.wav);
        EXPECT_GT(said, 100000u);
        EXPECT_EQ(said, held);
        EXPECT_EQ(written(), 0u);  // no temporary left
    }
}

TEST(LaunchDrives, MapTheRecordsDriveToTheGameFolderToo) {
    using Drives = std::map<char, std::string>;
    EXPECT_EQ(tools::launch_drives("/g", 2), (Drives{{'C', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 3), (Drives{{'C', "/g"}, {'D', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 0), (Drives{{'A', "/g"}, {'C', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 26), (Drives{{'C', "/g"}}));
}

}  // namespace
