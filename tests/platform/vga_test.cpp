// The VGA adapter: mode sets, the DAC's index state machines, screen memory, retraces
// and the snapshots taken from what the adapter shows.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "outputs/png.h"
#include "outputs/snapshot.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"

namespace {

class VgaTest : public testsupport::PcTest {
  protected:
    // Each test starts from a booted PC, so it sees the adapter in the state the boot left.
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // Copies entry i's red, green and blue from the DAC array, which holds three bytes per entry:
    // entry 10 is bytes 30 to 32. The const_cast lets this const helper reach pc().
    std::vector<uint8_t> dac_entry(int i) const {
        const uint8_t* d = const_cast<VgaTest*>(this)->pc().vga().dac() + i * 3;
        return {d[0], d[1], d[2]};
    }
};

using Rgb = std::vector<uint8_t>;

TEST_F(VgaTest, ModeSetClearsScreenMemoryAndLoadsTheStandardPalette) {
    set_video_mode(0x13);
    std::fill(screen_memory(), screen_memory() + 64000, 7);
    outportb(0x3C8, 1);
    outportb(0x3C9, 5);  // a partial triple: the mode set must reset the index state
    set_video_mode(0x13);
    EXPECT_EQ(pc().vga().mode(), 0x13);
    const uint8_t* v = screen_memory();
    EXPECT_EQ(std::count(v, v + 64000, 0), 64000);
    EXPECT_EQ(pc().vga().dac_write_index(), 0);
    EXPECT_EQ(dac_entry(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(dac_entry(1), (Rgb{0, 0, 42}));
    EXPECT_EQ(dac_entry(6), (Rgb{42, 21, 0}));
    EXPECT_EQ(dac_entry(15), (Rgb{63, 63, 63}));
    EXPECT_EQ(dac_entry(31), (Rgb{63, 63, 63}));  // last grey
    EXPECT_EQ(dac_entry(40), (Rgb{63, 0, 0}));    // first hue wheel: red
    EXPECT_EQ(dac_entry(255), (Rgb{0, 0, 0}));    // trailing blacks

    set_video_mode(0x03);
    EXPECT_EQ(pc().vga().mode(), 0x03);
    // The three set_video_mode calls in this test account for the count of 3.
    EXPECT_EQ(pc().vga().mode_sets(), 3u);
    EXPECT_EQ(std::string(pc().vga().text_screen(), 80), std::string(80, ' '));
}

TEST_F(VgaTest, DacWriteIndexAdvancesPerTripleAndWraps) {
    outportb(0x3C8, 255);
    const uint8_t values[] = {1, 2, 3, 4, 5, 0xFF, 9};
    // Bytes 1, 2, 3 complete entry 255, and the index wraps to 0. Then 4, 5 and 0xFF fill entry 0,
    // with 0xFF stored as 63. Then 9 starts entry 1, leaving the index at 1.
    for (uint8_t v : values) outportb(0x3C9, v);
    EXPECT_EQ(dac_entry(255), (Rgb{1, 2, 3}));
    EXPECT_EQ(dac_entry(0), (Rgb{4, 5, 63}));  // components keep 6 bits
    EXPECT_EQ(pc().vga().dac()[3], 9);         // entry 1 red, its triple not complete
    EXPECT_EQ(pc().vga().dac_write_index(), 1);

    // A new index starts a new triple.
    outportb(0x3C8, 10);
    outportb(0x3C9, 11);
    outportb(0x3C9, 12);
    outportb(0x3C9, 13);
    EXPECT_EQ(dac_entry(10), (Rgb{11, 12, 13}));
}

TEST_F(VgaTest, DacReadIndexAdvancesPerTripleAndWrapsWithoutTouchingTheWriteIndex) {
    outportb(0x3C8, 255);
    for (uint8_t v : {10, 20, 30, 40, 50, 60}) outportb(0x3C9, v);
    outportb(0x3C8, 7);
    // Setting the write index first shows that the read index has its own counter, and that
    // reading does not move the write index.
    outportb(0x3C7, 255);
    std::vector<uint8_t> got;
    // Six reads cover entry 255 and then, after the wrap, entry 0, which the writes above filled
    // with 10 to 60.
    for (int i = 0; i < 6; i++) got.push_back(inportb(0x3C9));
    EXPECT_EQ(got, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(pc().vga().dac_write_index(), 7);
}

TEST_F(VgaTest, RetracesHandFrameSinksAFrameAt70Hz) {
    std::vector<platform::Frame> frames;
    testsupport::FrameTap log([&](const platform::Frame& f) { frames.push_back(f); });
    pc().outputs().add(&log);
    // One second runs in the boot's text mode, so frame 60, about 0.86 s in, still reports mode
    // 0x03.
    pc().advance(platform::osc_from_seconds(1));
    set_video_mode(0x13);
    pc().advance(platform::osc_from_seconds(9));
    pc().outputs().remove(&log);
    // 10 s at 70.086 Hz.
    EXPECT_NEAR(double(frames.size()), 700.86, 1.0);
    for (size_t i = 1; i < frames.size(); i++) {
        const platform::OscTicks gap = frames[i].time - frames[i - 1].time;
        // Consecutive frames must stay within one oscillator tick of kOscHz / kRetraceHz, so the
        // gap cannot drift over the 700 frames.
        ASSERT_NEAR(double(gap), platform::kOscHz / platform::kRetraceHz, 1.0) << "frame " << i;
    }
    EXPECT_EQ(frames[60].mode, 0x03);
    EXPECT_EQ(frames.back().mode, 0x13);
    // The frame points at screen memory itself rather than at a copy.
    EXPECT_EQ(frames.back().pixels, screen_memory());
}

TEST(RetraceTime, StaysExactPastSevenHours) {
    // 25 hours of retraces: the fraction must not overflow.
    const int64_t n = int64_t(25 * 3600 * 70.086);
    const double t = platform::seconds_from_osc(platform::retrace_time(n));
    EXPECT_NEAR(t, double(n) / platform::kRetraceHz, 1e-3);
}

// ---- Snapshots --------------------------------------------------------------------

TEST(SnapshotPlan, ParsesTimesAndPeriods) {
    struct Row {
        const char* text;
        bool ok;
        std::vector<double> times;
        double every;
        const char* dir;
    };
    const Row rows[] = {
        {"1,2.5,12:shots", true, {1, 2.5, 12}, 0, "shots"},
        {"every=0.5:/tmp/a b", true, {}, 0.5, "/tmp/a b"},
        {"3:C:/x", false, {}, 0, ""},  // the last colon separates: "3:C" is no time
        {"1,2", false, {}, 0, ""},
        {"1,x:shots", false, {}, 0, ""},
        {"-1:shots", false, {}, 0, ""},
        {":shots", false, {}, 0, ""},
        {"every=0:shots", false, {}, 0, ""},
        {"1:", false, {}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        platform::SnapshotPlan plan;
        std::string error;
        const bool ok = platform::parse_snapshot_plan(row.text, plan, error);
        EXPECT_EQ(ok, row.ok) << error;
        // A rejected plan must also explain itself through the error text.
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(plan.times_s, row.times);
        EXPECT_EQ(plan.every_s, row.every);
        EXPECT_EQ(plan.dir, row.dir);
    }
    // Names round to the millisecond and pad the seconds to three digits: 0.0005 becomes t000.001.
    EXPECT_EQ(platform::SnapshotWriter::file_name(12.5), "t012.500.png");
    EXPECT_EQ(platform::SnapshotWriter::file_name(0.0005), "t000.001.png");
    EXPECT_EQ(platform::SnapshotWriter::file_name(125), "t125.000.png");
}

// Reads an 8-bit RGB PNG; empty when it is not one.
std::vector<uint8_t> read_png_rgb(const std::string& path, int& w, int& h) {
    std::vector<uint8_t> rgb;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Returns an empty buffer when the file cannot be opened or is not a PNG. The caller's size
    // check then fails.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
    // Asks libpng to convert any stored format to 8-bit RGB, so the buffer is always 3 bytes per
    // pixel.
    image.format = PNG_FORMAT_RGB;
    w = int(image.width), h = int(image.height);
    rgb.resize(PNG_IMAGE_SIZE(image));
    // A failed decode clears the buffer, so a half-read image never passes the size check.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    return rgb;
}

TEST_F(VgaTest, SnapshotsShowTheScreenThroughThePalette) {
    const std::string shots = dir() + "/shots/nested";
    platform::SnapshotPlan plan;
    plan.times_s = {0.5, 1.25};
    plan.dir = shots;
    platform::SnapshotWriter writer(plan);
    writer.on_start(pc());
    // The writer creates the nested directory only when it writes its first file.
    EXPECT_FALSE(std::filesystem::exists(shots));  // nothing before the first snapshot

    set_video_mode(0x13);
    outportb(0x3C8, 200);
    // Entry 200 becomes (63, 32, 1), the colour of pixel 0.
    for (uint8_t v : {63, 32, 1}) outportb(0x3C9, v);
    uint8_t* s = screen_memory();
    s[0] = 200;            // top left
    s[63999] = 15;         // bottom right: white
    s[320 * 100 + 7] = 1;  // (7, 100): blue 42
    // Two seconds pass both planned times, 0.5 s and 1.25 s, so both files must exist.
    pc().advance(platform::osc_from_seconds(2));

    ASSERT_EQ(writer.written().size(), 2u);
    int w = 0, h = 0;
    const auto rgb = read_png_rgb(shots + "/t000.500.png", w, h);
    ASSERT_EQ(rgb.size(), 320u * 200 * 3);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    // v * 255 / 63 rounded: 63 -> 255, 32 -> 130 (129.5), 1 -> 4 (4.05), 42 -> 170.
    EXPECT_EQ(Rgb(rgb.begin(), rgb.begin() + 3), (Rgb{255, 130, 4}));
    EXPECT_EQ(Rgb(rgb.end() - 3, rgb.end()), (Rgb{255, 255, 255}));
    // Pixel (7, 100) is index 32,007 in the 320-wide screen, so its RGB bytes start at 96,021.
    const size_t o = (320 * 100 + 7) * 3;
    EXPECT_EQ(Rgb(rgb.begin() + o, rgb.begin() + o + 3), (Rgb{0, 0, 170}));
    EXPECT_TRUE(std::filesystem::exists(shots + "/t001.250.png"));
}

}  // namespace
