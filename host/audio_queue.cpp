/*
 * Keeps samples, not frames, in a ring: head_ is the oldest and size_ their count. push appends,
 * growing and unwrapping the ring; pop and trim take from the head through discard; cut replaces
 * the contents with a faded copy of their start and arms a fade-in for later pushes.
 */
#include "host/audio_queue.h"

#include <algorithm>
#include <cstring>

namespace platform::host {

void AudioQueue::cut(size_t frames) {
    const size_t keep = std::min(frames, this->frames());
    std::vector<int16_t> tail(keep * size_t(channels_));
    for (size_t i = 0; i < tail.size(); i++) tail[i] = ring_[(head_ + i) % ring_.size()];
    head_ = size_ = 0;
    for (size_t f = 0; f < keep; f++)
        for (int c = 0; c < channels_; c++) {
            int16_t& v = tail[f * size_t(channels_) + size_t(c)];
            // Frame f of the kept start is scaled by (keep - f) / (keep + 1): with keep 3 the
            // factors are 3/4, 2/4 and 1/4.
            v = int16_t(int32_t(v) * int32_t(keep - f) / int32_t(keep + 1));
        }
    fade_in_ = frames;
    fade_in_done_ = 0;
    playing_ = false;
    finished_ = false;
    // The fade-out plays at once: it goes in as already faded sound.
    const size_t fade = fade_in_;
    // With the fade-in off, push stores the tail as it is; only pushes after this one fade in.
    fade_in_ = 0;
    push(tail.data(), keep);
    fade_in_ = fade;
    // The fade-out plays without waiting for a cushion; with nothing kept, pop waits for a new
    // one.
    playing_ = keep > 0;
}

void AudioQueue::push(const int16_t* in, size_t frames) {
    std::vector<int16_t> faded;
    const int16_t* samples = in;
    if (fade_in_done_ < fade_in_) {
        faded.assign(in, in + frames * size_t(channels_));
        for (size_t f = 0; f < frames && fade_in_done_ < fade_in_; f++, fade_in_done_++)
            for (int c = 0; c < channels_; c++) {
                int16_t& v = faded[f * size_t(channels_) + size_t(c)];
                // Frame k of the fade-in is scaled by (k + 1) / (fade_in_ + 1): for 3 frames 1/4,
                // 2/4, 3/4, then full level. The count runs on across pushes.
                v = int16_t(int32_t(v) * int32_t(fade_in_done_ + 1) / int32_t(fade_in_ + 1));
            }
        samples = faded.data();
    }
    const size_t n = frames * size_t(channels_);
    if (n == 0) return;
    if (size_ + n > ring_.size()) {
        // Grow to a power of two and unwrap the contents to the front.
        size_t cap = std::max<size_t>(ring_.size(), 4096);
        while (cap < size_ + n) cap *= 2;
        std::vector<int16_t> grown(cap);
        // On an empty ring size_ is 0, so no modulo by a zero size is taken.
        for (size_t i = 0; i < size_; i++) grown[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(grown);
        head_ = 0;
    }
    size_t tail = (head_ + size_) % ring_.size();
    for (size_t i = 0; i < n;) {
        const size_t chunk = std::min(n - i, ring_.size() - tail);
        std::memcpy(&ring_[tail], samples + i, chunk * sizeof(int16_t));
        i += chunk;
        tail = (tail + chunk) % ring_.size();
    }
    size_ += n;
}

size_t AudioQueue::pop(int16_t* out, size_t frames) {
    const size_t want = frames * size_t(channels_);
    // Even with start_frames 0 one queued frame is needed; after set_finished anything queued
    // plays at once.
    if (!playing_ && (finished_ || this->frames() >= std::max<size_t>(start_frames_, 1)))
        playing_ = true;
    if (!playing_) {
        std::memset(out, 0, want * sizeof(int16_t));
        return 0;
    }
    const size_t got = std::min(want, size_);
    for (size_t i = 0; i < got;) {
        const size_t chunk = std::min(got - i, ring_.size() - head_);
        std::memcpy(out + i, &ring_[head_], chunk * sizeof(int16_t));
        i += chunk;
        discard(chunk);
    }
    if (got < want) {
        std::memset(out + got, 0, (want - got) * sizeof(int16_t));
        if (!finished_) {
            underruns_++;
            // The next pop then waits for a full cushion again.
            playing_ = false;
        }
    }
    return got / size_t(channels_);
}

size_t AudioQueue::trim(size_t max_frames) {
    const size_t have = frames();
    if (have <= max_frames) return 0;
    const size_t drop = have - max_frames;
    discard(drop * size_t(channels_));
    dropped_ += drop;
    return drop;
}

void AudioQueue::discard(size_t samples) {
    head_ = (head_ + samples) % ring_.size();
    size_ -= samples;
}

}  // namespace platform::host
