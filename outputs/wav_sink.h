// A WAV file of the FM chip's sound: 16-bit mono PCM at the chip's rate (49,716 Hz).
//
//   offset  size  field
//   0       4     "RIFF"
//   4       4     file size - 8
//   8       4     "WAVE"
//   12      4     "fmt "
//   16      4     16 (size of the format chunk)
//   20      2     1 (PCM)
//   22      2     1 (mono)
//   24      4     sample rate
//   28      4     bytes per second (rate * 2)
//   32      2     bytes per frame (2)
//   34      2     bits per sample (16)
//   36      4     "data"
//   40      4     size of the samples in bytes
//   44      ...   samples, signed 16-bit little-endian
//
// As an audio sink it takes the samples the machine renders and completes the file when
// the program ends. It also serves tools that render without a machine:
//
//     platform::WavSink wav("out.wav");
//     if (!wav.ok()) fail(wav.error());
//     wav.write(samples, n);
//     if (!wav.finish()) fail(wav.error());
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/output_file.h"
#include "platform/machine.h"

namespace platform {

class WavSink : public AudioSink {
  public:
    static constexpr uint32_t kDefaultRateHz = uint32_t(kFmSampleRateHz + 0.5);  // 49,716
    static constexpr size_t kHeaderBytes = 44;

    explicit WavSink(const std::string& path, uint32_t rate_hz = kDefaultRateHz);
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    // False once the file could not be created or written; error() says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    void write(const int16_t* samples, size_t count);
    // Fills in the sizes and puts the file in place, whole (again: nothing). False on a
    // write error: the old file is then as it was. A sink destroyed unfinished leaves it
    // as it was too.
    bool finish();
    uint64_t samples_written() const { return samples_; }

    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;
    void on_end(OscTicks end_time) override;

  private:
    std::string path_;
    uint32_t rate_hz_;
    files::OutputFile file_;
    bool finished_ = false;
    uint64_t samples_ = 0;
    std::string error_;
};

// The 44-byte header for `samples` samples at `rate_hz`.
void wav_header(uint8_t out[WavSink::kHeaderBytes], uint32_t rate_hz, uint64_t samples);

}  // namespace platform
