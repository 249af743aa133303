#include "gfx/printstr.h"

#include <algorithm>

#include "gfx/veskafx4.h"

namespace {

constexpr int16_t kPeriodGlyph = 26;
constexpr int16_t kPitch = 10;

}  // namespace

void Print_String(int16_t x, int16_t y, int16_t dy, const char* text) {
    // The line is cut below row y + 7, kept inside the buffer, and right of column 319:
    // a clip bound of 320 would let a glyph's last column land in column 0 of the next
    // row, or past the end of the buffer on row 199.
    Set_Clip(0, 0, 319, int16_t(std::min(int(y) + 7, 199)));
    int16_t pen = x;
    for (const char* p = text; p && *p; ++p) {
        if (*p != ' ') {
            int16_t entry;
            if (*p == '.') {
                entry = kPeriodGlyph;
            } else if (*p == ',') {
                entry = kCommaGlyph;
            } else {
                // QUIRK: every other character picks entry c - 'A' (c signed), so '[' draws
                // the period and the lowercase letters from 'a' on pick entries 32 and up.
                // Entries the bank does not hold draw nothing.
                entry = int16_t(int(int8_t(*p)) - 'A');
            }
            if (entry >= 0 && entry < kFx4BankEntries) Put_FX(pen, int16_t(y + dy), 0, entry, -1);
        }
        pen = int16_t(pen + kPitch);
    }
    Set_Clip(0, 0, 319, 199);
}
