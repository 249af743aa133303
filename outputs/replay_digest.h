// A replay digest: one hash of every frame presented (its time, mode, picture and
// palette) and one of every audio sample, with their counts. Two runs that show and
// sound exactly the same have the same digest; any change to a pixel, a colour, a
// retrace time or a sample changes it.
//
//     platform::ReplayDigest digest;
//     machine.outputs().add(static_cast<platform::FrameSink*>(&digest));
//     machine.outputs().add(static_cast<platform::AudioSink*>(&digest));
//     platform::run_program(machine, entry);
//     std::puts(digest.text().c_str());   // "frames 4815 video 1f... samples 3415000 audio 9c..."
//
// Samples are hashed as one stream, so how the chip splits them into chunks does not
// matter; the picture hashed is the one a person sees (the 320 x 200 pixels in mode
// 0x13, the 80 x 25 characters otherwise).
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

// A 64-bit running hash over bytes, eight at a time.
class StreamHash {
  public:
    void add(const void* data, size_t n);
    void add_u64(uint64_t v);
    uint64_t value() const;

  private:
    void mix(uint64_t word);
    uint64_t h_ = 0x6A09E667F3BCC909ull;
    uint64_t pending_ = 0;  // bytes not yet forming a whole word
    unsigned pending_n_ = 0;
    uint64_t length_ = 0;
};

struct DigestValue {
    uint64_t frames = 0, video = 0;
    uint64_t samples = 0, audio = 0;
    bool operator==(const DigestValue&) const = default;
};

class ReplayDigest : public FrameSink, public AudioSink {
  public:
    void on_start(Machine& machine) override;  // each run starts a new digest
    void on_frame(const Frame& frame) override;
    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;

    DigestValue value() const;
    // "frames N video HEX samples N audio HEX".
    std::string text() const;
    static std::string text(const DigestValue& v);

  private:
    uint64_t frames_ = 0, samples_ = 0;
    StreamHash video_, audio_;
};

}  // namespace platform
