#include "display/effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/effects_internal.h"
#include "display/scr_eft.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"

namespace {

constexpr int kGuard = 512;
constexpr uint8_t kCanary = 0xA5;
constexpr uint8_t kOld = 0xF0;  // never a pixel of the new picture

uint8_t new_pixel(int x, int y) {
    return uint8_t((x + 7 * y) % 240);
}

class EffectsTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        init();
        Init_Screen_Effect();
        // Work and back buffers with guard bytes on both sides.
        work_.assign(64000 + 2 * kGuard, kCanary);
        back_.assign(64000 + 2 * kGuard, kCanary);
        mcga1 = work_.data() + kGuard;
        mcga2 = back_.data() + kGuard;
        std::memset(mcga1, kOld, 64000);
        std::memset(mcga, kOld, 64000);
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) mcga2[y * 320 + x] = new_pixel(x, y);
    }

    bool guards_intact() const {
        for (const auto* buf : {&work_, &back_})
            for (int i = 0; i < kGuard; i++)
                if ((*buf)[i] != kCanary || (*buf)[buf->size() - 1 - i] != kCanary) return false;
        return true;
    }
    bool equals_new(const uint8_t* p) const { return std::memcmp(p, mcga2, 64000) == 0; }
    bool all(const uint8_t* p, uint8_t v) const {
        for (int i = 0; i < 64000; i++)
            if (p[i] != v) return false;
        return true;
    }
    uint8_t px(const uint8_t* p, int x, int y) const { return p[y * 320 + x]; }

    std::vector<uint8_t> work_, back_;
};

// Every transition: frames shown, and the end state in mcga1 and on the screen.
TEST_F(EffectsTest, TransitionsShowTheirFramesAndEndState) {
    enum class End { new_picture, black, any };
    struct Row {
        const char* name;
        std::function<void()> run;
        uint32_t frames;
        End end;
    };
    const Row rows[] = {
        {"Scale_Screen(0)", [] { Scale_Screen(0); }, 52, End::new_picture},
        {"Scale_Screen(1)", [] { Scale_Screen(1); }, 51, End::black},
        {"Line_Overlap", [] { Line_Overlap(); }, 20, End::new_picture},
        {"Line_Overlap2", [] { Line_Overlap2(); }, 100, End::new_picture},
        {"Mozaik_Screen(0)", [] { Mozaik_Screen(0); }, 14, End::any},
        {"Mozaik_Screen(1)", [] { Mozaik_Screen(1); }, 14, End::any},
        {"Scroll_Screen(0)", [] { Scroll_Screen(0); }, 200, End::new_picture},
        {"Scroll_Screen(1)", [] { Scroll_Screen(1); }, 200, End::new_picture},
        {"Scroll_Screen(2)", [] { Scroll_Screen(2); }, 160, End::new_picture},
        {"Scroll_Screen(3)", [] { Scroll_Screen(3); }, 160, End::new_picture},
        {"Wave", [] { Wave(); }, 201, End::any},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::memset(mcga1, kOld, 64000);
        std::memset(mcga, kOld, 64000);
        const uint32_t before = effects_frames_shown();
        row.run();
        EXPECT_EQ(effects_frames_shown() - before, row.frames);
        EXPECT_EQ(std::memcmp(mcga1, mcga, 64000), 0) << "the screen shows the last frame";
        if (row.end == End::new_picture) {
            EXPECT_TRUE(equals_new(mcga1));
        } else if (row.end == End::black) {
            EXPECT_TRUE(all(mcga1, 0));
        }
        EXPECT_TRUE(guards_intact());
    }
}

// The screen as a retrace catches it in the middle of Line_Overlap: even rows have filled
// from the left, odd rows from the right.
TEST_F(EffectsTest, LineOverlapFillsEvenRowsFromTheLeftAndOddRowsFromTheRight) {
    std::vector<uint8_t> first;
    testsupport::FrameTap tap([&](const platform::Frame& f) {
        if (first.empty()) first.assign(f.pixels, f.pixels + 64000);
    });
    pc().outputs().add(&tap);
    Line_Overlap();
    pc().outputs().remove(&tap);
    ASSERT_FALSE(first.empty());
    const uint8_t* p = first.data();
    ASSERT_NE(px(p, 0, 0), kOld) << "the first retrace came before the first frame";
    ASSERT_EQ(px(p, 160, 0), kOld) << "the first retrace came after half the effect";
    for (int y : {0, 2, 198}) {
        EXPECT_EQ(px(p, 0, y), new_pixel(0, y)) << y;
        EXPECT_EQ(px(p, 319, y), kOld) << y;
    }
    for (int y : {1, 3, 199}) {
        EXPECT_EQ(px(p, 319, y), new_pixel(319, y)) << y;
        EXPECT_EQ(px(p, 0, y), kOld) << y;
    }
}

