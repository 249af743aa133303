// FLI decoding speed: the player's next_fli on the emulated PC (file reads, chunk walk,
// decoding into mcga1, colours through the DAC ports), and the pure decoding steps alone.
// Target: at least 20,000 frames a second for a 320 x 200 delta animation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "anim/backfli.h"
#include "anim/fli_format.h"
#include "anim/open_dac.h"
#include "app/veskaend.h"
#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "formats/temp_folder.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace {

// The demo archive, written once.
const std::string& archive_dir() {
    static const std::string dir = [] {
        std::string d = formats::make_temp_folder("veska-bench");
        std::string error;
        demo::write_demo_animations(d, error);
        return d;
    }();
    return dir;
}

// Animation 1 is the bouncing ball (deltas), 2 the starfield (deltas), 0 the plasma
// (colour chunks only).
void BM_NextFli(benchmark::State& state) {
    const int16_t n = int16_t(state.range(0));
    platform::MachineConfig cfg;
    cfg.drives['C'] = archive_dir();
    cfg.echo_console = false;
    const auto pc = run::boot(cfg);
    platform::MachineScope scope(*pc);
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    Open_Dac();
    init_fli();
    read_fli("VESKADAC.DAT", n);
    _fli_cnt = 0;
    next_fli();
    const platform::OscTicks t0 = pc->now();
    int64_t frames = 0;
    for (auto _ : state) {
        if (_fli_cnt > _fli_head.frames) skip_first_frame(n);
        next_fli();
        frames++;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["virtual_ms_per_frame"] =
        platform::seconds_from_osc(pc->now() - t0) * 1000.0 / double(std::max<int64_t>(frames, 1));
    end_fli();
}
BENCHMARK(BM_NextFli)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same frames through the pure steps (apply_frame), from memory.
void BM_ApplyFrame(benchmark::State& state) {
    const anim::FliAnimation a = demo::demo_animations()[size_t(state.range(0))];
    const std::vector<uint8_t> fli = anim::encode_fli(a);
    anim::DecodedFli d;
    std::string error;
    anim::decode_fli(fli, 0, d, error);
    anim::FliPicture picture;
    size_t f = 1;
    int64_t frames = 0;
    for (auto _ : state) {
        const anim::FrameInfo& info = d.frame_info[f];
        anim::apply_frame(fli.data() + info.offset + 16, info.size - 16, info.chunks, picture);
        benchmark::DoNotOptimize(picture.pixels.data());
        f = f + 1 < d.frame_info.size() ? f + 1 : 1;
        frames++;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
