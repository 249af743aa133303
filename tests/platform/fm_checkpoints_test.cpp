// Time without sound and the chip's checkpoints: a skipped stretch leaves the timers and
// the status as computing it does, and a checkpoint serves exactly the runs whose register
// writes up to it are its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/fm/checkpoints.h"
#include "platform/fm/ym3812.h"

namespace {

using platform::FmCheckpoints;
using platform::FmLoggedWrite;
using platform::Ym3812;

TEST(FmSilence, SkippingKeepsTheTimersAndStatus) {
    struct Case {
        const char* what;
        uint8_t t1, t2, control, mode;  // registers 2, 3, 4 and 8
    };
    const Case cases[] = {
        {"both running", 0x00, 0x00, 0x03, 0x00},
        {"short periods", 0xFF, 0xFE, 0x03, 0x00},
        {"timer 1 masked", 0x80, 0x10, 0x43, 0x00},
        {"timer 2 only", 0x20, 0xC0, 0x02, 0x00},
        {"stopped", 0x20, 0x20, 0x00, 0x00},
        {"composite sine mode", 0xF0, 0x00, 0x01, 0x80},
    };
    const size_t steps[] = {1, 3, 4, 15, 16, 17, 255, 1023, 1024, 4096, 70000, 2, 9};
    std::vector<int16_t> buf(70000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ym3812 heard, silent;
        for (Ym3812* chip : {&heard, &silent}) {
            chip->write(0x08, c.mode);
            chip->write(0x02, c.t1);
            chip->write(0x03, c.t2);
            chip->write(0x04, c.control);
        }
        for (int round = 0; round < 3; round++) {
            for (size_t n : steps) {
                heard.generate(buf.data(), n);
                silent.skip(n);
                ASSERT_EQ(silent.status(), heard.status()) << "after " << n << " samples";
                // Clearing the flags shows the next carry as it comes.
                if (n % 2) {
                    heard.write(0x04, 0x80);
                    silent.write(0x04, 0x80);
                }
            }
            // Restarting reloads the presets at another phase of the counter.
            for (Ym3812* chip : {&heard, &silent}) {
                chip->write(0x04, 0x00);
                chip->write(0x04, c.control);
            }
        }
        EXPECT_EQ(silent.samples_generated(), heard.samples_generated());
    }
}

// A short song: notes keyed on and off on three channels, a register write every few
// hundred samples, over three and a half checkpoint intervals.
std::vector<FmLoggedWrite> song() {
    std::vector<FmLoggedWrite> log;
    const uint8_t voice[][2] = {{0x20, 0x01}, {0x23, 0x02}, {0x40, 0x10}, {0x43, 0x00},
                                {0x60, 0xF4}, {0x63, 0xF3}, {0x80, 0x55}, {0x83, 0x46},
                                {0xC0, 0x06}, {0x21, 0x21}, {0x64, 0xA2}, {0x84, 0x13}};
    for (const auto& rv : voice) log.push_back({0, rv[0], rv[1]});
    uint64_t at = 10;
    for (int i = 0; at < FmCheckpoints::kInterval * 7 / 2; i++, at += 433 + (i % 7) * 101) {
        const uint8_t ch = uint8_t(i % 3);
        log.push_back({at, uint8_t(0xA0 + ch), uint8_t(0x41 + 17 * i)});
        log.push_back({at, uint8_t(0xB0 + ch), uint8_t((i % 2 ? 0x20 : 0) | (i % 8) << 2 | 1)});
    }
    // Writes that some slots take a sample or more late, just before, at and after each
    // checkpoint: the kept state holds what is still on its way.
    const uint8_t late[][2] = {{0xB6, 0x31}, {0xA7, 0x80}, {0xC1, 0x0B}, {0x28, 0x47},
                               {0xE3, 0x02}, {0xBD, 0xC0}, {0x48, 0x3F}, {0x88, 0x27}};
    for (uint64_t k = FmCheckpoints::kInterval; k < at; k += FmCheckpoints::kInterval)
        for (uint64_t d = 0; d < 3; d++)
            for (size_t j = 0; j < std::size(late); j++)
                log.push_back({k - 1 + d, late[j][0], uint8_t(late[j][1] ^ (d * 0x11) ^ j)});
    std::stable_sort(log.begin(), log.end(),
                     [](const FmLoggedWrite& a, const FmLoggedWrite& b) { return a.sample < b.sample; });
    return log;
}

// The samples of a chip given these writes, from sample `from` to `to`, starting from
// `chip` at sample `at` with writes[next..] still to come.
std::vector<int16_t> play(Ym3812 chip, uint64_t at, const std::vector<FmLoggedWrite>& writes,
                          size_t next, uint64_t from, uint64_t to) {
    std::vector<int16_t> out, buf(1);
    auto run_to = [&](uint64_t t) {
        for (; at < t; at++) {
            chip.generate(buf.data(), 1);
            if (at >= from) out.push_back(buf[0]);
        }
    };
    for (; next < writes.size(); next++) {
        run_to(writes[next].sample);
        chip.write(writes[next].reg, writes[next].value);
    }
    run_to(to);
    return out;
}

TEST(FmCheckpoints, ACheckpointServesTheRunsWhoseWritesItHolds) {
    const std::vector<FmLoggedWrite> log = song();
    const uint64_t end = FmCheckpoints::kInterval * 7 / 2 + 5000;
    FmCheckpoints store;
    store.build(log, end);
    ASSERT_EQ(store.size(), 3u);
    const std::vector<int16_t> whole = play(Ym3812(), 0, log, 0, end - 9000, end);

    struct Case {
        const char* what;
        size_t changed;      // the write whose value differs (SIZE_MAX: none)
        uint64_t at_most;    // where the run asks
        uint64_t expected;   // the checkpoint it gets (0: none)
    };
    auto write_after = [&](uint64_t s) {
        size_t i = 0;
        while (log[i].sample <= s) i++;
        return i;
    };
    const uint64_t k = FmCheckpoints::kInterval;
    const Case cases[] = {
        {"the same writes", SIZE_MAX, end, 3 * k},
        {"asked at a checkpoint", SIZE_MAX, 2 * k, 2 * k},
        {"asked just before one", SIZE_MAX, 2 * k - 1, k},
        {"before the first", SIZE_MAX, k - 1, 0},
        {"a write differs after the second", write_after(2 * k), end, 2 * k},
        {"a write at the first differs", write_after(k) - 1, end, 0},
        {"the first write differs", 0, end, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FmLoggedWrite> mine = log;
        if (c.changed != SIZE_MAX) mine[c.changed].value ^= 0x01;
        Ym3812 chip;
        uint64_t at = 0;
        size_t next = 0;
        const bool found = store.find(mine, c.at_most, chip, at, next);
        ASSERT_EQ(found, c.expected != 0);
        if (!found) continue;
        EXPECT_EQ(at, c.expected);
        ASSERT_EQ(next, write_after(at));
        if (c.changed == SIZE_MAX) {
            EXPECT_EQ(play(chip, at, mine, next, end - 9000, end), whole);
        }
    }
}

}  // namespace
