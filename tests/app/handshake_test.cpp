// The program's entry: the launch record check, and the screen switched to the
// 320 x 200 mode and back once it passes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"
#include "tools/commands/launch.h"

namespace {

class HandshakeTest : public testsupport::PcTest {
  protected:
    struct Setup {
        int16_t state = 4;
        std::string title = kGameTitle;
        uint16_t segment = tools::kTitleSegment, offset = tools::kTitleOffset;
        uint16_t drive = 3;  // D:, a folder of its own, so that the switch shows
        size_t record_bytes = 45;
        const char* record_name = "MURDOL.DAT";  // nullptr: no record
        bool read_only = false;
        bool memory_image = true;
        uint32_t heap_bytes = 560 * 1024;
    };
    // Boots a machine with the record and the game's memory as `s` says, runs the
    // program and returns its status.
    int launch(const Setup& s) {
        std::filesystem::create_directories(dir() + "/d");
        demo::write_demo_game(s.drive == 2 ? dir() : dir() + "/d");  // media on the game drive
        auto cfg = default_config();
        cfg.drives['D'] = dir() + "/d";
        cfg.heap_bytes = s.heap_bytes;
        if (s.memory_image) cfg.game_memory = tools::game_memory_image(s.title, 0x1F3A, 0x0042);
        if (s.record_name) {
            auto record = tools::launch_record(s.state, s.segment, s.offset, s.drive);
            record.resize(s.record_bytes);
            write_file(s.record_name, record);
            if (s.read_only) chmod((dir() + "/" + s.record_name).c_str(), 0444);
        }
        boot(cfg);
        pc().outputs().add(&mode_log_);
        const int status = run(&veskaend_main);
        pc().outputs().remove(&mode_log_);
        return status;
    }
    std::vector<uint8_t> modes;  // the video modes that retraces showed, in order

  private:
    testsupport::FrameTap mode_log_{[this](const platform::Frame& f) {
        if (modes.empty() || modes.back() != f.mode) modes.push_back(f.mode);
    }};
};

TEST_F(HandshakeTest, ValidRecordSwitchesTheScreenAndBack) {
    Setup s;
    EXPECT_EQ(launch(s), 0);
    // The mode is set before the first retrace: every frame of the ending shows the
    // 320 x 200 mode. Text mode comes back before the music is stopped, whose card test
    // and reset can outlast a retrace, so the last frames may show text.
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front(), 0x13);
    EXPECT_LE(modes.size(), 2u);
    if (modes.size() == 2) {
        EXPECT_EQ(modes.back(), 0x03);
    }
    EXPECT_EQ(pc().vga().mode_sets(), 2u);
    EXPECT_EQ(pc().vga().mode(), 0x03);
    EXPECT_EQ(getdisk(), 3);
    EXPECT_EQ(pc().dos().console(), "");
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

TEST_F(HandshakeTest, RefusalsEndSilently) {
    struct Row {
        const char* name;
        Setup setup;
        int drive_after;  // the record's drive when the switch came before the refusal
    };
    auto with = [](auto change) {
        Setup s;
        change(s);
        return s;
    };
    const Row rows[] = {
        {"state 3", with([](Setup& s) { s.state = 3; }), 3},
        {"state 5", with([](Setup& s) { s.state = 5; }), 3},
        // The select-disk call reads only the drive number's low byte: 0x0103 is D:.
        {"drive with a high byte", with([](Setup& s) { s.drive = 0x0103, s.state = 5; }), 3},
        {"state -4", with([](Setup& s) { s.state = -4; }), 3},
        {"title differs in case", with([](Setup& s) { s.title = "VeskaSagA"; }), 3},
        {"title with a tenth character", with([](Setup& s) { s.title = "VeskaSagas"; }), 3},
        {"title one short", with([](Setup& s) { s.title = "VeskaSag"; }), 3},
        {"pointer outside the image", with([](Setup& s) { s.segment = 0xFFFF; }), 3},
        {"pointer beside the title", with([](Setup& s) { s.offset += 1; }), 3},
        {"no memory image", with([](Setup& s) { s.memory_image = false; }), 3},
        {"44-byte record", with([](Setup& s) { s.record_bytes = 44; }), 2},
        {"empty record", with([](Setup& s) { s.record_bytes = 0; }), 2},
        {"read-only record", with([](Setup& s) { s.read_only = true; }), 2},
        {"no record", with([](Setup& s) { s.record_name = nullptr; }), 2},
        {"record under another name", with([](Setup& s) { s.record_name = "MURDOL.DA"; }), 2},
        {"no heap for the record", with([](Setup& s) { s.heap_bytes = 44; }), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        modes.clear();
        EXPECT_EQ(launch(row.setup), 0);
        EXPECT_EQ(pc().dos().console(), "");
        EXPECT_EQ(pc().vga().mode_sets(), 0u);
        EXPECT_EQ(getdisk(), row.drive_after);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        EXPECT_EQ(pc().dos().heap_used(), 0u);
    }
}

TEST_F(HandshakeTest, RecordNameIsFoundWithoutCaseAndTheDriveMayStayC) {
    Setup s;
    s.record_name = "murdol.dat";
    s.drive = 2;
    EXPECT_EQ(launch(s), 0);
    EXPECT_EQ(pc().vga().mode_sets(), 2u);
    EXPECT_EQ(getdisk(), 2);
}

TEST_F(HandshakeTest, WithoutMemoryForTheBuffersTheScreenGoesStraightBack) {
    Setup s;
    s.heap_bytes = 100000;  // the record and one 64,000-byte buffer, not two
    EXPECT_EQ(launch(s), 0);
    EXPECT_EQ(pc().vga().mode_sets(), 2u);
    EXPECT_EQ(pc().vga().mode(), 0x03);
    EXPECT_EQ(pc().dos().console(), "");
}

}  // namespace
