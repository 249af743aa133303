#include "gfx/veskafx4.h"

#include <cstdio>

#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "platform/pc.h"

PROGRAM_STATE(VeskaFx4State, veskafx4_state);

namespace {
constexpr long kCountOffset = 28;
constexpr uint8_t kRowEnd = 255;

bool valid_bank(int16_t bank) {
    return bank >= 0 && bank < kFx4Banks;
}

// A damaged bank file ends the program: drawing trusts the row data, so nothing of a
// file that breaks its own structure is kept.
[[noreturn]] void refuse(DosFile* f, const char* name, const char* why) {
    dos_fclose(f);
    dos_printf("\n%s: %s", name, why);
    dos_exit(1);
}

// Reads one byte; the end of the file refuses the bank.
uint8_t read_byte(DosFile* f, const char* name) {
    const int c = dos_fgetc(f);
    if (c == DOS_EOF) refuse(f, name, "file ends early");
    return uint8_t(c);
}
}  // namespace

bool fx4_rows_fit(const uint8_t* data, uint32_t size, uint8_t width, uint8_t height) {
    uint32_t at = 0;
    for (int row = 0; row < height; row++) {
        unsigned covered = 0;  // skips plus pixels so far in this row
        for (;;) {
            if (at >= size) return false;  // the row has no terminator
            const uint8_t skip = data[at++];
            if (skip == kRowEnd) break;
            if (at >= size) return false;
            const uint8_t n = data[at++];
            covered += skip + n;
            if (covered > width || size - at < n) return false;
            at += n;
        }
    }
    return true;
}

void Load_FX4(const char* name, int16_t bank) {
    if (!valid_bank(bank)) return;
    DosFile* f = dos_fopen(name, "rb");
    if (!f) dos_exit(0);
    dos_fseek(f, kCountOffset, 0);
    const uint8_t lo = read_byte(f, name);
    const uint8_t hi = read_byte(f, name);
    // The count is the last sprite number plus one in 16 bits: 65535 gives an empty bank.
    const uint16_t count = uint16_t(lo + hi * 256 + 1);
    if (count > kFx4BankEntries) refuse(f, name, "more than 40 sprites");
    Fx4Bank& b = ITEM[bank];
    // The count grows as each entry passes its checks, so even on the way out of a refused
    // file the bank never holds row data that drawing cannot trust.
    b.count = 0;
    // QUIRK: entries of an earlier load are overwritten without being released; callers
    // free a bank before loading it again. Entries at and beyond the count stay as they were.
    for (int i = 0; i < count; i++) {
        const uint8_t width = read_byte(f, name);
        const uint8_t height = read_byte(f, name);
        const uint8_t size_hi = read_byte(f, name);
        const uint8_t size_lo = read_byte(f, name);
        const uint16_t size = uint16_t(size_hi * 256 + size_lo);
        Fx4Sprite& s = b.entry[i];
        s.width = width;
        s.height = height;
        s.data = static_cast<uint8_t*>(farcalloc(size, 1));
        if (!s.data) {
            dos_fclose(f);
            dos_printf("\n Cann't allocated memory");
            dos_exit(1);
        }
        if (dos_fread(s.data, 1, size, f) != size) refuse(f, name, "file ends early");
        if (!fx4_rows_fit(s.data, size, width, height)) {
            char why[64];
            std::snprintf(why, sizeof why, "sprite %d does not fit its box", i);
            refuse(f, name, why);
        }
        b.count = int16_t(i + 1);
    }
    dos_fclose(f);
}

void Free_FX4(int16_t bank) {
    if (!valid_bank(bank)) return;
    Fx4Bank& b = ITEM[bank];
    for (int i = 0; i < b.count && i < kFx4BankEntries; i++) {
        farfree(b.entry[i].data);
        b.entry[i].data = nullptr;  // a released sprite is never drawn nor released again
    }
}

void Set_Clip(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    Clip_SX = left;
    Clip_SY = top;
    Clip_EX = right;
    Clip_EY = bottom;
}

void Put_FX(int16_t x, int16_t y, int16_t bank, int16_t index, int16_t mode) {
    if (!valid_bank(bank) || !mcga1) return;
    const Fx4Bank& b = ITEM[bank];
    if (index < 0 || index >= b.count || index >= kFx4BankEntries) return;
    const Fx4Sprite& s = b.entry[index];
    if (!s.data) return;

    // The rectangle as drawn: the clip bounds limited to the 320 x 200 buffer. Within the
    // buffer this is the rectangle itself.
    const int left = Clip_SX < 0 ? 0 : Clip_SX;
    const int top = Clip_SY < 0 ? 0 : Clip_SY;
    const int right = Clip_EX > 319 ? 319 : Clip_EX;
    const int bottom = Clip_EY > 199 ? 199 : Clip_EY;
    const int w = s.width, h = s.height;

    // Wholly outside: nothing drawn and no row data read. x + w and y + h are the column
    // and row just past the box, so a box ending exactly on a bound takes the clipped
    // path, which draws the same pixels.
    if (x > right || x + w < left || y > bottom || y + h < top) return;
    const bool mirrored = mode != -1;
    if (x >= left && x + w <= right && y >= top && y + h <= bottom) {
        if (mirrored) {
            FX4Put_Sprite0(x, y, s.data, mcga1, int16_t(w), int16_t(h));
        } else {
            FX4Put_Sprite1(x, y, s.data, mcga1, int16_t(h));
        }
    } else if (mirrored) {
        CFX4Put_Sprite0(x, y, s.data, mcga1, int16_t(w), int16_t(h), int16_t(left), int16_t(top),
                        int16_t(right), int16_t(bottom));
    } else {
        CFX4Put_Sprite1(x, y, s.data, mcga1, int16_t(h), int16_t(left), int16_t(top),
                        int16_t(right), int16_t(bottom));
    }
}
