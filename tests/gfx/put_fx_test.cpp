// Sprite drawing: every clipping case against a plain reference drawing, pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "gfx/veskafx4.h"
#include "platform/machine.h"
#include "tests/support/media_bytes.h"
#include "tests/support/pc_fixture.h"

namespace {

using testsupport::SpriteImage;

// 23 x 12, with transparent holes, a leading skip, pixel values 0 and 255, and a row
// that is empty: every kind of run the row data has.
SpriteImage test_sprite() {
    SpriteImage s;
    s.width = 23;
    s.height = 12;
    s.px.assign(size_t(s.width * s.height), -1);
    for (int r = 0; r < s.height; r++) {
        if (r == 4) continue;  // an empty row
        for (int c = 0; c < s.width; c++) {
            const bool hole = (c + 2 * r) % 7 == 0 || (r == 6 && c < 9) || c == 22;
            // Worked value: row 2, column 5 gives (62 + 55) % 256 = 117. The untouched entries
            // keep -1, the transparent marker that reference skips.
            if (!hole) s.px[size_t(r * s.width + c)] = (r * 31 + c * 11) % 256;
        }
    }
    s.px[size_t(1 * s.width + 1)] = 0;
    s.px[size_t(2 * s.width + 3)] = 255;
    s.px[size_t(11 * s.width + 22)] = 200;  // the last column holds one pixel
    return s;
}

// The reference: every opaque sprite pixel that lands inside the rectangle (limited to
// the buffer) is written; mirrored drawing puts column c at x + w - 1 - c.
std::vector<uint8_t> reference(std::vector<uint8_t> frame, const SpriteImage& s, int x, int y,
                               bool mirrored, int left, int top, int right, int bottom) {
    // Clamping to the buffer makes a rectangle such as (-50, -50, 400, 300) act as the whole
    // frame. When left exceeds right no pixel can pass, so reference draws nothing.
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, 319), bottom = std::min(bottom, 199);
    for (int r = 0; r < s.height; r++) {
        for (int c = 0; c < s.width; c++) {
            const int v = s.at(c, r);
            // For this 23-wide sprite, stored column 0 goes to x + 22 and column 22 goes to x.
            const int px = mirrored ? x + s.width - 1 - c : x + c;
            const int py = y + r;
            if (v < 0 || px < left || px > right || py < top || py > bottom) continue;
            frame[size_t(py * 320 + px)] = uint8_t(v);
        }
    }
    return frame;
}

class PutFxTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        // The file holds one record, so the sprite is entry 0 of bank 4, which every Put_FX call
        // below names.
        write_file("T.FX4", testsupport::fx4_file({testsupport::fx4_record(test_sprite())}));
        Load_FX4("T.FX4", 4);
        fresh();
    }
    // A backdrop in the work buffer, and the clip rectangle back at the whole frame.
    void fresh() {
        work_.assign(64000, 0);
        // The backdrop value grows by 7 per row and by up to 6 across a row, so most misplaced
        // writes differ from what was there.
        for (int i = 0; i < 64000; i++) work_[i] = uint8_t(i * 7 / 320 + 1);
        mcga1 = work_.data();
        Set_Clip(0, 0, 319, 199);
    }
    // First differing pixel, or "" when the work buffer equals `want`.
    std::string first_difference(const std::vector<uint8_t>& want) const {
        for (int i = 0; i < 64000; i++) {
            if (work_[i] != want[i]) {
                return "pixel (" + std::to_string(i % 320) + ", " + std::to_string(i / 320) +
                       ") is " + std::to_string(work_[i]) + ", want " + std::to_string(want[i]);
            }
        }
        return "";
    }
    std::vector<uint8_t> work_;
};

