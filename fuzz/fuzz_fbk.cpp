// Host-side picture decoder: any input either fails with FormatError or decodes to a
// picture that the encoder writes back and the decoder reads again unchanged.
#include <cstdlib>

#include "formats/fbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::IndexedImage picture;
    try {
        picture = formats::decode_fbk(std::span(data, size));
    } catch (const formats::FormatError&) {
        return 0;
    }
    if (formats::decode_fbk(formats::encode_fbk(picture)) != picture) std::abort();
    return 0;
}
