// The queue between the program thread and the audio device's callback: interleaved
// 16-bit frames at the device's rate. Not locked itself; the device holds its lock
// around every call.
//
// The callback takes what it needs with pop(). Sound starts once `start_frames` frames
// are queued (again after an underrun), so playback begins with a cushion; a shortfall
// is filled with silence and counted as an underrun. The program thread pushes resampled
// sound and trims the queue when it grows past the latency it should have (after a
// resync of the pacer, for example), dropping the oldest frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::host {

class AudioQueue {
  public:
    explicit AudioQueue(int channels = 1, size_t start_frames = 0)
        : channels_(channels), start_frames_(start_frames) {}
    int channels() const { return channels_; }
    size_t frames() const { return size_ / size_t(channels_); }
    void push(const int16_t* samples, size_t frames);
    // Fills `frames` frames of out; returns how many came from the queue.
    size_t pop(int16_t* out, size_t frames);
    // Drops the oldest frames beyond `max_frames`; returns how many were dropped.
    size_t trim(size_t max_frames);
    // A jump to other sound (a seek): the first `frames` frames still queued fade out to
    // silence and the rest is dropped, so what plays next starts from silence without a
    // click; the next `frames` frames pushed fade in. Sound restarts with a new cushion.
    void cut(size_t frames);
    // After the end of the sound, shortfalls are no longer underruns.
    void set_finished() { finished_ = true; }
    uint64_t underruns() const { return underruns_; }
    uint64_t dropped_frames() const { return dropped_; }

  private:
    void discard(size_t samples);
    int channels_;
    size_t start_frames_;
    bool playing_ = false;
    std::vector<int16_t> ring_;
    size_t head_ = 0, size_ = 0;
    bool finished_ = false;
    size_t fade_in_ = 0, fade_in_done_ = 0;  // frames of the fade-in, and of it pushed
    uint64_t underruns_ = 0, dropped_ = 0;
};

}  // namespace platform::host
