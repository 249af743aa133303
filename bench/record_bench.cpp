// Recording speed: the whole demo ending (pictures and the FM chip's sound, as the game
// launches it) recorded to .mkv and .mp4, and a synthetic 10-second program (a detailed picture
// that scrolls and changes colours, a sprite-like block moving over it, and a tone through on_audio
// at the chip's rate) recorded to .mkv and .mp4. The picture changes at every retrace (worst case:
// an unpaced slide or a fade), or at every 4th one (a paced animation at about 57 ms a frame).
//
//   x_realtime   virtual seconds recorded per wall second (target: >= 10 for .mkv)
//   peak_rss_MB  the process's peak resident memory so far: benchmarks run in order, so
//                run one alone (--benchmark_filter=BM_RecordEndingMkv) for its own peak
//   frames_reused  .mkv pictures unchanged since the retrace before, whose packet is
//                written again instead of encoding the picture anew
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/host/record/recorder.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

constexpr double kLengthS = 10.0;
int g_retraces_per_picture = 1;

// The chip's stand-in: a 440 Hz tone rendered up to the present whenever the machine
// flushes its sound sources.
class Tone {
  public:
    explicit Tone(platform::Machine& m) : m_(m) {
        m.set_audio_flush([this] { render(); });
    }

  private:
    void render() {
        const int64_t due = m_.now() / platform::kOscPerFmSample;
        if (due <= n_) return;
        buf_.resize(size_t(due - n_));
        for (auto& s : buf_)
            s = int16_t(6000 * std::sin(2 * M_PI * 440 * double(n_++) / platform::kFmSampleRateHz));
        m_.emit_audio(buf_.data(), buf_.size(), due * platform::kOscPerFmSample);
    }
    platform::Machine& m_;
    int64_t n_ = 0;
    std::vector<int16_t> buf_;
};

int synthetic_program() {
    set_video_mode(0x13);
    std::vector<uint8_t> art(64000);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            art[y * 320 + x] = uint8_t((x * x / 7 + y * y / 5 + ((x ^ y) & 31) + x / 3) & 255);
    platform::Machine& m = platform::machine();
    uint8_t* screen = screen_memory();
    const platform::OscTicks end = platform::osc_from_seconds(kLengthS);
    for (int step = 0; m.now() < end; step++) {
        // Palette: a slow colour cycle.
        outportb(0x3C8, 0);
        for (int i = 0; i < 256; i++) {
            const int k = (i + step) & 255;
            outportb(0x3C9, uint8_t(k >> 2));
            outportb(0x3C9, uint8_t((k * 3 >> 2) & 63));
            outportb(0x3C9, uint8_t(63 - (k >> 2)));
        }
        // Picture: the art scrolled by one pixel a step, and a moving block.
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) screen[y * 320 + x] = art[y * 320 + (x + step) % 320];
        const int bx = (step * 3) % 280, by = 80 + int(40 * std::sin(step * 0.05));
        for (int y = by; y < by + 40; y++)
            for (int x = bx; x < bx + 40; x++) screen[y * 320 + x] = 255;
        m.advance_to(platform::retrace_time((step + 1) * g_retraces_per_picture) + 1);
    }
    return 0;
}

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// Records runs of the entry on machines of the configuration (with the tone standing in
// for the chip when `tone`), and reports their speed.
void record(benchmark::State& state, const char* ext, const platform::MachineConfig& cfg,
            int (*entry)(), bool tone) {
    const std::string path =
        "/tmp/veska-record-bench-" + std::to_string(getpid()) + "." + std::string(ext);
    double virtual_s = 0;
    int64_t frames = 0, reused = 0;
    for (auto _ : state) {
        platform::Machine m(cfg);
        std::optional<Tone> sound;
        if (tone) sound.emplace(m);
        std::string error;
        auto rec = platform::host::Recorder::open({path, 0, false}, error);
        if (!rec) {
            state.SkipWithError(error.c_str());
            return;
        }
        m.add_presenter(rec.get());
        if (platform::run_program(m, entry) != 0 || !rec->ok()) {
            state.SkipWithError(rec->ok() ? "the program failed" : rec->error().c_str());
            return;
        }
        virtual_s = platform::seconds_from_osc(m.now());
        frames = rec->frames_written();
        reused = rec->frames_reused();
    }
    std::remove(path.c_str());
    state.counters["x_realtime"] =
        benchmark::Counter(virtual_s * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["virtual_s"] = virtual_s;
    state.counters["frames"] = double(frames);
    state.counters["frames_reused"] = double(reused);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// The synthetic program, its picture changing every `state.range(0)` retraces.
void record_synthetic(benchmark::State& state, const char* ext) {
    g_retraces_per_picture = int(state.range(0));
    platform::MachineConfig cfg;
    cfg.echo_console = false;
    record(state, ext, cfg, &synthetic_program, true);
    state.counters["retraces_per_picture"] = double(g_retraces_per_picture);
}

// The demo ending recorded whole.
void record_ending(benchmark::State& state, const char* ext) {
    const benchsupport::DemoDrive drive;
    record(state, ext, drive.config(), &veskaend_main, false);
}

void BM_RecordEndingMkv(benchmark::State& state) {
    record_ending(state, "mkv");
}
void BM_RecordEndingMp4(benchmark::State& state) {
    record_ending(state, "mp4");
}
BENCHMARK(BM_RecordEndingMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RecordEndingMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_RecordLosslessMkv(benchmark::State& state) {
    record_synthetic(state, "mkv");
}
void BM_RecordShareableMp4(benchmark::State& state) {
    record_synthetic(state, "mp4");
}

BENCHMARK(BM_RecordLosslessMkv)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RecordShareableMp4)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
