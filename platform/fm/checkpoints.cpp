/*
 * Keeps chip states by sample number under one mutex. build replays a silent run's logged writes
 * into a fresh chip and stores a checkpoint at each multiple of kInterval up to `end`. find walks
 * a run's own log in step with the stored entries and picks the latest one whose hash matches.
 */
#include "platform/fm/checkpoints.h"

#include <algorithm>

namespace platform {

void FmCheckpoints::put(uint64_t sample, uint64_t hash, const Ym3812& chip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(sample);
    if (it == entries_.end())
        entries_.emplace(sample, Entry{hash, chip});
    else if (it->second.hash != hash)
        it->second = Entry{hash, chip};
}

bool FmCheckpoints::has(uint64_t sample, uint64_t hash) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(sample);
    return it != entries_.end() && it->second.hash == hash;
}

bool FmCheckpoints::find(const std::vector<FmLoggedWrite>& log, uint64_t at_most, Ym3812& chip,
                         uint64_t& sample, size_t& next_write) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t h = kFmWriteHashSeed;
    size_t i = 0;
    const Entry* best = nullptr;
    // Entries are sorted by sample, so `h` grows along with them and the last match kept is the
    // latest one.
    for (auto it = entries_.begin(); it != entries_.end() && it->first <= at_most; ++it) {
        while (i < log.size() && log[i].sample <= it->first) h = fm_write_hash(h, log[i++]);
        if (h != it->second.hash) continue;
        best = &it->second;
        sample = it->first;
        next_write = i;
    }
    if (best) chip = best->chip;
    return best != nullptr;
}

void FmCheckpoints::build(const std::vector<FmLoggedWrite>& log, uint64_t end,
                          const std::atomic<bool>* cancel) {
    Ym3812 chip;
    std::vector<int16_t> scratch(4096);
    uint64_t at = 0, h = kFmWriteHashSeed;
    auto run_to = [&](uint64_t target) {
        while (at < target) {
            const size_t n = size_t(std::min<uint64_t>(scratch.size(), target - at));
            chip.generate(scratch.data(), n);
            at += n;
        }
    };
    size_t i = 0;
    // No checkpoint is kept at sample 0. An `end` below kInterval stores nothing.
    for (uint64_t s = kInterval; s <= end; s += kInterval) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return;
        // A write at sample s is taken before checkpoint s. run_to renders only the samples before
        // each write.
        for (; i < log.size() && log[i].sample <= s; i++) {
            run_to(log[i].sample);
            chip.write(log[i].reg, log[i].value);
            h = fm_write_hash(h, log[i]);
        }
        run_to(s);
        put(s, h, chip);
    }
}

size_t FmCheckpoints::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace platform
