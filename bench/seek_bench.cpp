// A seek: from the request to the first frame at the new moment. The window does this on
// every seek: the run in progress ends through its exit path, and a fresh run of the demo
// ending goes invisibly from power-on up to the moment, whose first retrace at or after it
// reaches the outputs.
//
//   ./build/release/bench/seek_bench
//
// BM_Seek/T: a seek to T virtual seconds. BM_SeekSpread: in each iteration a seek to every
// 5 s from 0 to 65 s; "median_ms" is the median over those seeks, "max_ms" the slowest.
// Target: a median under 300 ms. BM_SeekSilent/T: the same without an FM card, which shows
// how much of a seek is the chip's synthesis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "run/runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the first frame arrives and ends the run there.
struct FirstFrame : platform::FrameSink {
    run::Runner* runner = nullptr;
    Clock::time_point at{};
    bool seen = false;
    void on_frame(const platform::Frame&) override {
        if (seen) return;
        seen = true;
        at = Clock::now();
        runner->stop();
    }
};

// Seconds from the request to the first frame at `t`: the run shown so far (seen from
// `from`) is asked to end at its first frame, as a key press would, then the new run
// starts.
double seek(run::Runner& runner, const platform::MachineConfig& config, platform::OscTicks t) {
    FirstFrame shown;
    shown.runner = &runner;
    run::RunOptions o;
    o.machine = config;
    o.frame_sinks = {&shown};
    o.start_at = t;
    const Clock::time_point request = Clock::now();
    runner.run(o, &veskaend_main);
    return shown.seen ? std::chrono::duration<double>(shown.at - request).count() : -1;
}

const benchsupport::DemoDrive& drive() {
    static const benchsupport::DemoDrive d;
    return d;
}

void seek_bench(benchmark::State& state, bool fm_card) {
    platform::MachineConfig config = drive().config();
    config.fm_card = fm_card;
    const platform::OscTicks t = platform::osc_from_seconds(double(state.range(0)));
    run::Runner runner;
    for (auto _ : state) {
        const double s = seek(runner, config, t);
        if (s < 0) state.SkipWithError("no frame at that moment");
        state.SetIterationTime(std::max(s, 0.0));
    }
}

void BM_Seek(benchmark::State& state) {
    seek_bench(state, true);
}
BENCHMARK(BM_Seek)->DenseRange(0, 65, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeekSilent(benchmark::State& state) {
    seek_bench(state, false);
}
BENCHMARK(BM_SeekSilent)->Arg(35)->Arg(65)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeekSpread(benchmark::State& state) {
    const platform::MachineConfig config = drive().config();
    run::Runner runner;
    std::vector<double> all;
    for (auto _ : state)
        for (int s = 0; s <= 65; s += 5)
            all.push_back(seek(runner, config, platform::osc_from_seconds(s)));
    std::sort(all.begin(), all.end());
    state.counters["median_ms"] = all.empty() ? 0 : 1000 * all[all.size() / 2];
    state.counters["max_ms"] = all.empty() ? 0 : 1000 * all.back();
}
BENCHMARK(BM_SeekSpread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
