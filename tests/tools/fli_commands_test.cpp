/*
 * Exercises the veskakit fli subcommands info, export and pack on demo animations that SetUp
 * writes into a fresh temporary folder for each test, which TearDown deletes again. Each command
 * runs through the veskakit helper, which keeps the combined output in out_ so a test can search
 * it and print it when an assertion fails. The round-trip test runs export, then pack, then reads
 * the packed archive back with the anim library and compares every frame with the demo's source
 * frames. The status convention is 0 for success, 1 for bad input and 2 for a usage error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "anim/fli_format.h"
#include "demo/anim_media.h"
#include "formats/temp_folder.h"
#include "outputs/png.h"
#include "tests/tools/run_kit.h"

namespace {

namespace fs = std::filesystem;

class FliCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = formats::make_temp_folder("veska-fli");
        std::string error;
        ASSERT_TRUE(demo::write_demo_animations(dir_, error)) << error;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs veskakit with the arguments; returns its status and keeps its standard output.
    int veskakit(std::vector<std::string> args) {
        const testsupport::KitOutput o = testsupport::kit(std::move(args));
        // Standard error is appended after standard output, so a search for a message matches text
        // from either stream.
        out_ = o.out + o.err;
        return o.status;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_, out_;
};

TEST_F(FliCommandsTest, InfoListsTheAnimations) {
    ASSERT_EQ(veskakit({"fli", "info", path("VESKADAC.DAT"), path("VESKADAC.IND")}), 0) << out_;
    EXPECT_NE(out_.find("animation 1: offset "), std::string::npos) << out_;
    EXPECT_NE(out_.find("48 frames and the ring frame"), std::string::npos) << out_;
    EXPECT_NE(out_.find("animation 7: offset 0, the same as animation 0"), std::string::npos);
    size_t rings = 0;
    // Restarting the search one character past each match counts every occurrence, so exactly
    // three animations must report a ring frame.
    for (size_t p = 0; (p = out_.find("ring frame returns to frame 1", p)) != std::string::npos;
         p++)
        rings++;
    EXPECT_EQ(rings, 3u) << out_;
}

// Exported frames pack back into the same animation: indexes and colours survive the PNGs.
TEST_F(FliCommandsTest, ExportThenPackGivesTheSameAnimation) {
    ASSERT_EQ(
        veskakit({"fli", "export", path("VESKADAC.DAT"), path("VESKADAC.IND"), "1", path("out")}),
        0);
    EXPECT_TRUE(fs::exists(path("out/frame0048.png")));
    // frame0048 must exist and frame0049 must not: export writes no extra ring frame unless it is
    // asked to.
    EXPECT_FALSE(fs::exists(path("out/frame0049.png"))) << "no ring frame unless asked";
    ASSERT_EQ(veskakit({"fli", "pack", path("NEW.DAT"), path("NEW.IND"), path("out")}), 0) << out_;

    anim::Archive packed;
    std::string error;
    ASSERT_TRUE(anim::read_archive(path("NEW.DAT"), path("NEW.IND"), packed, error)) << error;
    anim::DecodedFli d;
    // The packed archive holds only the exported animation, so it is decoded from offset 0.
    ASSERT_TRUE(anim::decode_fli(packed.dat, 0, d, error)) << error;
    const auto want = demo::demo_animations()[1].frames;
    // Frame counts must match before the loop, so that pictures[f] is indexed only within the
    // decoded frames.
    ASSERT_EQ(d.frames, want.size());
    for (size_t f = 0; f < want.size(); f++) {
        EXPECT_EQ(d.pictures[f].pixels, want[f].pixels) << "frame " << f + 1;
        EXPECT_EQ(d.pictures[f].palette, want[f].palette) << "frame " << f + 1;
    }
}

TEST_F(FliCommandsTest, BadInputAndUsage) {
    // Animation 8 is past the last one info lists (7), which counts as a usage error with status 2
    // rather than as bad input.
    EXPECT_EQ(
        veskakit({"fli", "export", path("VESKADAC.DAT"), path("VESKADAC.IND"), "8", path("o")}), 2);
    // A true-colour PNG is no animation frame.
    fs::create_directories(path("rgb"));
    std::vector<uint8_t> rgb(320 * 200 * 3, 90);
    ASSERT_TRUE(platform::write_png_rgb(path("rgb/a.png"), 320, 200, rgb.data()));
    // The folder's only PNG has no palette, so pack refuses it as bad input.
    EXPECT_EQ(veskakit({"fli", "pack", path("X.DAT"), path("X.IND"), path("rgb")}), 1);
    fs::create_directories(path("empty"));
    EXPECT_EQ(veskakit({"fli", "pack", path("X.DAT"), path("X.IND"), path("empty")}), 1);
    // A file that is not there is bad input.
    EXPECT_EQ(veskakit({"fli", "info", path("VESKADAC.DAT"), path("MISSING.IND")}), 1);
}

}  // namespace
