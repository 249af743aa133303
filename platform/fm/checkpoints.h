// The FM chip's whole state at regular sample numbers, kept across the runs of one
// session so that a run seen from a later moment need not compute the sound before it.
//
// A run that computes its sound leaves a checkpoint about every virtual second. A run
// that nobody hears before some moment (a seek) keeps the chip silent up to there
// (Ym3812::skip: timers and status exact, no samples) and logs its register writes; at
// the moment it takes the latest checkpoint whose writes up to it are the same as its
// own (a hash of every write with its sample number since power-on), and computes only
// the sound from that checkpoint on. The chip's state is a function of its writes and
// their sample numbers alone, so a checkpoint left by any earlier run (another start
// moment, a changed game folder) serves exactly when its hash matches, and is passed
// over otherwise.
//
//     platform::FmCheckpoints store;     // one per session (run::Runner keeps one)
//     m.fm().set_checkpoints(&store);    // before the run starts
//
// Thread-safe: build() may fill the store on another thread while runs use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fm/ym3812.h"

namespace platform {

// A register write as the chip takes it: before the sample with this number.
struct FmLoggedWrite {
    uint64_t sample;
    uint8_t reg;
    uint8_t value;
};

// The running hash of a chip's writes since power-on.
constexpr uint64_t kFmWriteHashSeed = 0x6A09E667F3BCC909ull;
inline uint64_t fm_write_hash(uint64_t h, const FmLoggedWrite& w) {
    h ^= (w.sample << 16) | (uint64_t(w.reg) << 8) | w.value;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

class FmCheckpoints {
  public:
    // Samples between checkpoints: about one virtual second.
    static constexpr uint64_t kInterval = 49716;

    // Keeps the chip's state before sample `sample` (every write numbered up to `sample`
    // taken), `hash` being the hash of those writes; replaces another state kept there.
    void put(uint64_t sample, uint64_t hash, const Ym3812& chip);
    bool has(uint64_t sample, uint64_t hash) const;
    // The latest checkpoint at or before sample `at_most` whose hash is that of the
    // writes in `log` (every write since power-on, in order) numbered up to it: its
    // chip, its sample number and the index of the first write of `log` after it. False
    // when none matches.
    bool find(const std::vector<FmLoggedWrite>& log, uint64_t at_most, Ym3812& chip,
              uint64_t& sample, size_t& next_write) const;
    // Computes the checkpoints of a chip given these writes from power-on up to sample
    // `end` (what a silent run logged). Returns early when `cancel` becomes true.
    void build(const std::vector<FmLoggedWrite>& log, uint64_t end,
               const std::atomic<bool>* cancel = nullptr);
    size_t size() const;

  private:
    struct Entry {
        uint64_t hash;
        Ym3812 chip;
    };
    mutable std::mutex mutex_;
    std::map<uint64_t, Entry> entries_;
};

}  // namespace platform
