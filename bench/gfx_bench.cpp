// Host speed of picture decoding and sprite drawing on the emulated PC.
//
//   BM_LoadFBK/<picture>       a whole picture decoded; bytes/s = decoded pixels per second
//                              (target: at least 300 MB/s)
//   BM_PutFX/<sprite>/<path>   one sprite drawn into the work buffer; bytes/s = its pixels
//   BM_Memcpy/<sprite>         memcpy of the same number of pixel bytes: the yardstick for
//                              the fast path (target: Put_FX within 2x of it)
//
// Run the release build: ./build/release/bench/gfx_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/scr_eft.h"
#include "formats/temp_folder.h"
#include "gfx/loadsfbk.h"
#include "gfx/veskafx4.h"
#include "platform/machine.h"
#include "run/boot.h"
#include "tests/support/media_bytes.h"

namespace {

using testsupport::Bytes;
using testsupport::SpriteImage;

// A machine with a temporary drive C:, current for the benchmark's lifetime.
class BenchPc {
  public:
    BenchPc() {
        dir_ = formats::make_temp_folder("veska-bench");
        platform::MachineConfig cfg;
        cfg.drives['C'] = dir_;
        cfg.echo_console = false;
        machine_ = run::boot(cfg);
        scope_ = std::make_unique<platform::MachineScope>(*machine_);
    }
    ~BenchPc() {
        scope_.reset();
        machine_.reset();
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

  private:
    std::string dir_;
    std::unique_ptr<platform::Machine> machine_;
    std::unique_ptr<platform::MachineScope> scope_;
};

// ---- Pictures -------------------------------------------------------------------------

// Every pixel different from its neighbour: one code byte per pixel, the slowest case.
std::vector<uint8_t> noisy_picture() {
    std::vector<uint8_t> px(64000);
    uint32_t seed = 7;
    for (auto& p : px) {
        seed = seed * 1103515245u + 12345u;
        p = uint8_t((seed >> 16) % 0xC0);
    }
    return px;
}

void BM_LoadFBK(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    BenchPc pc;
    const Bytes file = testsupport::fbk_file(make());
    pc.write("PIC.FBK", file);
    std::vector<uint8_t> buffer(64000);
    for (auto _ : state) {
        Load_FBK("PIC.FBK", buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64000);
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK_CAPTURE(BM_LoadFBK, banded, &testsupport::banded_picture);
BENCHMARK_CAPTURE(BM_LoadFBK, noisy, &noisy_picture);

// ---- Sprites --------------------------------------------------------------------------

// 255 x 180, opaque everywhere: one run of 255 pixels per row.
SpriteImage solid_sprite() {
    SpriteImage s{255, 180, std::vector<int>(255 * 180)};
    for (size_t i = 0; i < s.px.size(); i++) s.px[i] = int(i % 251);
    return s;
}

// 255 x 180 with transparent gaps: about five runs of some 40 pixels per row, like a
// figure cut out of its background.
SpriteImage holed_sprite() {
    SpriteImage s = solid_sprite();
    for (int r = 0; r < s.height; r++) {
        for (int c = 0; c < s.width; c++) {
            if ((c + r / 3) % 50 < 8) s.px[size_t(r * s.width + c)] = -1;
        }
    }
    return s;
}

int64_t opaque_pixels(const SpriteImage& s) {
    int64_t n = 0;
    for (int v : s.px) n += v >= 0;
    return n;
}

enum class Path { fast_stored, fast_mirrored, clipped_stored, clipped_mirrored };

void BM_PutFX(benchmark::State& state, SpriteImage (*make)(), Path path) {
    BenchPc pc;
    const SpriteImage s = make();
    pc.write("B.FX4", testsupport::fx4_file({testsupport::fx4_record(s)}));
    Load_FX4("B.FX4", 0);
    std::vector<uint8_t> work(64000);
    mcga1 = work.data();
    const bool clipped = path == Path::clipped_stored || path == Path::clipped_mirrored;
    const bool mirrored = path == Path::fast_mirrored || path == Path::clipped_mirrored;
    // Clipped: the box crosses the left edge by one column, so nearly every pixel is drawn
    // and the two paths do the same amount of pixel work.
    const int16_t x = clipped ? -1 : 30;
    for (auto _ : state) {
        Put_FX(x, 0, 0, 0, mirrored ? 1 : -1);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * opaque_pixels(s));
}
BENCHMARK_CAPTURE(BM_PutFX, solid / fast_stored, &solid_sprite, Path::fast_stored);
BENCHMARK_CAPTURE(BM_PutFX, solid / fast_mirrored, &solid_sprite, Path::fast_mirrored);
BENCHMARK_CAPTURE(BM_PutFX, solid / clipped_stored, &solid_sprite, Path::clipped_stored);
BENCHMARK_CAPTURE(BM_PutFX, solid / clipped_mirrored, &solid_sprite, Path::clipped_mirrored);
BENCHMARK_CAPTURE(BM_PutFX, holed / fast_stored, &holed_sprite, Path::fast_stored);
BENCHMARK_CAPTURE(BM_PutFX, holed / fast_mirrored, &holed_sprite, Path::fast_mirrored);
BENCHMARK_CAPTURE(BM_PutFX, holed / clipped_stored, &holed_sprite, Path::clipped_stored);
BENCHMARK_CAPTURE(BM_PutFX, holed / clipped_mirrored, &holed_sprite, Path::clipped_mirrored);

void BM_Memcpy(benchmark::State& state, SpriteImage (*make)()) {
    const int64_t n = opaque_pixels(make());
    std::vector<uint8_t> from(size_t(n), 1), to(64000);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size_t(n));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK_CAPTURE(BM_Memcpy, solid, &solid_sprite);
BENCHMARK_CAPTURE(BM_Memcpy, holed, &holed_sprite);

}  // namespace