TEST_F(EffectsTest, ModesOutsideTheirListDoNothing) {
    const uint32_t before = effects_frames_shown();
    for (int16_t mode : {int16_t(-1), int16_t(2), int16_t(7)}) Scale_Screen(mode);
    for (int16_t mode : {int16_t(-1), int16_t(2)}) Mozaik_Screen(mode);
    for (int16_t mode : {int16_t(-1), int16_t(4)}) Scroll_Screen(mode);
    EXPECT_EQ(effects_frames_shown(), before);
    EXPECT_TRUE(all(mcga1, kOld));
    EXPECT_TRUE(all(mcga, kOld));
}

TEST_F(EffectsTest, ScaleSqueezesRowsBetweenTopAndBottom) {
    // Span 1: q = 0 and f = 0, so every source row lands on row 99 and the last stays.
    Scale(0, 0, 319, 199, 0, 99, 319, 100);
    EXPECT_EQ(std::memcmp(mcga1 + 99 * 320, mcga2 + 199 * 320, 320), 0);
    EXPECT_EQ(px(mcga1, 0, 100), kOld);
    EXPECT_EQ(px(mcga1, 0, 98), kOld);

    Scale(0, 0, 319, 199, 0, 0, 319, 199);
    EXPECT_TRUE(equals_new(mcga1));

    // Span 99: q = 0, f = 49 hundredths, so row i lands on 50 + 49 * i / 100. The last
    // copy to a row wins, and the truncated step never reaches the bottom rows.
    std::memset(mcga1, kOld, 64000);
    Scale(0, 0, 319, 199, 0, 50, 319, 149);
    EXPECT_EQ(std::memcmp(mcga1 + 50 * 320, mcga2 + 2 * 320, 320), 0);
    EXPECT_EQ(std::memcmp(mcga1 + 147 * 320, mcga2 + 199 * 320, 320), 0);
    EXPECT_EQ(px(mcga1, 0, 49), kOld);
    EXPECT_EQ(px(mcga1, 0, 148), kOld);
    EXPECT_EQ(px(mcga1, 0, 149), kOld);

    // Destination rows outside the buffer are not written.
    for (auto [top, bottom] : {std::pair{-40, 250}, {150, 20}, {190, 400}}) {
        Scale(0, 0, 319, 199, 0, int16_t(top), 319, int16_t(bottom));
        EXPECT_TRUE(guards_intact()) << top << ".." << bottom;
    }
}

TEST_F(EffectsTest, PackedBarFillsTheInclusiveRectangleInsideTheBuffer) {
    Packed_Bar(10, 20, 12, 21, 7, mcga1);
    EXPECT_EQ(px(mcga1, 10, 20), 7);
    EXPECT_EQ(px(mcga1, 12, 21), 7);
    EXPECT_EQ(px(mcga1, 13, 21), kOld);
    EXPECT_EQ(px(mcga1, 10, 22), kOld);
    EXPECT_EQ(px(mcga1, 9, 20), kOld);

    std::memset(mcga1, kOld, 64000);
    Packed_Bar(10, 30, 20, 29, 7, mcga1);  // top > bottom
    EXPECT_TRUE(all(mcga1, kOld));

    // A rectangle reaching past the buffer is cut to it, without wrapping into row 1.
    Packed_Bar(-5, -5, 400, 0, 9, mcga1);
    Packed_Bar(300, 195, 330, 260, 9, mcga1);
    EXPECT_EQ(px(mcga1, 0, 0), 9);
    EXPECT_EQ(px(mcga1, 319, 0), 9);
    EXPECT_EQ(px(mcga1, 0, 1), kOld);
    EXPECT_EQ(px(mcga1, 319, 199), 9);
    EXPECT_TRUE(guards_intact());
}

TEST_F(EffectsTest, MozaikBlocksAndTheirColours) {
    Mozaik(0, 0, 319, 199, 6);
    // The block at (6, 6) covers columns 6..12 and rows 6..12, painted over by its
    // right and lower neighbours from column 12 and row 12 on.
    EXPECT_EQ(px(mcga1, 6, 6), new_pixel(6, 6));
    EXPECT_EQ(px(mcga1, 11, 11), new_pixel(6, 6));
    EXPECT_EQ(px(mcga1, 12, 11), new_pixel(12, 6));
    // The last block of a block row starts at i = 324: only column 319, coloured by
    // column 4 of the next row.
    EXPECT_EQ(px(mcga1, 319, 6), new_pixel(4, 7));
    EXPECT_EQ(px(mcga1, 318, 6), new_pixel(318, 6));
    // The frame's last block (i = 0, j = 204) paints row 199, columns 0..6, with the
    // colour of row 199 at column 0; the block row above covers the rest of row 199.
    EXPECT_EQ(px(mcga1, 0, 199), new_pixel(0, 199));
    EXPECT_EQ(px(mcga1, 6, 199), new_pixel(0, 199));
    EXPECT_EQ(px(mcga1, 7, 199), new_pixel(6, 198));
    EXPECT_EQ(std::memcmp(mcga1, mcga, 64000), 0);

    // Every full-screen size, and rectangles reaching past the buffer, stay inside it.
    for (int16_t size = 1; size <= 40; size++) Mozaik(0, 0, 319, 199, size);
    Mozaik(-50, -50, 500, 500, 7);
    Mozaik(300, 190, 319, 199, 32);
    EXPECT_TRUE(guards_intact());

    // A block size below 1 draws and shows nothing.
    std::memset(mcga1, kOld, 64000);
    const uint32_t before = effects_frames_shown();
    Mozaik(0, 0, 319, 199, 0);
    EXPECT_EQ(effects_frames_shown(), before);
    EXPECT_TRUE(all(mcga1, kOld));
}

