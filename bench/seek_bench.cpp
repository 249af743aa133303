// A seek: from the request to the first frame at the new moment. The window does this on
// every seek: the run in progress ends through its exit path, and a fresh run of the demo
// ending goes invisibly from power-on up to the moment (the FM chip silent, keeping only
// its timers), takes the chip's latest checkpoint before it, computes the sound from there
// and shows its first retrace at or after the moment with its sound.
//
//   ./build/release/bench/seek_bench
//
// Times are the seeking thread's CPU time (steady under a shared machine's load).
// BM_Seek/T: a seek to T virtual seconds with the checkpoints a window has once its
// preparation is done. BM_SeekSpread: in each iteration a seek to 14 moments spread over
// the ending (0.9 s, 5.8 s, ... 64.6 s); "median_ms" is the median over those seeks,
// "max_ms" the slowest. Targets: median at most 15 ms, max at most 30 ms.
// BM_SeekNoCheckpoints/T: a runner without checkpoints computes the sound from power-on.
// BM_SeekNoCard/T: the same without an FM card, the cost of the rest of the machine.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/fm/fm.h"
#include "run/runner.h"

namespace {

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Notes when the first frame arrives and ends the run there; hears the sound.
struct FirstFrame : platform::FrameSink, platform::AudioSink {
    run::Runner* runner = nullptr;
    double at = 0;
    bool seen = false;
    void on_frame(const platform::Frame&) override {
        if (seen) return;
        seen = true;
        at = cpu_now();
        runner->stop();
    }
    void on_audio(const int16_t*, size_t, platform::OscTicks) override {}
};

// CPU seconds from the request to the first frame at `t`, its sound included.
double seek(run::Runner& runner, const platform::MachineConfig& config, platform::OscTicks t) {
    FirstFrame shown;
    shown.runner = &runner;
    run::RunOptions o;
    o.machine = config;
    o.frame_sinks = {&shown};
    o.audio_sinks = {&shown};
    o.start_at = t;
    const double request = cpu_now();
    runner.run(o, &veskaend_main);
    return shown.seen ? shown.at - request : -1;
}

const benchsupport::DemoDrive& drive() {
    static const benchsupport::DemoDrive d;
    return d;
}

// What a window's preparation leaves: the run gone through silently, and the chip's
// checkpoints made from its register writes.
void prepare(run::Runner& runner, const platform::MachineConfig& config) {
    run::RunOptions o;
    o.machine = config;
    o.machine.echo_console = false;
    runner.run(o, &veskaend_main);
    const platform::FmCard& fm = runner.machine()->fm();
    runner.checkpoints().build(fm.silent_writes(), fm.samples_rendered());
}

void seek_bench(benchmark::State& state, bool fm_card, bool checkpoints) {
    platform::MachineConfig config = drive().config();
    config.fm_card = fm_card;
    const platform::OscTicks t = platform::osc_from_seconds(double(state.range(0)));
    run::Runner prepared;
    if (checkpoints) prepare(prepared, config);
    for (auto _ : state) {
        run::Runner fresh;
        const double s = seek(checkpoints ? prepared : fresh, config, t);
        if (s < 0) state.SkipWithError("no frame at that moment");
        state.SetIterationTime(std::max(s, 0.0));
    }
}

void BM_Seek(benchmark::State& state) {
    seek_bench(state, true, true);
}
BENCHMARK(BM_Seek)->DenseRange(0, 65, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeekNoCheckpoints(benchmark::State& state) {
    seek_bench(state, true, false);
}
BENCHMARK(BM_SeekNoCheckpoints)
    ->Arg(35)
    ->Arg(65)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SeekNoCard(benchmark::State& state) {
    seek_bench(state, false, false);
}
BENCHMARK(BM_SeekNoCard)->Arg(35)->Arg(65)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SeekSpread(benchmark::State& state) {
    const platform::MachineConfig config = drive().config();
    run::Runner runner;
    prepare(runner, config);
    std::vector<double> all;
    for (auto _ : state)
        for (int i = 0; i < 14; i++)
            all.push_back(seek(runner, config, platform::osc_from_seconds(0.9 + 4.9 * i)));
    std::sort(all.begin(), all.end());
    state.counters["median_ms"] = all.empty() ? 0 : 1000 * all[all.size() / 2];
    state.counters["max_ms"] = all.empty() ? 0 : 1000 * all.back();
}
BENCHMARK(BM_SeekSpread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
