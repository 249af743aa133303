#include "display/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "formats/pal.h"
#include "platform/machine.h"
#include "tests/support/media_bytes.h"
#include "tests/support/pc_fixture.h"

namespace {

using testsupport::Palette;

class PaletteTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        set_video_mode(0x13);
    }
    // The adapter's entry i, read from the emulated DAC itself.
    uint8_t dac(int i, int c) { return pc().vga().dac()[i * 3 + c]; }
    // Records every value written to the DAC's data port, and counts index writes.
    void tap_dac() {
        pc().set_port_tap([this](platform::OscTicks, uint16_t port, uint8_t v) {
            if (port == 0x3C9) data_writes.push_back(v);
            if (port == 0x3C8) index_writes.push_back(v);
        });
    }
    std::vector<uint8_t> data_writes, index_writes;
};

Palette numbered_palette(int salt) {
    Palette p;
    for (int i = 0; i < 256; i++) {
        p.r[i] = uint8_t((i + salt) % 64);
        p.g[i] = uint8_t((i * 3 + salt) % 64);
        p.b[i] = uint8_t((i * 7 + salt) % 64);
    }
    return p;
}

TEST_F(PaletteTest, LoadPaletteReadsTheNumberedPaletteOnly) {
    write_file("THREE.PAL", testsupport::pal_file(
                                {numbered_palette(1), numbered_palette(2), numbered_palette(3)}));
    Load_Palette("three.pal", 2, R, G, B);  // names are found without regard to case
    const Palette want = numbered_palette(3);
    EXPECT_EQ(0, std::memcmp(R, want.r, 256));
    EXPECT_EQ(0, std::memcmp(G, want.g, 256));
    EXPECT_EQ(0, std::memcmp(B, want.b, 256));
    EXPECT_EQ(pc().dos().open_files(), 0u);
    EXPECT_EQ(dac(5, 0), pc().vga().dac()[15]) << "the adapter is not written";
}

TEST_F(PaletteTest, MissingFileLeavesTheArraysAndShortFileReads255) {
    std::memset(R, 7, 256);
    Load_Palette("NONE.PAL", 0, R, G, B);
    for (int i = 0; i < 256; i++) ASSERT_EQ(R[i], 7) << "entry " << i;

    // The file ends after entry 1's red: the rest of palette 0 reads 255.
    write_file("SHORT.PAL", {10, 11, 12, 20});
    Load_Palette("SHORT.PAL", 0, R, G, B);
    EXPECT_EQ(R[0], 10);
    EXPECT_EQ(B[0], 12);
    EXPECT_EQ(R[1], 20);
    EXPECT_EQ(G[1], 255);
    EXPECT_EQ(B[255], 255);
}

TEST_F(PaletteTest, AdapterWritesAndReadsGoThroughTheDac) {
    const Palette p = numbered_palette(9);
    setVGApalette(p.r, p.g, p.b);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(dac(i, 0), p.r[i]) << "entry " << i;
        ASSERT_EQ(dac(i, 2), p.b[i]) << "entry " << i;
    }
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    loadRGB(r, g, b);
    EXPECT_EQ(0, std::memcmp(g, p.g, 256));

    // GetNRGB fills elements 0.. with the entries from `first` on.
    std::memset(r, 0xEE, 256);
    GetNRGB(16, 4, r, g, b);
    for (int k = 0; k < 4; k++) EXPECT_EQ(r[k], p.r[16 + k]) << "element " << k;
    EXPECT_EQ(r[4], 0xEE);

    Set1RGB(300, 0x101, 2, 3);  // low bytes: entry 44, red 1
    EXPECT_EQ(dac(44, 0), 1);
    EXPECT_EQ(dac(44, 1), 2);
    EXPECT_EQ(dac(44, 2), 3);
}

