#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/tools/temp_dir.h"
#include "frontend/watch.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `watch` for `seconds`, running `act` between polls; the number of changes seen and
// the longest single call.
struct Polled {
    int changes = 0;
    double longest_s = 0;
};
template <typename Act>
Polled poll(frontend::FolderWatch& watch, double seconds, Act act) {
    Polled p;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int step = 0;
    while (Clock::now() < end) {
        act(step++);
        const auto t0 = Clock::now();
        if (watch.changed()) p.changes++;
        p.longest_s = std::max(p.longest_s, std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return p;
}

// A folder that keeps changing delays the reload without ever holding the caller; files
// the ending does not read change nothing.
TEST(FolderWatchTest, ChangesCountOnceStillAndOnlyForTheEndingsFiles) {
    testsupport::TempDir dir;
    auto put = [&](const std::string& name, int n) {
        std::ofstream(dir / name) << n;
    };
    put("END1.PAL", 0);
    put("notes.txt", 0);
    frontend::FolderWatch watch(dir.path().string(), frontend::ending_files());
    watch.interval_s = 0.05;
    watch.settle_s = 0.3;  // long beside the writes' pace, even on a loaded machine

    const struct {
        const char* name;  // written at every poll for the first half second
        int expected;      // changes seen over the whole poll
    } cases[] = {{"notes.txt", 0}, {"end1.pal", 1}, {"END1.PAL", 1}};
    for (const auto& c : cases) {
        const auto writes_end = Clock::now() + std::chrono::milliseconds(500);
        const Polled p = poll(watch, 1.5, [&](int step) {
            if (Clock::now() < writes_end) put(c.name, step);
        });
        EXPECT_EQ(p.changes, c.expected) << c.name;
        // A look at the folder, never a wait for it to settle (which would take settle_s);
        // the margin is for a loaded machine that stops the test between two clock reads.
        EXPECT_LT(p.longest_s, 0.25) << c.name;
    }
}

}  // namespace
