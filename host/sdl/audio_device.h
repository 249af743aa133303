// The host's sound device: plays the FM chip's samples in real time.
//
// The chip's mono samples (about 49,716 Hz) arrive through on_audio on the program
// thread, pass through SDL's resampler to the device's rate and go into an AudioQueue.
// SDL's audio callback, on its own thread, only drains that queue under the device
// lock; no program code runs there. The queue holds about the pacer's lead (~50 ms),
// so the sound keeps playing whatever the display's sync does.
//
//     std::string error;
//     auto audio = platform::host::AudioDevice::open({}, error);   // nullptr + error
//     machine.outputs().add(audio.get());                  // with a RealTimePacer as the clock
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform::host {

struct AudioDeviceOptions {
    std::string driver;          // the host's sound driver by name; empty: the host's choice
    int rate_hz = 48000;         // asked for; the device may choose another
    int buffer_frames = 512;     // the callback's chunk (~10.7 ms at 48 kHz)
    double start_s = 0.025;      // sound starts (and restarts after an underrun) with this queued
    double max_queue_s = 0.20;   // older sound is dropped beyond this
    double drain_limit_s = 1.0;  // on_end waits at most this long for the queue to play
};

struct AudioDeviceStats {
    int rate_hz = 0;
    int channels = 0;
    uint64_t frames_in = 0;   // chip samples received
    uint64_t frames_out = 0;  // device frames queued
    uint64_t underruns = 0;
    uint64_t dropped_frames = 0;
    size_t queued_frames = 0;
};

// The names of the sound drivers this build can use ("pulseaudio", "alsa", "dummy", ...).
std::vector<std::string> audio_drivers();

class AudioDevice : public AudioSink {
  public:
    static std::unique_ptr<AudioDevice> open(const AudioDeviceOptions& options, std::string& error);
    ~AudioDevice() override;
    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;
    void on_end(OscTicks end_time) override;
    AudioDeviceStats stats() const;
    // The sound jumps to another moment (a seek): what is queued fades out within 5 ms,
    // nothing stale stays in the resampler or the queue, and the sound that comes next
    // fades in.
    void restart();
    // Scales the sound that comes from now on: 1 as the chip gives it, 0 silent.
    void set_volume(double gain);

    struct Impl;

  private:
    explicit AudioDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::host
