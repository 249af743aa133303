// Time without sound: the chip's timers over a stretch of samples in closed form.
#include <algorithm>

#include "platform/fm/ym3812.h"

namespace platform {

namespace {

// How many of the counter values c0 + 1 .. c1 tick a timer that ticks when
// (counter + 2) is a multiple of `period` (a power of two: the 32-bit counter's
// wrap-around keeps the phase).
uint64_t ticks_between(uint64_t c0, uint64_t c1, uint64_t period) {
    return (c1 + 2) / period - (c0 + 2) / period;
}

}  // namespace

void Ym3812::skip(size_t samples) {
    const uint64_t c0 = counter_, c1 = c0 + samples;
    const uint64_t ticks[2] = {ticks_between(c0, c1, 4), ticks_between(c0, c1, 16)};
    for (int t = 0; t < 2; t++) {
        if (!running_[t] || ticks[t] == 0) continue;
        const uint64_t count = count_[t] + ticks[t];
        if (count <= 255) {
            count_[t] = uint32_t(count);
            continue;
        }
        // The first carry reloads the preset; from there it carries every 256 - preset
        // ticks. Each carry does what timer_tick() does.
        const uint64_t period = 256 - preset_[t];
        count_[t] = uint32_t(preset_[t] + (count - 256) % period);
        if (!masked_[t]) flags_ |= uint8_t(0x40 >> t);
        if (t == 0 && csm_) csm_pulse_ = true;
    }
    counter_ = uint32_t(c1);
    samples_ += samples;
}

uint64_t Ym3812::samples_to_status_change() const {
    uint64_t fewest = UINT64_MAX;
    for (int t = 0; t < 2; t++) {
        if (!running_[t] || masked_[t] || (flags_ & (0x40 >> t))) continue;
        // Ticks fall where (counter + 2) is a multiple of the period; the carry comes
        // with tick 256 - count.
        const uint64_t period = t == 0 ? 4 : 16;
        const uint64_t first = period - (uint64_t(counter_) + 2) % period;
        fewest = std::min(fewest, first + (255 - count_[t]) * period);
    }
    return fewest;
}

}  // namespace platform
