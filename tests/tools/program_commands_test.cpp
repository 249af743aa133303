// The veskakit commands that run program code on the emulated PC, headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formats/temp_folder.h"
#include "tests/tools/run_kit.h"
#include "tools/png_io.h"

namespace {

namespace fs = std::filesystem;

// One environment variable for a single run, kept as a name and the value to give it.
struct Env {
    std::string name, value;
};

class ProgramCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = formats::make_temp_folder("veska-cmd");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The defaults go in first and the row's own variables after them. Because setenv is called
    // with 1, it overwrites, so a later entry of the same name wins: a row's VESKA_KEYS or
    // VESKA_SNAPSHOTS replaces the empty default. Standard output and error are joined into out_
    // for the searches below. Every name is unset afterwards, so the next row starts from the same
    // environment.
    int veskakit(std::vector<std::string> args, const std::vector<Env>& env) {
        std::vector<Env> all = {{"VESKA_VIDEO", "none"},
                                {"VESKA_AUDIO", "none"},
                                {"VESKA_START_TIME", "12:00:00"},
                                {"VESKA_DRIVES", "C=" + dir_},
                                {"VESKA_KEYS", ""},
                                {"VESKA_SNAPSHOTS", ""}};
        all.insert(all.end(), env.begin(), env.end());
        for (const Env& e : all) setenv(e.name.c_str(), e.value.c_str(), 1);
        const testsupport::KitOutput o = testsupport::kit(std::move(args));
        out_ = o.out + o.err;
        for (const Env& e : all) unsetenv(e.name.c_str());
        return o.status;
    }
    std::string dir_, out_;
};

TEST_F(ProgramCommandsTest, RunOnTheEmulatedPc) {
    const std::string shots = dir_ + "/shots";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<Env> env;
        const char* output;
    };
    // Each row names the command line, any extra variables, and a piece of text that must appear
    // somewhere in the joined output.
    const Row rows[] = {
        {"play to the end", {"fli", "play", "2", "--demo", "--mode", "1"}, {}, "Played 40 frames"},
        {"Esc stops mode 0",
         {"fli", "play", "1", "--demo"},
         {{"VESKA_KEYS", "1:down:Esc"}},
         "Stopped by Esc after frame"},
        {"keys with the demonstration script", {"keys"}, {}, "shoot=    2"},
        {"one transition", {"effects", "--only", "Wave", "--pause", "0"}, {}, "Wave"},
        {"text",
         {"text", "AB", "--x", "10", "--y", "20", "--seconds", "1"},
         {{"VESKA_SNAPSHOTS", "0.5:" + shots}},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(veskakit(row.args, row.env), 0);
        // The output is searched as a substring. The text row's empty string is always found at
        // position 0, so that row checks only its status; its snapshot is checked at the end.
        EXPECT_NE(out_.find(row.output), std::string::npos) << out_;
    }
    // Without its archive the player says so and ends as if it had played: status 1.
    EXPECT_EQ(veskakit({"fli", "play", "0"}, {}), 1);
    EXPECT_NE(out_.find("File not found or file error : DAC.IND"), std::string::npos) << out_;
    EXPECT_NE(out_.find("VESKADAC.DAT: cannot play: the archive or its index is missing"),
              std::string::npos)
        << out_;

    // The text's A: its top row (grey 31) from column 12 on row 20, black around it.
    const tools::PngImage shot = tools::read_png(shots + "/t000.500.png");
    // The snapshot is read as four bytes per pixel on 320-pixel rows, and only the first byte is
    // used. For example, pixel (12, 20) is byte (20*320+12)*4 = 25648.
    auto grey = [&](int x, int y) { return shot.pixels[size_t((y * 320 + x) * 4)]; };
    EXPECT_GT(grey(12, 20), 200);
    EXPECT_EQ(grey(10, 20), 0);
    EXPECT_EQ(grey(12, 19), 0);
}

}  // namespace
