// A seek: from the request to the first frame at the new moment. The window does this on
// every seek: a fresh machine runs the demo ending invisibly from power-on up to the
// moment, and the first retrace at or after it reaches the outputs.
//
//   ./build/release/bench/seek_bench
//
// BM_Seek/T: one moment (T virtual seconds). BM_SeekSpread: every 5 s from 0 to 65 s in
// each iteration; "median_ms" is the median over those moments, "max_ms" the slowest.
// Target: a median under 300 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/machine.h"
#include "platform/span_gate.h"

namespace {

using Clock = std::chrono::steady_clock;

int fresh_ending() {
    program_reset();
    return veskaend_main();
}

// Notes when the first frame arrives and ends the run there.
struct FirstFrame : platform::Presenter {
    platform::Machine& m;
    Clock::time_point at{};
    bool seen = false;
    explicit FirstFrame(platform::Machine& machine) : m(machine) {}
    void on_frame(const platform::Frame&) override {
        if (seen) return;
        seen = true;
        at = Clock::now();
        m.request_exit(0);
    }
};

// Seconds from the request to the first frame at `t`.
double seek(const platform::MachineConfig& config, platform::OscTicks t) {
    const Clock::time_point request = Clock::now();
    platform::Machine m(config);
    platform::SpanGate gate(m);
    gate.set_span(t, 0);
    FirstFrame first(m);
    gate.add(&first);
    platform::run_program(m, &fresh_ending);
    return first.seen ? std::chrono::duration<double>(first.at - request).count() : -1;
}

const benchsupport::DemoDrive& drive() {
    static const benchsupport::DemoDrive d;
    return d;
}

void BM_Seek(benchmark::State& state) {
    const platform::MachineConfig config = drive().config();
    const platform::OscTicks t = platform::osc_from_seconds(double(state.range(0)));
    for (auto _ : state) {
        const double s = seek(config, t);
        if (s < 0) state.SkipWithError("no frame at that moment");
        state.SetIterationTime(std::max(s, 0.0));
    }
}
BENCHMARK(BM_Seek)->DenseRange(0, 65, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeekSpread(benchmark::State& state) {
    const platform::MachineConfig config = drive().config();
    std::vector<double> all;
    for (auto _ : state) {
        for (int s = 0; s <= 65; s += 5) all.push_back(seek(config, platform::osc_from_seconds(s)));
    }
    std::sort(all.begin(), all.end());
    state.counters["median_ms"] = all.empty() ? 0 : 1000 * all[all.size() / 2];
    state.counters["max_ms"] = all.empty() ? 0 : 1000 * all.back();
}
BENCHMARK(BM_SeekSpread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
