#include "gfx/loadsfbk.h"

#include <cstring>

#include "display/scr_eft.h"
#include "platform/pc.h"

namespace {
constexpr int kRowPixels = 320;
constexpr int kRows = 200;
constexpr long kHeaderBytes = 30;

// Opens a picture and seeks past its header; a missing file ends the program.
DosFile* open_picture(const char* name) {
    DosFile* f = dos_fopen(name, "rb");
    if (!f) {
        dos_printf("File not found : %s", name);
        dos_exit(0);
    }
    dos_fseek(f, kHeaderBytes, 0);
    return f;
}
}  // namespace

int16_t ReadFBKLine(uint8_t* row, DosFile* file) {
    int x = 0;
    while (x < kRowPixels) {
        // Past the end of the file the end-of-file value reads as the byte 0xFF.
        const uint8_t b = uint8_t(dos_fgetc(file));
        if ((b & 0xC0) == 0xC0) {
            const int n = b & 0x3F;
            const uint8_t v = uint8_t(dos_fgetc(file));
            const int stored = n < kRowPixels - x ? n : kRowPixels - x;  // cut at the row end
            std::memset(row + x, v, size_t(stored));
            x += n;
        } else {
            row[x++] = b;
        }
    }
    spend(Work::frame_work, kRowPixels);
    return int16_t(x);
}

void Load_FBK(const char* name, uint8_t* buffer) {
    DosFile* f = open_picture(name);
    for (int y = 0; y < kRows; y++) ReadFBKLine(buffer + y * kRowPixels, f);
    dos_fclose(f);
}

void Load_Scroll_FBK(const char* name1, const char* name2) {
    if (!mcga2 || !mcga3) return;
    // Rows of 640 bytes: the first picture fills the left halves, the second the right.
    const char* names[2] = {name1, name2};
    for (int half = 0; half < 2; half++) {
        DosFile* f = open_picture(names[half]);
        for (int y = 0; y < kRows; y++) {
            uint8_t* target = y < 100 ? mcga2 + 640 * y : mcga3 + 640 * (y - 100);
            ReadFBKLine(target + kRowPixels * half, f);
        }
        dos_fclose(f);
    }
}
