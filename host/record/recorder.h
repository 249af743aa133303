// The recorder: the pictures the adapter shows and the chip's sound, written into one
// file as the machine runs (as fast as the host computes, in virtual time).
//
//   file     pictures                                  sound
//   .mkv     320 x 200, the exact palette colours       FLAC, 16-bit mono at the chip's
//            (bgr0), lossless H.264 (4:4:4 RGB)        49,716 Hz: lossless
//   .mp4     H.264 (yuv420p), 1440 x 1080 in the        AAC at 48 kHz (resampled)
//            CRT's 4:3, nearest-neighbour scaling
//   .gif     640 x 400 (each pixel 2 x 2), the exact    none
//            palette, looping
//   .webp    640 x 400 (each pixel 2 x 2), lossless,    none
//            looping
//
// Only pictures that differ from the one before are written, each with its own time
// (variable frame rate): a picture held for ten seconds costs one frame. .mkv and .mp4
// stamp pictures in retraces (359200 / 25175000 s, the exact refresh period of mode
// 0x13); .gif and .webp in 20 ms steps (the shortest delay that viewers honour), keeping
// the newest picture of each step. The sound is placed by the virtual time that comes
// with every block of samples (silence fills any gap, and at least up to the pictures).
//
// The file is written under a temporary name beside the target and renamed when it is
// complete; a failed recording (full disk, unwritable folder) leaves nothing behind.
//
//     std::string error;
//     auto rec = platform::host::Recorder::open({"ending.mkv"}, error);
//     machine.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
//     machine.outputs().add(static_cast<platform::AudioSink*>(rec.get()));  // on_end writes it
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform::host {

enum class RecordKind { lossless, shareable, gif, webp };

// .mkv, .mp4, .gif, .webp (case-insensitive). False for any other name.
bool record_kind_from_path(const std::string& path, RecordKind& kind);

// "recording NAME  12.3 s / 90.0 s  14%  about 5 s left" (expected_s > 0; the estimate
// when left_s >= 0) or "recording NAME  12.3 s".
std::string progress_line(const std::string& name, double done_s, double expected_s,
                          double left_s = -1);

struct RecordOptions {
    std::string path;
    double expected_s = 0;  // expected virtual length for the progress line; 0: unknown
    bool progress = true;   // a progress line on stderr, when stderr is a terminal
    // Only this stretch of virtual time (to_s = 0: to the end). The file starts at the
    // first retrace at or after from_s, showing the picture of that moment.
    double from_s = 0, to_s = 0;
    // Called once when the recording reached to_s and is complete (the run may end).
    std::function<void()> on_complete;
    // Benchmarks only: the .mkv video encoder ("libx264rgb" or "ffv1") and extra encoder
    // options ("key=value;key=value"); empty: the defaults.
    std::string codec, codec_options;
};

class Recorder : public FrameSink, public AudioSink {
  public:
    static std::unique_ptr<Recorder> open(const RecordOptions& options, std::string& error);
    ~Recorder() override;
    // A run seen from a later moment (Outputs::set_start) starts the file there.
    void on_start(Machine& machine) override;
    void on_frame(const Frame& frame) override;
    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;
    void on_end(OscTicks end_time) override;

    // False after a write or encode error: nothing more is written, the temporary file
    // is removed, and error() names the file and the reason.
    bool ok() const;
    const std::string& error() const;
    bool complete() const;                 // the file is in place under its name
    int64_t frames_written() const;        // pictures handed to the encoder
    int64_t chip_samples_written() const;  // including filled-in silence

    struct Impl;

  private:
    explicit Recorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::host
