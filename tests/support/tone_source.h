// A stand-in for the FM chip's sound: a sine tone rendered at the chip's rate (one
// sample per 288 oscillator periods) whenever the machine flushes its audio sources,
// handed to the audio sinks exactly as the chip does it.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/machine.h"

namespace testsupport {

class ToneSource {
  public:
    // gate(t): whether the tone sounds at virtual second t (always when empty).
    ToneSource(platform::Machine& m, double freq_hz, double amplitude = 8000,
               std::function<bool(double)> gate = {})
        : m_(m), freq_hz_(freq_hz), amplitude_(amplitude), gate_(std::move(gate)) {
        m.set_audio_flush([this] { render(); });
    }
    uint64_t samples() const { return n_; }
    // Sample n of the tone.
    int16_t sample(uint64_t n) const {
        const double t = double(n) * double(platform::kOscPerFmSample) / double(platform::kOscHz);
        if (gate_ && !gate_(t)) return 0;
        return int16_t(std::lround(amplitude_ * std::sin(2 * M_PI * freq_hz_ * t)));
    }

  private:
    void render() {
        const uint64_t due = uint64_t(m_.now() / platform::kOscPerFmSample);
        if (due <= n_) return;
        buf_.resize(due - n_);
        for (size_t i = 0; i < buf_.size(); i++) buf_[i] = sample(n_ + i);
        n_ = due;
        m_.emit_audio(buf_.data(), buf_.size(), osc_of(due));
    }
    static platform::OscTicks osc_of(uint64_t n) {
        return platform::OscTicks(n) * platform::kOscPerFmSample;
    }
    platform::Machine& m_;
    double freq_hz_, amplitude_;
    std::function<bool(double)> gate_;
    uint64_t n_ = 0;
    std::vector<int16_t> buf_;
};

}  // namespace testsupport
