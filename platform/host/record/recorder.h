// The recorder: every retrace's picture and the chip's sound, written into one video
// file as the machine runs (as fast as the host computes, in virtual time).
//
//   file     video                                   sound
//   .mkv     FFV1, 320 x 200, the exact palette       FLAC, 16-bit mono at the chip's
//            colours (bgr0): lossless                 49,716 Hz: lossless
//   .mp4     H.264 (yuv420p), 1440 x 1080 in the      AAC at 48 kHz (resampled)
//            CRT's 4:3, nearest-neighbour scaling
//
// Frames are stamped with their retrace number in a time base of 359200 / 25175000 s,
// the exact refresh period of mode 0x13, so retrace n starts at exactly its virtual
// time; the sound is placed by the virtual time that comes with every block of samples
// (silence fills any gap, and at least up to the pictures, so a run without sound still
// has a sound track of the right length). Pictures and sound stay in step to the
// sample over the whole run.
//
//     std::string error;
//     auto rec = platform::host::Recorder::open({"ending.mkv"}, error);
//     machine.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
//     machine.outputs().add(static_cast<platform::AudioSink*>(rec.get()));  // on_end writes it
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform::host {

enum class RecordKind { lossless, shareable };

// .mkv: lossless, .mp4: shareable (case-insensitive). False for any other name.
bool record_kind_from_path(const std::string& path, RecordKind& kind);

// "recording NAME  12.3 s / 90.0 s  14%" (expected_s > 0) or "recording NAME  12.3 s".
std::string progress_line(const std::string& name, double done_s, double expected_s);

struct RecordOptions {
    std::string path;
    double expected_s = 0;  // expected virtual length for the progress line; 0: unknown
    bool progress = true;   // a progress line on stderr, when stderr is a terminal
};

class Recorder : public FrameSink, public AudioSink {
  public:
    static std::unique_ptr<Recorder> open(const RecordOptions& options, std::string& error);
    ~Recorder() override;
    void on_frame(const Frame& frame) override;
    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;
    void on_end(OscTicks end_time) override;

    // False after a write or encode error (reported once on stderr, then nothing more
    // is written); error() says what happened.
    bool ok() const;
    const std::string& error() const;
    int64_t frames_written() const;
    int64_t frames_reused() const;         // lossless: a picture's packet written again
    int64_t chip_samples_written() const;  // including filled-in silence

    struct Impl;

  private:
    explicit Recorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::host
