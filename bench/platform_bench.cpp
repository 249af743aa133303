// The platform's hot paths: the frame copy (movew against memcpy), one emulated port
// access, and one advance of virtual time with nothing due.
//
//   ./build/release/bench/platform_bench
//
// Targets: movew of 64,000 bytes at >= 0.9 of memcpy's bytes per second; a port access
// and an idle advance under 20 ns each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/cfx4_lib.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

// A machine with no watchdog, current for the benchmark's life.
struct Bench {
    platform::Machine m{[] {
        platform::MachineConfig c;
        c.echo_console = false;
        return c;
    }()};
    platform::MachineScope scope{m};
};

void BM_memcpy_64000(benchmark::State& state) {
    std::vector<uint8_t> src(64000, 1), dst(64000);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_memcpy_64000);

// The restore copy: back buffer into work buffer, with its virtual-time charge.
void BM_movew_64000(benchmark::State& state) {
    Bench b;
    std::vector<uint8_t> src(64000, 1), dst(64000);
    for (auto _ : state) {
        movew(src.data(), dst.data(), 32000);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_movew_64000);

// The show copy: work buffer onto screen memory.
void BM_movew_64000_to_screen(benchmark::State& state) {
    Bench b;
    std::vector<uint8_t> src(64000, 1);
    for (auto _ : state) {
        movew(src.data(), screen_memory(), 32000);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_movew_64000_to_screen);

// A DAC data write, as the fades make 76,800 of them.
void BM_port_write_dac(benchmark::State& state) {
    Bench b;
    outportb(0x3C8, 0);
    uint8_t v = 0;
    for (auto _ : state) outportb(0x3C9, v++ & 63);
}
BENCHMARK(BM_port_write_dac);

void BM_port_read_unmapped(benchmark::State& state) {
    Bench b;
    for (auto _ : state) benchmark::DoNotOptimize(inportb(0x2F8));
}
BENCHMARK(BM_port_read_unmapped);

// Advancing by one oscillator period: almost always nothing falls due.
void BM_advance_nothing_due(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.m.advance(1);
    benchmark::DoNotOptimize(b.m.now());
}
BENCHMARK(BM_advance_nothing_due);

}  // namespace
