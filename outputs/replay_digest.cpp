/*
 * Hashes what a run shows and sounds. StreamHash packs bytes into little-endian 64-bit words and
 * mixes each whole word, keeping leftover bytes in pending_ until the next add, so its result
 * depends only on the byte sequence and not on how it was split into calls. ReplayDigest keeps one
 * StreamHash for frames and one for audio, plus their counts.
 */
#include "outputs/replay_digest.h"

#include <cinttypes>
#include <cstdio>

namespace platform {

void StreamHash::mix(uint64_t word) {
    // The high bits are folded down after the multiply so that they also reach the low bits.
    h_ = (h_ ^ word) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
}

void StreamHash::add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += n;
    // This first completes a word left partly filled by the previous call: after add of 3 bytes
    // pending_n_ is 3, and a following add of 6 bytes fills and mixes that word with 5 of them and
    // leaves 1 pending.
    while (n && pending_n_) {
        pending_ |= uint64_t(*p++) << (8 * pending_n_);
        n--;
        if (++pending_n_ == 8) {
            mix(pending_);
            pending_ = 0;
            pending_n_ = 0;
        }
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w = 0;
        for (int k = 7; k >= 0; k--) w = (w << 8) | p[k];  // little-endian on any host
        mix(w);
    }
    for (; n; n--) pending_ |= uint64_t(*p++) << (8 * pending_n_++);
}

void StreamHash::add_u64(uint64_t v) {
    uint8_t b[8];
    for (int k = 0; k < 8; k++) b[k] = uint8_t(v >> (8 * k));
    add(b, 8);
}

uint64_t StreamHash::value() const {
    // The copy finishes the hash, so value() can be read mid-run while adding goes on.
    StreamHash h = *this;
    // The pending count goes in the top byte, which at most 7 pending bytes never reach.
    h.mix(h.pending_ ^ (uint64_t(h.pending_n_) << 56));
    h.mix(h.length_);
    return h.h_ ^ (h.h_ >> 31);
}

void ReplayDigest::on_start(Machine&) {
    frames_ = samples_ = 0;
    video_ = {};
    audio_ = {};
}

void ReplayDigest::on_frame(const Frame& f) {
    frames_++;
    // Time, then mode, then the picture the mode shows, then the 768-byte palette.
    video_.add_u64(uint64_t(f.time));
    video_.add(&f.mode, 1);
    if (f.mode == 0x13)
        video_.add(f.pixels, 64000);
    else
        video_.add(f.text, 80 * 25);
    video_.add(f.dac, 768);
}

void ReplayDigest::on_audio(const int16_t* samples, size_t count, OscTicks) {
    samples_ += count;
    uint8_t bytes[2 * 1024];
    while (count) {
        // Samples are turned into little-endian bytes in chunks of 1024, so the hash is the same
        // on any host.
        const size_t n = count < 1024 ? count : 1024;
        for (size_t i = 0; i < n; i++) {
            bytes[2 * i] = uint8_t(samples[i] & 0xFF);
            bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
        audio_.add(bytes, 2 * n);
        samples += n;
        count -= n;
    }
}

DigestValue ReplayDigest::value() const {
    return {frames_, video_.value(), samples_, audio_.value()};
}

std::string ReplayDigest::text() const {
    return text(value());
}

std::string ReplayDigest::text(const DigestValue& v) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "frames %" PRIu64 " video %016" PRIx64 " samples %" PRIu64 " audio %016" PRIx64,
                  v.frames, v.video, v.samples, v.audio);
    return buf;
}

}  // namespace platform
