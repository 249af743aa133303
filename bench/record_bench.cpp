// Recording speed and size: the whole demo ending (pictures and the FM chip's sound, as
// the game launches it) recorded to each format, and a synthetic 10-second program (a
// detailed picture that scrolls and changes colours, a sprite-like block moving over it,
// and a tone at the chip's rate) whose picture changes at every retrace (worst case: an
// unpaced slide or a fade) or at every 4th one (a paced animation).
//
// Every iteration first runs the same program headless (no recorder), then records it,
// so that the ratio of the two is measured on the same machine under the same load.
//
//   x_realtime     virtual seconds recorded per wall second
//   record_s       wall seconds of one recording
//   headless_s     wall seconds of the same run without a recorder
//   ratio          record_s / headless_s
//   record_cpu_s   CPU seconds of one recording, all threads (the machine is shared:
//                  with other work running, wall seconds grow but these do not)
//   cpu_ratio      record_cpu_s over the headless run's CPU seconds
//   size_MB        the file's size
//   frames         pictures written (only those that changed)
//   peak_rss_MB    the process's peak resident memory so far: benchmarks run in order, so
//                  run one alone (--benchmark_filter=...) for its own peak
//
//   build/release/bench/record_bench --benchmark_filter=Ending
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "host/record/recorder.h"
#include "platform/machine.h"
#include "run/boot.h"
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

// CPU seconds of every thread of the process so far.
double cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Setup {
    std::string ext;
    std::string codec, codec_options;  // .mkv's encoder and options; empty: the defaults
    double from_s = 0, to_s = 0;       // a clip
};

// Runs the entry headless and then recorded on fresh machines of the configuration
// (with the tone standing in for the chip when `tone`), and reports both.
void record(benchmark::State& state, const Setup& setup, const platform::MachineConfig& cfg,
            int (*entry)(), bool tone) {
    const std::string path =
        "/tmp/veska-record-bench-" + std::to_string(getpid()) + "." + setup.ext;
    double virtual_s = 0, headless_s = 0, record_s = 0, size_mb = 0;
    double headless_cpu_s = 0, record_cpu_s = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            const auto pc = run::boot(cfg);
            platform::Machine& m = *pc;
            std::optional<Tone> sound;
            if (tone) sound.emplace(m);
            const double t = now_s(), c = cpu_s();
            platform::run_program(m, entry);
            headless_s += now_s() - t;
            headless_cpu_s += cpu_s() - c;
        }
        state.ResumeTiming();
        const double t = now_s(), c = cpu_s();
        const auto pc = run::boot(cfg);
        platform::Machine& m = *pc;
        std::optional<Tone> sound;
        if (tone) sound.emplace(m);
        std::string error;
        platform::host::RecordOptions o;
        o.path = path;
        o.progress = false;
        o.codec = setup.codec;
        o.codec_options = setup.codec_options;
        o.from_s = setup.from_s;
        o.to_s = setup.to_s;
        auto rec = platform::host::Recorder::open(o, error);
        if (!rec) {
            state.SkipWithError(error.c_str());
            return;
        }
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        if (platform::run_program(m, entry) != 0 || !rec->ok()) {
            state.SkipWithError(rec->ok() ? "the program failed" : rec->error().c_str());
            return;
        }
        record_s += now_s() - t;
        record_cpu_s += cpu_s() - c;
        virtual_s = setup.to_s > 0 ? setup.to_s - setup.from_s
                                   : platform::seconds_from_osc(m.now()) - setup.from_s;
        frames = rec->frames_written();
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) size_mb = double(st.st_size) / 1e6;
    }
    std::remove(path.c_str());
    const double n = double(state.iterations());
    state.counters["x_realtime"] = virtual_s * n / record_s;
    state.counters["record_s"] = record_s / n;
    state.counters["headless_s"] = headless_s / n;
    state.counters["ratio"] = record_s / headless_s;
    state.counters["record_cpu_s"] = record_cpu_s / n;
    state.counters["cpu_ratio"] = record_cpu_s / headless_cpu_s;
    state.counters["virtual_s"] = virtual_s;
    state.counters["size_MB"] = size_mb;
    state.counters["frames"] = double(frames);
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// The demo ending recorded whole (or a clip of it).
void ending(benchmark::State& state, const Setup& setup) {
    const benchsupport::DemoDrive drive;
    record(state, setup, drive.config(), &veskaend_main, false);
}

// The synthetic program, its picture changing every `state.range(0)` retraces.
void synthetic(benchmark::State& state, const Setup& setup) {
    g_retraces_per_picture = int(state.range(0));
    platform::MachineConfig cfg;
    cfg.echo_console = false;
    record(state, setup, cfg, &synthetic_program, true);
    state.counters["retraces_per_picture"] = double(g_retraces_per_picture);
}

#define RECORD_BENCH(fn, name, ...)           \
    void BM_##name(benchmark::State& state) { \
        fn(state, Setup{__VA_ARGS__});        \
    }                                         \
    BENCHMARK(BM_##name)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)

// The formats as they are, and the lossless alternative measured against the choice.
RECORD_BENCH(ending, EndingMkv, "mkv", "", "", 0, 0);
RECORD_BENCH(ending, EndingMkvFfv1, "mkv", "ffv1", "", 0, 0);
RECORD_BENCH(ending, EndingMp4, "mp4", "", "", 0, 0);
RECORD_BENCH(ending, EndingGif, "gif", "", "", 0, 0);
RECORD_BENCH(ending, EndingWebp, "webp", "", "", 0, 0);
// A scene for a post: the change to the sunset and its first credit (6 s).
RECORD_BENCH(ending, EndingClipGif, "gif", "", "", 34, 40);
RECORD_BENCH(ending, EndingClipWebp, "webp", "", "", 34, 40);

RECORD_BENCH(synthetic, SyntheticMkv, "mkv", "", "", 0, 0)->Arg(1)->Arg(4);
RECORD_BENCH(synthetic, SyntheticMp4, "mp4", "", "", 0, 0)->Arg(1)->Arg(4);

}  // namespace
