#include "display/effects.h"

#include <algorithm>
#include <cstring>

#include "display/effects_internal.h"
#include "display/scr_eft.h"
#include "platform/pc.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kFrameBytes = kWidth * kHeight;
constexpr uint16_t kFrameWords = kFrameBytes / 2;

bool buffers_ready() {
    return mcga && mcga1 && mcga2;
}

// Show: the whole work buffer onto the screen.
void show() {
    movew(mcga1, mcga, kFrameWords);
    effects_state.frames_shown++;
}

// Clear: all of the work buffer to colour 0.
void clear() {
    std::memset(mcga1, 0, kFrameBytes);
    charge_copy(mcga1, kFrameBytes);
}

uint8_t* row_of(uint8_t* buffer, int y) {
    return buffer + Screen_Line[y];
}

}  // namespace

PROGRAM_STATE(EffectsState, effects_state);

uint32_t effects_frames_shown() {
    return effects_state.frames_shown;
}

// ---- Building blocks -----------------------------------------------------------------

void Scale(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t dy1, int16_t, int16_t dy2) {
    if (!buffers_ready()) return;
    // Whole part and hundredths of the step between destination rows, in 16 bits.
    const uint16_t span = uint16_t(dy2 - dy1);
    const uint16_t q = uint16_t(span / 199);
    const uint16_t f = uint16_t(uint16_t(span % 199) * 100u / 199u);
    for (uint16_t i = 0; i < kHeight; i++) {
        const uint16_t d = uint16_t(q * i + uint16_t(f * i) / 100u);
        // Rows outside the buffer (a top below 0, a bottom past 199) are not written.
        const uint16_t row = uint16_t(dy1 + d);
        if (row >= kHeight) continue;
        movew(row_of(mcga2, i), row_of(mcga1, row), kWidth / 2);
    }
}

void Packed_Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color, uint8_t* buffer) {
    if (!buffer) return;
    // The rectangle is cut to the buffer, so a bar never spills into the next row.
    const int left = std::max<int>(x1, 0), right = std::min<int>(x2, kWidth - 1);
    const int top = std::max<int>(y1, 0), bottom = std::min<int>(y2, kHeight - 1);
    if (left > right) return;
    const uint32_t n = uint32_t(right - left + 1);
    for (int y = top; y <= bottom; y++) std::memset(row_of(buffer, y) + left, color, n);
    if (top <= bottom) charge_copy(row_of(buffer, top) + left, n * uint32_t(bottom - top + 1));
}

namespace {

// The colour of a mosaic block: the pixel of mcga2 at row y, column x, where x may run
// past column 319 into the next row.
uint8_t mosaic_colour(int y, int x) {
    // The last block of a frame lies one step below the rectangle: in the full-screen
    // frames its row is 200..224, past the row table and the picture. It takes the colour
    // from row 199 instead, the bottom row that its bar paints.
    y = std::clamp(y, 0, kHeight - 1);
    const int offset = std::min(int(Screen_Line[y]) + x, kFrameBytes - 1);
    return mcga2[offset];
}

}  // namespace

void Mozaik(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t size) {
    if (!buffers_ready() || size < 1) return;
    const int left = std::clamp<int>(x1, 0, kWidth - 1), right = std::clamp<int>(x2, 0, kWidth - 1);
    const int top = std::clamp<int>(y1, 0, kHeight - 1),
              bottom = std::clamp<int>(y2, 0, kHeight - 1);
    const int w = right - left, h = bottom - top;
    int i = 0, j = 0;
    for (;;) {
        // QUIRK: a block's bar reaches `size` columns and rows past its corner, so it covers
        // size + 1 of each and the next block paints over the shared column and row; the
        // last block of a block row starts at the first i not below w and reads its colour
        // past column 319, from the start of the next row.
        const uint8_t colour = mosaic_colour(top + j, left + i);
        Packed_Bar(int16_t(std::min(left + i, kWidth - 1)), int16_t(std::min(top + j, kHeight - 1)),
                   int16_t(std::min(left + i + size, kWidth - 1)),
                   int16_t(std::min(top + j + size, kHeight - 1)), colour, mcga1);
        if (j >= h) break;
        if (i < w) {
            i += size;
        } else {
            i = 0;
            j += size;
        }
    }
    show();
}

namespace {

// A rotation of one row of `length` bytes left by `shift` (0 <= shift < length) in two
// word copies: length/2 - shift/2 words from source + shift, then shift/2 words from
// the start of the source row. `last` says whether the byte after the row lies outside
// the source.
void rotate_row(const uint8_t* src, uint8_t* dst, int length, int shift, bool last) {
    const uint16_t wrap_words = uint16_t(shift / 2);
    const uint16_t first_words = uint16_t(length / 2 - wrap_words);
    if ((shift & 1) && last) {
        // An odd shift takes one byte from beyond the row. On the last row that byte
        // would lie outside the source: the row's own first byte stands in for it.
        uint8_t staged[kWidth + 2];
        std::memcpy(staged, src, size_t(length));
        staged[length] = src[0];
        movew(staged + shift, dst, first_words);
    } else {
        // QUIRK: an odd shift takes its last byte from the start of the next row and
        // leaves the row's byte shift - 1 out; even shifts are true rotations.
        movew(src + shift, dst, first_words);
    }
    movew(src, dst + first_words * 2, wrap_words);
}

}  // namespace

