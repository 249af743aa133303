#include "gfx/cfx4_lib.h"

#include <cstring>

#include "platform/pc.h"

void movew(const uint8_t* src, uint8_t* dst, uint16_t count) {
    const size_t bytes = size_t(count) * 2;
    if (bytes == 0) return;
    if (dst <= src || dst >= src + bytes) {
        // No overlap, or a copy downwards: an ascending word copy equals memmove here.
        std::memmove(dst, src, bytes);
    } else {
        // QUIRK: an ascending copy to a higher, overlapping address re-reads words it has
        // just written, repeating the pattern, as the original word loop did.
        // Each word is read whole before it is written, which matters when dst - src is odd.
        for (size_t i = 0; i < bytes; i += 2) {
            const uint8_t lo = src[i], hi = src[i + 1];
            dst[i] = lo;
            dst[i + 1] = hi;
        }
    }
    charge_copy(dst, uint32_t(bytes));
}
