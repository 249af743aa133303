// veskakit launch, end to end: the built veskakit runs the built veskaend.
#include "tools/commands/launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/complete_demo.h"
#include "formats/temp_folder.h"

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

TEST(LaunchDrives, MapTheRecordsDriveToTheGameFolderToo) {
    using Drives = std::map<char, std::string>;
    EXPECT_EQ(tools::launch_drives("/g", 2), (Drives{{'C', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 3), (Drives{{'C', "/g"}, {'D', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 0), (Drives{{'A', "/g"}, {'C', "/g"}}));
    EXPECT_EQ(tools::launch_drives("/g", 26), (Drives{{'C', "/g"}}));
}

}  // namespace