void Shift_Block(const uint8_t* source, uint8_t* destination, int16_t shift, int16_t rows) {
    if (!source || !destination || rows < 1) return;
    // A frame buffer holds 200 rows; shifts count modulo the row.
    const int n = std::min<int>(rows, kHeight);
    const int s = ((shift % kWidth) + kWidth) % kWidth;
    for (int r = 0; r < n; r++)
        rotate_row(source + r * kWidth, destination + r * kWidth, kWidth, s, r == n - 1);
}

void Shift_Line(const uint8_t* source, uint8_t* destination, int16_t shift) {
    constexpr int kLine = 304;
    if (!source || !destination) return;
    // The line is all the source there is: an odd shift never reads past its 304 bytes.
    const int s = ((shift % kLine) + kLine) % kLine;
    rotate_row(source, destination, kLine, s, true);
}

// ---- Transitions ----------------------------------------------------------------------

void Scale_Screen(int16_t mode) {
    if (!buffers_ready()) return;
    if (mode == 0) {
        clear();
        show();
        for (int16_t s = 99; s >= 1; s -= 2) {
            clear();
            Scale(0, 0, 319, 199, 0, s, 319, int16_t(199 - s));
            show();
        }
        movew(mcga2, mcga1, kFrameWords);
        show();
    } else if (mode == 1) {
        for (int16_t s = 1; s <= 99; s += 2) {
            clear();
            Scale(0, 0, 319, 199, 0, s, 319, int16_t(199 - s));
            show();
        }
        clear();
        show();
    }
}

void Line_Overlap() {
    if (!buffers_ready()) return;
    for (int c = 0; c <= 304; c += 16) {
        for (int r = 0; r < kHeight; r += 2) {
            movew(row_of(mcga2, r) + c, row_of(mcga1, r) + c, 8);
            movew(row_of(mcga2, r + 1) + 304 - c, row_of(mcga1, r + 1) + 304 - c, 8);
        }
        show();
    }
}

void Line_Overlap2() {
    if (!buffers_ready()) return;
    for (int i = 0; i < kHeight; i += 2) {
        for (int k = i; k <= i + 1; k++) {
            const int row = Random_Line[k];
            if (row < 0 || row >= kHeight) continue;  // the table holds rows 0..199
            movew(row_of(mcga2, row), row_of(mcga1, row), kWidth / 2);
        }
        show();
    }
}

void Mozaik_Screen(int16_t mode) {
    if (mode == 0) {
        for (int16_t size = 6; size <= 32; size += 2) Mozaik(0, 0, 319, 199, size);
    } else if (mode == 1) {
        for (int16_t size = 32; size >= 6; size -= 2) Mozaik(0, 0, 319, 199, size);
    }
}

void Scroll_Screen(int16_t mode) {
    if (!buffers_ready()) return;
    constexpr uint16_t kRowWords = kWidth / 2;
    switch (mode) {
        case 0:
            for (int r = 0; r < kHeight; r++) {
                movew(row_of(mcga1, 1), row_of(mcga1, 0), 199 * kRowWords);
                movew(row_of(mcga2, r), row_of(mcga1, 199), kRowWords);
                show();
            }
            break;
        case 1:
            for (int r = kHeight - 1; r >= 0; r--) {
                for (int row = 198; row >= 0; row--)
                    movew(row_of(mcga1, row), row_of(mcga1, row + 1), kRowWords);
                movew(row_of(mcga2, r), row_of(mcga1, 0), kRowWords);
                show();
            }
            break;
        case 2:
        case 3:
            for (int c = 0; c <= 318; c += 2) {
                for (int y = 0; y < kHeight; y++) {
                    movew(row_of(mcga1, y) + 2, row_of(mcga1, y), 159);
                    movew(row_of(mcga2, y) + c, row_of(mcga1, y) + 318, 1);
                }
                show();
            }
            break;
        default:
            break;
    }
}

void Wave() {
    if (!buffers_ready()) return;
    // One period of a triangle wave down the screen: offsets in pixels and directions.
    int16_t offset[kHeight];
    bool rising[kHeight];
    for (int r = 0; r < 50; r++) {
        offset[r] = int16_t(2 * r), rising[r] = true;
        offset[50 + r] = int16_t(100 - 2 * r), rising[50 + r] = false;
        offset[100 + r] = int16_t(-2 * r), rising[100 + r] = false;
        offset[150 + r] = int16_t(-100 + 2 * r), rising[150 + r] = true;
    }
    for (int frame = 0; frame < 201; frame++) {
        for (int r = 0; r < kHeight; r++) {
            if (rising[r]) {
                if (offset[r] < 100) {
                    offset[r] += 2;
                } else {
                    rising[r] = false;
                    offset[r] -= 2;
                }
            } else {
                if (offset[r] > -100) {
                    offset[r] -= 2;
                } else {
                    rising[r] = true;
                    offset[r] += 2;
                }
            }
            // QUIRK: a pushed row spills into the row above or below it; later rows paint
            // over what earlier ones pushed. Only the buffer's own ends cut a row: what
            // row 0 pushes before byte 0, and row 199 past byte 63,999, is dropped.
            const int start = int(Screen_Line[r]) + offset[r];
            const int lo = std::max(start, 0);
            const int hi = std::min(start + kWidth, kFrameBytes);
            if (hi > lo)
                movew(row_of(mcga2, r) + (lo - start), mcga1 + lo, uint16_t((hi - lo) / 2));
        }
        show();
    }
}
