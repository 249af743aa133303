// What a fresh run costs before the program's first instruction: power-on of a new
// machine (port map, screen memory, palette, FM card), every program module put back to
// its start state, and the run's end (exit hooks, files, outputs). Also the pieces alone,
// and a short loader run as the fuzz targets make one per input.
#include <benchmark/benchmark.h>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "gfx/loadsfbk.h"
#include "platform/machine.h"
#include "run/boot.h"
#include "platform/pc.h"
#include "run/runner.h"

namespace {

int empty_program() {
    return 0;
}

// The whole fresh run around a program that does nothing.
void BM_FreshRun(benchmark::State& state) {
    run::RunOptions o;
    o.machine.echo_console = false;
    o.machine.fm_card = state.range(0) != 0;
    run::Runner runner;
    for (auto _ : state) benchmark::DoNotOptimize(runner.run(o, &empty_program));
    state.SetLabel(o.machine.fm_card ? "with FM card" : "no FM card");
}
BENCHMARK(BM_FreshRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MachinePowerOn(benchmark::State& state) {
    platform::MachineConfig config;
    config.fm_card = state.range(0) != 0;
    for (auto _ : state) {
        platform::Machine m(config);
        benchmark::DoNotOptimize(m.vga().vram());
    }
}
BENCHMARK(BM_MachinePowerOn)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ProgramReset(benchmark::State& state) {
    const auto pc = run::boot({});
    platform::MachineScope scope(*pc);
    for (auto _ : state) platform::reset_program_state();
}
BENCHMARK(BM_ProgramReset)->Unit(benchmark::kMicrosecond);

// One picture loaded into a frame buffer (END1.FBK of the demo drive), as a fuzz target's
// run does per input: the virtual time the load takes is emulated too.
int load_picture() {
    uint8_t* buffer = static_cast<uint8_t*>(farmalloc(64000));
    Load_FBK("END1.FBK", buffer);
    farfree(buffer);
    return 0;
}

void BM_LoaderRun(benchmark::State& state) {
    const benchsupport::DemoDrive drive;
    run::RunOptions o;
    o.machine = drive.config();
    o.machine.fm_card = false;
    run::Runner runner;
    platform::OscTicks virtual_time = 0;
    for (auto _ : state) virtual_time = runner.run(o, &load_picture).end_time;
    state.counters["virtual_ms"] = platform::seconds_from_osc(virtual_time) * 1000;
}
BENCHMARK(BM_LoaderRun)->Unit(benchmark::kMicrosecond);

}  // namespace