TEST_F(PutFxTest, DrawsExactlyThePixelsInsideTheClipRectangle) {
    const SpriteImage s = test_sprite();  // 23 x 12
    struct Case {
        const char* name;
        int x, y;
        int left, top, right, bottom;
    };
    // The edge cases lean on the 23 x 12 size: x 297 puts the last column on 319, y 188 puts the
    // last row on 199, and x 17 puts the last column on 39, one left of 40.
    const Case cases[] = {
        {"wholly inside (fast path)", 100, 80, 0, 0, 319, 199},
        {"at the top-left corner", 0, 0, 0, 0, 319, 199},
        {"at the bottom-right corner", 297, 188, 0, 0, 319, 199},
        {"cut by the left edge at x = -5", -5, 50, 0, 0, 319, 199},
        {"cut by the right edge", 310, 50, 0, 0, 319, 199},
        {"cut by the top edge", 40, -3, 0, 0, 319, 199},
        {"cut by the bottom edge: y 195", 40, 195, 0, 0, 319, 199},
        {"last column on the right bound", 297, 50, 0, 0, 319, 199},
        {"last row on the bottom bound", 40, 188, 0, 0, 319, 199},
        {"last column one left of the left bound", 40 - 23, 50, 40, 30, 279, 169},
        {"one right of the right bound", 280, 50, 40, 30, 279, 169},
        {"wholly above", 100, 10, 40, 30, 279, 169},
        {"wholly below", 100, 170, 40, 30, 279, 169},
        {"wholly far left", -300, 50, 0, 0, 319, 199},
        {"crossing the top-left corner of a small rectangle", 30, 25, 40, 30, 279, 169},
        {"crossing the bottom-right corner", 270, 160, 40, 30, 279, 169},
        {"first column on the left bound", 40, 100, 40, 30, 279, 169},
        {"rectangle of one pixel", 95, 95, 100, 100, 100, 100},
        {"empty rectangle", 100, 100, 120, 100, 110, 120},
        {"rectangle beyond the buffer", -4, -4, -50, -50, 400, 300},
        {"right bound 320 cuts at column 319", 305, 60, 0, 0, 320, 199},
        {"rectangle beyond the buffer, sprite past its end", 310, 195, -50, -50, 400, 300},
    };
    for (const Case& c : cases) {
        // Only -1 draws unmirrored. The test treats 0, 1 and 7 alike as mirrored.
        for (const int16_t mode : {int16_t(-1), int16_t(0), int16_t(1), int16_t(7)}) {
            const bool mirrored = mode != -1;
            fresh();
            Set_Clip(int16_t(c.left), int16_t(c.top), int16_t(c.right), int16_t(c.bottom));
            // The reference starts from the fresh backdrop, so the comparison also catches writes
            // to pixels the sprite should leave alone.
            const std::vector<uint8_t> want =
                reference(work_, s, c.x, c.y, mirrored, c.left, c.top, c.right, c.bottom);
            Put_FX(int16_t(c.x), int16_t(c.y), 4, 0, mode);
            EXPECT_EQ(first_difference(want), "") << c.name << ", mode " << mode;
            // Even 320 and 400 are expected to read back unchanged, so limiting to the buffer
            // happens while drawing, not in the stored rectangle.
            EXPECT_EQ(Clip_EX, c.right) << "the clip rectangle is kept as set";
        }
    }
}

TEST_F(PutFxTest, MirroredSpritePutsItsFirstColumnOnTheRight) {
    // 20 wide at x = 100: stored column 0 lands at 119.
    SpriteImage s{20, 1, std::vector<int>(20, -1)};
    s.px[0] = 77;
    write_file("M.FX4", testsupport::fx4_file({testsupport::fx4_record(s)}));
    Load_FX4("M.FX4", 6);
    // Mode 1 mirrors the sprite: 100 + 20 - 1 = 119. Mode -1 below puts the same pixel at 100.
    Put_FX(100, 10, 6, 0, 1);
    EXPECT_EQ(work_[10 * 320 + 119], 77);
    Put_FX(100, 11, 6, 0, -1);
    EXPECT_EQ(work_[11 * 320 + 100], 77);
}

