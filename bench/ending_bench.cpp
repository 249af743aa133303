// The whole demo ending, headless, as the game launches it: every frame handed to a
// sink and every sample of the FM chip rendered, with nothing written anywhere.
//
//   ./build/release/bench/ending_bench
//
// Reports the ending's virtual length ("virtual_s"), the ratio of virtual time to wall
// time ("x_realtime") and the process's peak resident memory ("peak_MiB").
// Targets: at least 60x faster than real time; under 32 MiB at the peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/machine.h"
#include "run/boot.h"
#include "run/runner.h"

namespace {

// Takes every frame and sample and keeps nothing but counts.
struct Sink : platform::FrameSink, platform::AudioSink {
    uint64_t frames = 0, samples = 0;
    void on_frame(const platform::Frame&) override { frames++; }
    void on_audio(const int16_t*, size_t count, platform::OscTicks) override { samples += count; }
};

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_DemoEnding(benchmark::State& state) {
    const benchsupport::DemoDrive drive;
    const platform::MachineConfig config = drive.config();
    double virtual_s = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        const auto pc = run::boot(config);
        platform::Machine& m = *pc;
        Sink sink;
        m.outputs().add(static_cast<platform::FrameSink*>(&sink));
        m.outputs().add(static_cast<platform::AudioSink*>(&sink));
        if (platform::run_program(m, &veskaend_main) != 0) state.SkipWithError("the run failed");
        virtual_s = platform::seconds_from_osc(m.now());
        samples = sink.samples;
    }
    // Virtual seconds of all runs over their wall time.
    state.counters["x_realtime"] =
        benchmark::Counter(virtual_s * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["virtual_s"] = virtual_s;
    state.counters["samples"] = double(samples);
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_DemoEnding)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// CPU seconds of a whole headless run whose frames a sink takes and whose sound no one
// hears (a video without sound, a contact sheet, a scene search).
double unheard_run(const platform::MachineConfig& config) {
    Sink sink;
    run::RunOptions o;
    o.machine = config;
    o.machine.echo_console = false;
    o.frame_sinks = {&sink};
    run::Runner runner;
    const double t0 = cpu_now();
    runner.run(o, &veskaend_main);
    return cpu_now() - t0;
}

// The same run with and without the FM card: "ratio" is the cost of the card's silent
// chip relative to no card at all (median of the iterations). Target: at most 1.5.
void BM_DemoEndingUnheard(benchmark::State& state) {
    const benchsupport::DemoDrive drive;
    platform::MachineConfig with_card = drive.config(), no_card = with_card;
    no_card.fm_card = false;
    std::vector<double> card, none;
    for (auto _ : state) {
        card.push_back(unheard_run(with_card));
        none.push_back(unheard_run(no_card));
    }
    std::sort(card.begin(), card.end());
    std::sort(none.begin(), none.end());
    const double c = card[card.size() / 2], n = none[none.size() / 2];
    state.counters["card_ms"] = 1000 * c;
    state.counters["no_card_ms"] = 1000 * n;
    state.counters["ratio"] = c / n;
}
BENCHMARK(BM_DemoEndingUnheard)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
