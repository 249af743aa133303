// The outputs tests attach to a machine or a run: a frame sink that calls a function, a
// log of what every retrace showed, and a log of every sample.
//
//     testsupport::FrameLog log;                   // every frame, in short
//     pc().outputs().add(&log);
//     testsupport::FrameTap first([&](const platform::Frame& f) { ... });
//     testsupport::SampleLog sound;                // every sample
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/outputs.h"
#include "tests/support/frame_hash.h"

namespace testsupport {

// Calls a function for every frame.
class FrameTap : public platform::FrameSink {
  public:
    explicit FrameTap(std::function<void(const platform::Frame&)> fn) : fn_(std::move(fn)) {}
    void on_frame(const platform::Frame& f) override { fn_(f); }

  private:
    std::function<void(const platform::Frame&)> fn_;
};

// What a retrace showed, in short.
struct ShownFrame {
    platform::OscTicks time;
    int64_t index;
    uint8_t mode;
    uint64_t pixels;  // fnv1a of screen memory; 0 in text mode
    uint64_t look;    // fnv1a of screen memory, then the palette
    uint64_t frame;   // frame_hash(): mode, picture, palette
    bool black;       // every palette entry (0, 0, 0)
    bool white;       // every palette entry (63, 63, 63)
};

inline ShownFrame shown(const platform::Frame& f) {
    ShownFrame s{f.time, f.index, f.mode, 0, 0, frame_hash(f), true, true};
    if (f.mode == 0x13) s.pixels = fnv1a(f.pixels, 64000);
    s.look = fnv1a(f.dac, 768, s.pixels);
    for (int k = 0; k < 768; k++) {
        s.black = s.black && f.dac[k] == 0;
        s.white = s.white && f.dac[k] == 63;
    }
    return s;
}

// Every frame, in short (only those in mode 0x13 with graphics_only).
class FrameLog : public platform::FrameSink {
  public:
    explicit FrameLog(bool graphics_only = false) : graphics_only_(graphics_only) {}
    void on_frame(const platform::Frame& f) override {
        if (!graphics_only_ || f.mode == 0x13) frames.push_back(shown(f));
    }
    std::vector<ShownFrame> frames;

  private:
    bool graphics_only_;
};

// Every sample it is given, the end time of the last block and of the run.
class SampleLog : public platform::AudioSink {
  public:
    void on_audio(const int16_t* s, size_t n, platform::OscTicks end_time) override {
        samples.insert(samples.end(), s, s + n);
        last_end_time = end_time;
    }
    void on_end(platform::OscTicks end_time) override { ended_at = end_time; }
    std::vector<int16_t> samples;
    platform::OscTicks last_end_time = -1, ended_at = -1;
};

}  // namespace testsupport