TEST_F(PutFxTest, MissingSpritesDrawNothing) {
    const std::vector<uint8_t> before = work_;
    struct Case {
        const char* name;
        int16_t bank, index;
    };
    const Case cases[] = {
        {"bank -1", -1, 0},  {"bank 30", 30, 0},
        {"index -1", 4, -1}, {"index past the count", 4, 1},
        {"index 40", 4, 40}, {"never-loaded bank", 7, 0},
    };
    for (const Case& c : cases) {
        Put_FX(50, 50, c.bank, c.index, -1);
        EXPECT_EQ(first_difference(before), "") << c.name;
    }
    Free_FX4(4);
    Put_FX(50, 50, 4, 0, -1);
    EXPECT_EQ(first_difference(before), "") << "released sprite";
    mcga1 = nullptr;
    // No check follows: the test only needs the call to return with mcga1 null.
    Put_FX(50, 50, 4, 0, -1);  // no work buffer: nothing to draw into
}

TEST_F(PutFxTest, ZeroHeightAndZeroCountDrawOnlyWhatTheyHold) {
    // Row data with a zero-count run between two pixels, and a sprite of height 0.
    uint8_t rows[] = {1, 1, 50, 0, 0, 2, 1, 60, 255};
    uint8_t nothing[] = {255};
    // The bank is filled in place, without a file. Entry 1 has height 0, so its lone terminator is
    // never needed.
    ITEM[8].count = 2;
    ITEM[8].entry[0] = {6, 1, rows};
    ITEM[8].entry[1] = {6, 0, nothing};
    for (const int16_t mode : {int16_t(-1), int16_t(0)}) {
        // x = -1 pushes the box past the left edge, so the clipped blitter runs instead of the
        // fast one.
        for (const int x : {10, -1}) {  // fast and clipped paths
            fresh();
            std::vector<uint8_t> want = work_;
            const int a = mode == -1 ? x + 1 : x + 4, b = mode == -1 ? x + 4 : x + 1;
            if (a >= 0) want[size_t(20 * 320 + a)] = 50;
            want[size_t(20 * 320 + b)] = 60;
            Put_FX(int16_t(x), 20, 8, 0, mode);
            // The height-0 sprite must leave row 30 as it was, since want changes only row 20.
            Put_FX(int16_t(x), 30, 8, 1, mode);
            EXPECT_EQ(first_difference(want), "") << "mode " << mode << ", x " << x;
        }
    }
}

TEST_F(PutFxTest, BlittersCalledDirectlyStayInsideTheBuffer) {
    // A sprite hanging past every edge, with bounds far outside the buffer: the clipped
    // blitters write only inside 320 x 200.
    const SpriteImage s = test_sprite();
    const testsupport::Bytes rows = testsupport::fx4_rows(s);
    std::vector<uint8_t> guarded(64000 + 2 * 4096, 0xEE);
    uint8_t* frame = guarded.data() + 4096;
    // The three positions hang the 23 x 12 sprite past the top-left, bottom-right and bottom-left
    // corners of the frame.
    for (const auto& [x, y] : {std::pair{-10, -5}, std::pair{310, 195}, std::pair{-10, 195}}) {
        // The bounds -999..999 allow anything, so only each blitter's own limits to 320 x 200 can
        // keep the 0xEE guards intact.
        CFX4Put_Sprite1(int16_t(x), int16_t(y), rows.data(), frame, int16_t(s.height), -999, -999,
                        999, 999);
        CFX4Put_Sprite0(int16_t(x), int16_t(y), rows.data(), frame, int16_t(s.width),
                        int16_t(s.height), -999, -999, 999, 999);
    }
    for (int k = 0; k < 4096; k++) {
        ASSERT_EQ(guarded[size_t(k)], 0xEE) << "before the buffer";
        ASSERT_EQ(guarded[size_t(4096 + 64000 + k)], 0xEE) << "after the buffer";
    }
}

TEST_F(PutFxTest, DrawingCostsVirtualTime) {
    const platform::OscTicks t0 = pc().now();
    Put_FX(100, 80, 4, 0, -1);
    const platform::OscTicks fast = pc().now() - t0;
    EXPECT_GT(fast, 0);
    const platform::OscTicks t1 = pc().now();
    // x = -5 takes the clipped path, which must charge time too.
    Put_FX(-5, 80, 4, 0, -1);
    EXPECT_GT(pc().now() - t1, 0);
}

}  // namespace
