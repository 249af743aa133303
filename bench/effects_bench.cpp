// The screen transitions: host time per shown frame as a multiple of one whole-screen
// copy (movew(mcga1, mcga, 32000), the show itself), and virtual time per frame on the
// default machine profile.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>

#include "app/veskaend.h"
#include "display/effects.h"
#include "display/effects_internal.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace {

// One booted default machine per benchmark. `pc` is declared before `scope` so that the scope
// binds to a machine that already exists. The constructor allocates the work and back buffers,
// prepares the row tables and fills the back buffer with a test pattern.
struct Scene {
    std::unique_ptr<platform::Machine> pc = run::boot({});
    platform::MachineScope scope{*pc};
    Scene() {
        init();
        mcga1 = static_cast<uint8_t*>(farmalloc(64000));
        mcga2 = static_cast<uint8_t*>(farmalloc(64000));
        Init_Screen_Effect();
        // Shade from the position: i = 320 gives 7, and each row steps from 7 * y by at most 6;
        // larger values wrap, so i = 63999 gives 1399, stored as 119.
        for (int i = 0; i < 64000; i++) mcga2[i] = uint8_t(i * 7 / 320);
    }
};

// CPU time of this thread: other work on a shared machine does not count.
double cpu_seconds() {
    timespec t{};
    // Thread CPU time, not wall time, so waiting or other threads add nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds per whole-screen copy on this host, measured once.
double copy_seconds() {
    // The static lambda runs on the first call only, on its own Scene, and averages 2000 copies.
    static const double s = [] {
        Scene scene;
        constexpr int kCopies = 2000;
        const double t0 = cpu_seconds();
        for (int i = 0; i < kCopies; i++) movew(mcga1, mcga, 32000);
        return (cpu_seconds() - t0) / kCopies;
    }();
    return s;
}

void BM_WholeScreenCopy(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) movew(mcga1, mcga, 32000);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeScreenCopy)->Unit(benchmark::kMicrosecond);

// The effect is a template argument because each effect needs a no-argument function.
template <void (*Effect)()>
void BM_Effect(benchmark::State& state) {
    Scene scene;
    const double copy_s = copy_seconds();
    // The effects' shown-frame counter, read before and after the loop; the difference counts
    // every frame the effect showed.
    const uint32_t shown0 = effects_frames_shown();
    const platform::OscTicks t0 = scene.pc->now();
    double host_s = 0;
    for (auto _ : state) {
        const double a = cpu_seconds();
        Effect();
        host_s += cpu_seconds() - a;
    }
    const double frames = double(effects_frames_shown() - shown0);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Host seconds per shown frame over seconds per copy: 0.6 ms a frame against a 0.2 ms copy
    // gives 3.0.
    state.counters["cost_vs_copy"] = host_s / frames / copy_s;
    state.counters["virtual_ms_per_frame"] =
        platform::seconds_from_osc(scene.pc->now() - t0) * 1000.0 / frames;
}

// Fixes the effect's argument so that it fits the no-argument template parameter.
void scale_open() {
    Scale_Screen(0);
}
void scale_close() {
    Scale_Screen(1);
}
void mosaic() {
    Mozaik_Screen(0);
}
void scroll_up() {
    Scroll_Screen(0);
}
void scroll_down() {
    Scroll_Screen(1);
}
void scroll_left() {
    Scroll_Screen(2);
}

BENCHMARK(BM_Effect<scale_open>)->Name("Scale_Screen(0)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<scale_close>)->Name("Scale_Screen(1)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<Line_Overlap>)->Name("Line_Overlap")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<Line_Overlap2>)->Name("Line_Overlap2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<mosaic>)->Name("Mozaik_Screen(0)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<scroll_up>)->Name("Scroll_Screen(0)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<scroll_down>)->Name("Scroll_Screen(1)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<scroll_left>)->Name("Scroll_Screen(2)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effect<Wave>)->Name("Wave")->Unit(benchmark::kMillisecond);

}  // namespace
