// Virtual time of the emulated PC, counted in periods of its 14.31818 MHz oscillator.
#pragma once

#include <cstdint>

namespace platform {

using OscTicks = int64_t;
constexpr OscTicks kNever = INT64_MAX;  // a due time that never comes

constexpr OscTicks kOscHz = 14'318'180;    // the PC's base oscillator
constexpr OscTicks kOscPerPitClock = 12;   // PIT input: 1,193,181.67 Hz
constexpr OscTicks kOscPerFmClock = 4;     // FM chip master clock: 3,579,545 Hz
constexpr OscTicks kOscPerFmSample = 288;  // one chip sample: 72 master clocks
constexpr double kFmSampleRateHz = double(kOscHz) / double(kOscPerFmSample);  // ~49,716 Hz

// VGA mode 0x13 vertical refresh: 25.175 MHz / (800 x 449) = 70.086 Hz. One retrace
// every kRetraceNum / kRetraceDen oscillator periods, kept exact as a fraction.
constexpr OscTicks kRetraceNum = kOscHz * 800 * 449;
constexpr OscTicks kRetraceDen = 25'175'000;
constexpr double kRetraceHz = double(kOscHz) * double(kRetraceDen) / double(kRetraceNum);

constexpr OscTicks osc_from_seconds(double seconds) {
    return OscTicks(seconds * double(kOscHz) + 0.5);
}
constexpr OscTicks osc_from_ms(double ms) {
    return OscTicks(ms * double(kOscHz) / 1000.0 + 0.5);
}
constexpr OscTicks osc_from_us(double us) {
    return OscTicks(us * double(kOscHz) / 1e6 + 0.5);
}
constexpr double seconds_from_osc(OscTicks t) {
    return double(t) / double(kOscHz);
}

// Time of retrace n (n = 1 is the first retrace after power-on). The product needs more
// than 64 bits after about seven hours of virtual time.
constexpr OscTicks retrace_time(int64_t n) {
    return OscTicks(__int128(n) * kRetraceNum / kRetraceDen);
}

}  // namespace platform