TEST_F(PaletteTest, RotateMovesARangeTowardItsFirstEntry) {
    auto identity = [] {
        for (int i = 0; i < 256; i++) R[i] = G[i] = B[i] = uint8_t(i);
    };
    identity();
    Rotate_RGB(R, G, B, 20, 16);  // last before first
    const int want[] = {17, 18, 19, 20, 16};
    for (int k = 0; k < 5; k++) EXPECT_EQ(G[16 + k], want[k]) << "entry " << 16 + k;
    EXPECT_EQ(R[15], 15);
    EXPECT_EQ(R[21], 21);

    identity();
    Rotate_RGB(R, G, B, 255, 0);
    EXPECT_EQ(B[0], 1);
    EXPECT_EQ(B[254], 255);
    EXPECT_EQ(B[255], 0);

    // Ranges that are empty or leave the arrays change nothing.
    struct Case {
        const char* name;
        int16_t last, first;
    };
    const Case unchanged[] = {
        {"first equals last", 16, 16},
        {"first after last", 10, 20},
        {"last past 255", 300, 250},
        {"negative first", 5, -1},
    };
    for (const Case& c : unchanged) {
        identity();
        Rotate_RGB(R, G, B, c.last, c.first);
        for (int i = 0; i < 256; i++) ASSERT_EQ(R[i], i) << c.name << ", entry " << i;
    }
}

TEST_F(PaletteTest, FadeScalesOnTheAdapterAndWritesTheIndexOnce) {
    for (int i = 0; i < 256; i++) R[i] = G[i] = B[i] = uint8_t(i % 64);
    tap_dac();
    Fade(R, G, B, 1);
    EXPECT_EQ(index_writes, std::vector<uint8_t>{0});
    ASSERT_EQ(data_writes.size(), 100u * 768);
    // Level 0 first (all black), level 99 last; level L writes c * L / 100.
    for (int k = 0; k < 768; k++) ASSERT_EQ(data_writes[k], 0) << "component " << k;
    EXPECT_EQ(data_writes[50 * 768 + 3 * 63], 63 * 50 / 100);
    for (int i = 0; i < 256; i++) {
        const int c = i % 64;
        ASSERT_EQ(dac(i, 0), c * 99 / 100) << "entry " << i;
    }
    EXPECT_EQ(dac(63, 1), 62);
    EXPECT_EQ(dac(1, 2), 0);
    EXPECT_EQ(R[63], 63) << "the arrays do not change";

    data_writes.clear();
    Fade(R, G, B, 0);
    EXPECT_EQ(data_writes[3 * 63], 63) << "a fade out starts at level 100";
    for (int k = 0; k < 768; k++) ASSERT_EQ(pc().vga().dac()[k], 0) << "component " << k;

    // No levels are defined for other directions: the adapter is not touched.
    data_writes.clear();
    index_writes.clear();
    Fade(R, G, B, 2);
    EXPECT_TRUE(data_writes.empty());
    EXPECT_TRUE(index_writes.empty());
}

TEST_F(PaletteTest, FadeIsSeenLevelByLevelOnTheAdapter) {
    // Midway through a fade in, the entries written so far show some level L and the rest
    // still show L - 1: the adapter is changed entry by entry, not all at once.
    std::memset(R, 63, 256);
    std::memset(G, 63, 256);
    std::memset(B, 63, 256);
    std::vector<uint8_t> seen;
    pc().schedule(pc().now() + platform::osc_from_ms(600),
                  [&] { seen.assign(pc().vga().dac(), pc().vga().dac() + 768); });
    Fade(R, G, B, 1);
    ASSERT_EQ(seen.size(), 768u);
    int level = 0;
    while (level < 100 && 63 * level / 100 != seen[0]) level++;
    ASSERT_GT(level, 30) << "component " << int(seen[0]);
    ASSERT_LT(level, 70) << "component " << int(seen[0]);
    for (int k = 0; k < 768; k++) {
        const int v = seen[k];
        ASSERT_TRUE(v == 63 * level / 100 || v == 63 * (level - 1) / 100) << "component " << k;
        if (k > 0) {
            ASSERT_LE(v, seen[k - 1]) << "component " << k;
        }
    }
}

TEST_F(PaletteTest, Palette2PaletteStepsOneUnitAndEndsOnTheTarget) {
    std::memset(R, 0, 256), std::memset(G, 0, 256), std::memset(B, 0, 256);
    std::memset(WR, 63, 256), std::memset(WG, 63, 256), std::memset(WB, 63, 256);
    R[5] = 63;   // already there
    B[7] = 200;  // above the range: comes down one unit a step
    tap_dac();
    Palette2Palette(R, G, B, WR, WG, WB);
    ASSERT_EQ(index_writes.size(), 64u);
    ASSERT_EQ(data_writes.size(), 64u * 768);
    for (int step = 1; step <= 64; step++) {
        const uint8_t* shown = &data_writes[size_t(step - 1) * 768];
        ASSERT_EQ(shown[3 * 0], std::min(step, 63)) << "step " << step;
        ASSERT_EQ(shown[3 * 5], 63) << "step " << step;
        ASSERT_EQ(shown[3 * 7 + 2], 200 - step) << "step " << step;
    }
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(R[i], 63) << "entry " << i;
        ASSERT_EQ(G[i], 63) << "entry " << i;
    }
    EXPECT_EQ(B[7], 200 - 64) << "a component 137 above its target is not there yet";

    // Equal palettes: still 64 writes of the adapter, and nothing changes.
    data_writes.clear();
    index_writes.clear();
    Palette2Palette(WR, WG, WB, WR, WG, WB);
    EXPECT_EQ(index_writes.size(), 64u);
    EXPECT_EQ(WR[0], 63);
}