TEST_F(EffectsTest, WaveLeavesTheRowsAtTheirOffsetsAfterOnePeriodAndAStep) {
    Wave();
    // 201 steps are one period (200) and one step. Row 0 ends at +2 after being at 0 in
    // the frame before, so its first two bytes hold that frame's columns 0 and 1.
    EXPECT_EQ(px(mcga1, 0, 0), new_pixel(0, 0));
    EXPECT_EQ(px(mcga1, 1, 0), new_pixel(1, 0));
    EXPECT_EQ(std::memcmp(mcga1 + 2, mcga2, 318), 0);
    // Row 100 ends at -2 (pushing its first two columns into the end of row 99); row 101
    // at -4 paints over the row's last four bytes.
    EXPECT_EQ(std::memcmp(mcga1 + 100 * 320, mcga2 + 100 * 320 + 2, 316), 0);
    EXPECT_EQ(px(mcga1, 318, 99), new_pixel(0, 100));
    EXPECT_EQ(px(mcga1, 316, 100), new_pixel(0, 101));
    EXPECT_TRUE(guards_intact());
}

TEST_F(EffectsTest, ShiftBlockRotatesRows) {
    std::vector<uint8_t> dst(3 * 320 + 2 * kGuard, kCanary);
    uint8_t* d = dst.data() + kGuard;
    const uint8_t* s = mcga2 + 197 * 320;  // the buffer's last three rows
    auto intact = [&] {
        for (int i = 0; i < kGuard; i++)
            if (dst[i] != kCanary || dst[dst.size() - 1 - i] != kCanary) return false;
        return true;
    };

    Shift_Block(s, d, 0, 3);
    EXPECT_EQ(std::memcmp(d, s, 3 * 320), 0);

    Shift_Block(s, d, 2, 3);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(d[r * 320 + 0], s[r * 320 + 2]);
        EXPECT_EQ(d[r * 320 + 318], s[r * 320 + 0]);
        EXPECT_EQ(d[r * 320 + 319], s[r * 320 + 1]);
    }

    // Odd shift: a row takes the next row's first byte and drops its own byte shift - 1;
    // the last row takes its own first byte instead of the byte past the buffer.
    Shift_Block(s, d, 3, 3);
    EXPECT_EQ(d[0], s[3]);
    EXPECT_EQ(d[316], s[319]);
    EXPECT_EQ(d[317], s[320]);
    EXPECT_EQ(d[318], s[0]);
    EXPECT_EQ(d[319], s[1]);
    EXPECT_EQ(d[2 * 320 + 317], s[2 * 320 + 0]);
    EXPECT_EQ(d[2 * 320 + 318], s[2 * 320 + 0]);
    EXPECT_EQ(d[2 * 320 + 319], s[2 * 320 + 1]);
    EXPECT_TRUE(intact());

    // Shifts outside 0..319 count modulo the row; no rows, nothing.
    std::vector<uint8_t> expect(d, d + 3 * 320);
    Shift_Block(s, d, 2, 3);
    expect.assign(d, d + 3 * 320);
    for (int16_t shift : {int16_t(322), int16_t(-318), int16_t(642)}) {
        std::memset(d, 0, 3 * 320);
        Shift_Block(s, d, shift, 3);
        EXPECT_EQ(std::memcmp(d, expect.data(), 3 * 320), 0) << shift;
    }
    std::memset(d, 0, 3 * 320);
    Shift_Block(s, d, 2, 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_TRUE(intact());
}

TEST_F(EffectsTest, ShiftLineRotatesA304PixelLine) {
    std::vector<uint8_t> src(304), dst(304 + kGuard, kCanary);
    for (int i = 0; i < 304; i++) src[i] = uint8_t(i);
    Shift_Line(src.data(), dst.data(), 10);
    for (int i = 0; i < 304; i++) ASSERT_EQ(dst[i], uint8_t((i + 10) % 304)) << i;
    // Odd shift: the byte past the line is its own first byte.
    Shift_Line(src.data(), dst.data(), 5);
    EXPECT_EQ(dst[0], 5);
    EXPECT_EQ(dst[298], uint8_t(303));
    EXPECT_EQ(dst[299], 0);
    EXPECT_EQ(dst[300], 0);
    EXPECT_EQ(dst[303], 3);
    EXPECT_EQ(dst[304], kCanary);
}

}  // namespace
