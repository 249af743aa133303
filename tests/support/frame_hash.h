// One hash of what a frame shows (mode, picture in graphics mode, palette), for tests that
// compare the frames of two runs.
#pragma once

#include <cstdint>

#include "platform/outputs.h"
#include "outputs/replay_digest.h"

namespace testsupport {

inline uint64_t frame_hash(const platform::Frame& f) {
    platform::StreamHash h;
    h.add(&f.mode, 1);
    if (f.mode == 0x13) h.add(f.pixels, 64000);
    h.add(f.dac, 768);
    return h.value();
}

}  // namespace testsupport
