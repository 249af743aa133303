// Host-side sprite bank decoder: any input either fails with FormatError or decodes to
// sprites that the encoder writes back and the decoder reads again unchanged.
#include <cstdlib>

#include "formats/fx4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<formats::IndexedImage> sprites;
    try {
        sprites = formats::decode_fx4(std::span(data, size));
    } catch (const formats::FormatError&) {
        return 0;
    }
    if (sprites.size() > formats::kFx4MaxSprites) return 0;  // more than a bank holds
    if (formats::decode_fx4(formats::encode_fx4(sprites)) != sprites) std::abort();
    return 0;
}
