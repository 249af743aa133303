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
        for (size_t i = 0; i < bytes; i += 2) {
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
        }
    }
    charge_copy(dst, uint32_t(bytes));
}
