// The tests' hashes: fnv1a over bytes (golden values in the tests are of this hash), and
// one hash of what a frame shows (mode, picture in graphics mode, palette), for tests
// that compare the frames of two runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/outputs.h"
#include "outputs/replay_digest.h"

namespace testsupport {

inline uint64_t fnv1a(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

inline uint64_t frame_hash(const platform::Frame& f) {
    platform::StreamHash h;
    h.add(&f.mode, 1);
    if (f.mode == 0x13) h.add(f.pixels, 64000);
    h.add(f.dac, 768);
    return h.value();
}

}  // namespace testsupport
