#include "gfx/cfx4_lib.h"

#include <cstddef>
#include <cstring>

#include "platform/pc.h"

// ---- Sprite blitters ----------------------------------------------------------------

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint8_t kRowEnd = 255;

// Passes over one row of row data without drawing; returns the pixels passed.
uint32_t pass_row(const uint8_t*& p) {
    uint32_t pixels = 0;
    for (uint8_t skip = *p++; skip != kRowEnd; skip = *p++) {
        const uint8_t n = *p++;
        p += n;
        pixels += n;
    }
    return pixels;
}

// Copies a run of n pixels. Compilers tend to expand a variable-size memcpy of a short
// run into a string move with a high start-up cost; fixed-size pieces become plain vector
// moves. The last piece overlaps the one before it, so every byte written and read lies
// inside the run.
inline void copy_run(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; i++) dst[i] = src[i];
    }
}

// Writes src[0..n) right to left ending at `last`: src[k] goes to last[-k]. Eight pixels
// at a time, byte-swapped, then the rest one by one.
inline void copy_run_mirrored(uint8_t* last, const uint8_t* src, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t v;
        std::memcpy(&v, src + k, 8);
        v = __builtin_bswap64(v);
        std::memcpy(last - k - 7, &v, 8);
    }
    for (; k < n; k++) last[-ptrdiff_t(k)] = src[k];
}

struct Bounds {
    int left, top, right, bottom;
};

// The clip bounds limited to the buffer, so no bound can lead a write outside it.
Bounds buffer_bounds(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    return {left < 0 ? 0 : left, top < 0 ? 0 : top, right > kWidth - 1 ? kWidth - 1 : right,
            bottom > kHeight - 1 ? kHeight - 1 : bottom};
}
}  // namespace

void FX4Put_Sprite1(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t h) {
    const uint8_t* p = data;
    uint8_t* row = dst + (y * kWidth + x);
    uint32_t pixels = 0;
    for (int r = 0; r < h; r++, row += kWidth) {
        uint8_t* pen = row;
        for (uint8_t skip = *p++; skip != kRowEnd; skip = *p++) {
            const uint8_t n = *p++;
            pen += skip;
            copy_run(pen, p, n);
            pen += n;
            p += n;
            pixels += n;
        }
    }
    charge_copy(dst, pixels);
}

void FX4Put_Sprite0(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t w, int16_t h) {
    const uint8_t* p = data;
    // Offsets rather than pointers: the pen may step one place left of the buffer's start
    // after the last pixel of a sprite at (0, 0).
    ptrdiff_t row = ptrdiff_t(y) * kWidth + x + w - 1;
    uint32_t pixels = 0;
    for (int r = 0; r < h; r++, row += kWidth) {
        ptrdiff_t pen = row;
        for (uint8_t skip = *p++; skip != kRowEnd; skip = *p++) {
            const uint8_t n = *p++;
            pen -= skip;
            if (n) copy_run_mirrored(dst + pen, p, n);
            pen -= n;
            p += n;
            pixels += n;
        }
    }
    charge_copy(dst, pixels);
}

void CFX4Put_Sprite1(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t h,
                     int16_t left, int16_t top, int16_t right, int16_t bottom) {
    const Bounds b = buffer_bounds(left, top, right, bottom);
    const uint8_t* p = data;
    uint32_t walked = 0, written = 0;
    for (int r = 0, py = y; r < h; r++, py++) {
        if (py > b.bottom) break;  // the rest of the data is not read
        if (py < b.top) {
            walked += pass_row(p);
            continue;
        }
        uint8_t* line = dst + py * kWidth;
        int px = x;
        for (uint8_t skip = *p++; skip != kRowEnd; skip = *p++) {
            const int n = *p++;
            px += skip;
            // The run covers px..px+n-1; only its part inside left..right is drawn.
            const int first = px > b.left ? px : b.left;
            const int last = px + n - 1 < b.right ? px + n - 1 : b.right;
            if (first <= last) {
                copy_run(line + first, p + (first - px), size_t(last - first + 1));
                written += uint32_t(last - first + 1);
            }
            px += n;
            p += n;
            walked += uint32_t(n);
        }
    }
    spend(Work::frame_work, walked);
    charge_copy(dst, written);
}

void CFX4Put_Sprite0(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t w, int16_t h,
                     int16_t left, int16_t top, int16_t right, int16_t bottom) {
    const Bounds b = buffer_bounds(left, top, right, bottom);
    const uint8_t* p = data;
    uint32_t walked = 0, written = 0;
    for (int r = 0, py = y; r < h; r++, py++) {
        if (py > b.bottom) break;
        if (py < b.top) {
            walked += pass_row(p);
            continue;
        }
        uint8_t* line = dst + py * kWidth;
        int px = x + w - 1;
        for (uint8_t skip = *p++; skip != kRowEnd; skip = *p++) {
            const int n = *p++;
            px -= skip;
            // Pixel k of the run lands at px - k; those inside left..right are drawn.
            const int k_first = px - b.right > 0 ? px - b.right : 0;
            const int k_last = px - b.left < n - 1 ? px - b.left : n - 1;
            if (k_first <= k_last) {
                copy_run_mirrored(line + (px - k_first), p + k_first, size_t(k_last - k_first + 1));
                written += uint32_t(k_last - k_first + 1);
            }
            px -= n;
            p += n;
            walked += uint32_t(n);
        }
    }
    spend(Work::frame_work, walked);
    charge_copy(dst, written);
}