TEST_F(PaletteTest, ColorToGreyEndsOnTheScaledGrey) {
    struct Case {
        uint8_t r, g, b;
        uint16_t percent;
        uint8_t grey;
    };
    const Case cases[] = {
        {63, 63, 63, 100, 63},  // grey of white is white
        {63, 0, 0, 100, 18},    // 189 / 10
        {0, 63, 0, 100, 31},    // 315 / 10
        {63, 63, 63, 50, 31},   // darker grey
        {10, 20, 30, 0, 0},     // percent 0: black
    };
    const int n = int(std::size(cases));
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    for (int k = 0; k < n; k++) {
        r[40 + k] = cases[k].r, g[40 + k] = cases[k].g, b[40 + k] = cases[k].b;
    }
    setVGApalette(r, g, b);
    // One entry per percent: each case runs on its own entry.
    for (int k = 0; k < n; k++) {
        const platform::OscTicks t0 = pc().now();
        ColorToGrey(uint8_t(40 + k), 1, r, g, b, cases[k].percent);
        EXPECT_GE(pc().now() - t0, platform::osc_from_ms(64 * 20)) << "case " << k;
        for (int c = 0; c < 3; c++) EXPECT_EQ(dac(40 + k, c), cases[k].grey) << "case " << k;
    }
    EXPECT_EQ(r[41], 63) << "the caller's arrays do not change";
    EXPECT_EQ(dac(39, 0), 0) << "entries outside the range keep their colours";

    // A range reaching past entry 255 is cut there.
    ColorToGrey(250, 100, r, g, b, 100);
    EXPECT_EQ(pc().vga().dac_write_index(), 0)
        << "six entries written from 250: the index wraps to 0";
}

TEST_F(PaletteTest, GreyScreenGreysWhatTheAdapterShows) {
    Set1RGB(3, 63, 0, 0);
    Grey_Screen();
    EXPECT_EQ(R[3], 63) << "the adapter's palette was read into R, G, B";
    for (int c = 0; c < 3; c++) EXPECT_EQ(dac(3, c), 18);
}

// The toolkit shows a palette as the loader reads it: a cut palette or one past the end
// of the file reads 255 where the file has no bytes.
TEST_F(PaletteTest, TheConverterReadsShortPalettesAsTheLoaderDoes) {
    const std::vector<uint8_t> two =
        testsupport::pal_file({numbered_palette(1), numbered_palette(2)});
    for (const auto& [cut, n] : {std::pair{size_t(1536), 1},
                                 {size_t(1000), 1},
                                 {size_t(700), 0},
                                 {size_t(0), 0},
                                 {size_t(1536), 3}}) {
        SCOPED_TRACE(std::to_string(cut) + " bytes, palette " + std::to_string(n));
        const std::vector<uint8_t> file(two.begin(), two.begin() + long(cut));
        write_file("CUT.PAL", file);
        Load_Palette("CUT.PAL", int16_t(n), R, G, B);
        size_t missing = 0;
        const formats::Palette shown = formats::decode_palette_as_loaded(file, size_t(n), missing);
        for (int i = 0; i < 256; i++) {
            ASSERT_EQ(shown[size_t(i)].r, R[i]) << "entry " << i;
            ASSERT_EQ(shown[size_t(i)].g, G[i]) << "entry " << i;
            ASSERT_EQ(shown[size_t(i)].b, B[i]) << "entry " << i;
        }
        const size_t from = size_t(n) * 768;
        EXPECT_EQ(missing, cut >= from + 768 ? 0 : std::min<size_t>(768, from + 768 - cut));
    }
}

}  // namespace
