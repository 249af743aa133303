/*
 * Checks Print_String pixel for pixel. SetUp loads the demo font into bank 0 and points mcga1 into
 * a guarded buffer. Each case draws one text and compares the whole screen with a picture built
 * from demo::font_glyph. It also expects the clip rectangle to read back as the full frame
 * afterwards, with the guard bytes untouched.
 */
#include "gfx/printstr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "gfx/veskafx4.h"
#include "tests/support/pc_fixture.h"

namespace {

// Bytes of 0xA5 on each side of the 64000-byte screen, so a write outside 320 x 200 shows up in
// guards_intact.
constexpr int kGuard = 1024;
constexpr uint8_t kBack = 0xC0;

class PrintStringTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        init();
        std::string error;
        ASSERT_TRUE(demo::write_font_bank(dir(), "FONT.FX4", error)) << error;
        Load_FX4("FONT.FX4", 0);
        ASSERT_EQ(ITEM[0].count, demo::kFontGlyphs);
        // mcga1 starts past the front guard, and its 64000 bytes are painted kBack to match the
        // starting picture in expected.
        buffer_.assign(64000 + 2 * kGuard, 0xA5);
        mcga1 = buffer_.data() + kGuard;
        std::fill(mcga1, mcga1 + 64000, kBack);
    }
    bool guards_intact() const {
        for (int i = 0; i < kGuard; i++)
            if (buffer_[size_t(i)] != 0xA5 || buffer_[buffer_.size() - 1 - size_t(i)] != 0xA5)
                return false;
        return true;
    }
    std::vector<uint8_t> buffer_;
};

struct Placement {
    int entry, column;
};

// The picture the text should give: each glyph as stored, its box at (column, y + dy),
// rows below min(y + 7, 199) and columns past 319 cut.
std::vector<uint8_t> expected(int y, int dy, const std::vector<Placement>& glyphs) {
    std::vector<uint8_t> px(64000, kBack);
    for (const Placement& p : glyphs) {
        const auto& art = demo::font_glyph(p.entry);
        for (int gy = 0; gy < int(art.size()); gy++) {
            for (int gx = 0; gx < int(art[size_t(gy)].size()); gx++) {
                const int row = y + dy + gy, col = p.column + gx;
                if (art[size_t(gy)][size_t(gx)] != '#') continue;
                // Worked case: y 50 with dy 4 puts glyph rows 0 to 3 on screen rows 54 to 57. Row
                // 4 would land on 58, past y + 7 = 57, so it is dropped. Each kept row gets colour
                // 31 less its glyph row.
                if (row < 0 || row > std::min(y + 7, 199) || col < 0 || col > 319) continue;
                px[size_t(row * 320 + col)] = uint8_t(31 - gy);
            }
        }
    }
    return px;
}

TEST_F(PrintStringTest, GlyphPlacementAndCutting) {
    struct Row {
        const char* name;
        int x, y, dy;
        const char* text;
        std::vector<Placement> glyphs;
    };
    // Each placement is a font entry and a column. The pen moves 10 for every character, blanks
    // and characters without a glyph alike, so in "A B" the B sits at 120.
    const Row rows[] = {
        {"A and B on the 10-pixel pitch", 100, 50, 0, "AB", {{0, 100}, {1, 110}}},
        {"a blank moves the pen", 100, 50, 0, "A B", {{0, 100}, {1, 120}}},
        {"period and comma", 0, 10, 0, ".,", {{26, 0}, {27, 10}}},
        {"empty text", 100, 50, 0, "", {}},
        {"rows below y + 7 are cut", 20, 50, 4, "HI", {{7, 20}, {8, 30}}},
        {"glyphs above the buffer", 20, 0, -5, "Z", {{25, 20}}},
        {"column 320 is cut, not wrapped", 315, 10, 0, "E", {{4, 315}}},
        {"a pen past the right edge", 300, 10, 0, "MMM", {{12, 300}, {12, 310}}},
        {"the buffer's last rows", 0, 195, 0, "W", {{22, 0}}},
        {"digits, lowercase past the bank, a high byte; '[' is the period",
         0,
         30,
         0,
         "1a\x80[",
         {{26, 30}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::fill(mcga1, mcga1 + 64000, kBack);
        // A clip smaller than the frame is set on purpose. The expected picture ignores it (the E
        // at column 315 lies past 279).
        Set_Clip(40, 30, 279, 169);
        Print_String(int16_t(row.x), int16_t(row.y), int16_t(row.dy), row.text);
        EXPECT_EQ(std::vector<uint8_t>(mcga1, mcga1 + 64000), expected(row.y, row.dy, row.glyphs));
        EXPECT_EQ(Clip_SX, 0);
        EXPECT_EQ(Clip_SY, 0);
        EXPECT_EQ(Clip_EX, 319);
        EXPECT_EQ(Clip_EY, 199);
        EXPECT_TRUE(guards_intact());
    }
}

}  // namespace
