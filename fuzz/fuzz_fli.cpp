// FLI animations: any input decodes without reading or writing outside its buffers, both
// as an animation read by the host-side reader and as one frame's chunks.
#include <cstdint>
#include <string>
#include <vector>

#include "anim/fli_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    anim::DecodedFli animation;
    std::string error;
    anim::decode_fli(file, 0, animation, error);
    if (size >= 2) {
        // The first two bytes are the chunk count, the rest the frame's chunks.
        anim::FliPicture picture;
        anim::apply_frame(data + 2, size - 2, int16_t(anim::le16(data)), picture);
    }
    return 0;
}
