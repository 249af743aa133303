// Synthesis speed of the FM chip core: all nine melodic voices sounding, six melodic
// voices with the rhythm section, and the demo ending's song (its register writes, taken
// once from a run of the demo ending, replayed at their frames). Reports samples per
// second and the ratio to real time (counter "x_realtime"; the chip must stay well above
// 200x on one core). Each case runs twice: ".../chip" is the chip, ".../previous" the chip
// as it was before its timing was made exact per operator slot (bench/previous_chip), so
// one run shows both under the same load.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "bench/previous_chip/ym3812.h"
#include "platform/fm/fm.h"
#include "platform/fm/ym3812.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace {

constexpr uint8_t kModOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// A sustained two-operator voice with feedback, vibrato on the carrier and tremolo on the
// modulator, so every part of the operator path runs.
template <class Chip>
void voice(Chip& chip, int ch, uint16_t fnum, int block, bool additive) {
    const uint8_t m = kModOffset[ch], c = uint8_t(m + 3);
    chip.write(uint8_t(0x20 + m), 0xA1);  // AM, sustained, multiple 1
    chip.write(uint8_t(0x20 + c), 0x62);  // VIB, sustained, multiple 2
    chip.write(uint8_t(0x40 + m), 0x58);  // KSL 1, TL 24
    chip.write(uint8_t(0x40 + c), 0x00);
    chip.write(uint8_t(0x60 + m), 0xF4);
    chip.write(uint8_t(0x60 + c), 0xF3);
    chip.write(uint8_t(0x80 + m), 0x25);
    chip.write(uint8_t(0x80 + c), 0x36);
    chip.write(uint8_t(0xE0 + m), uint8_t(ch & 3));
    chip.write(uint8_t(0xC0 + ch), uint8_t(0x0A | (additive ? 1 : 0)));
    chip.write(uint8_t(0xA0 + ch), uint8_t(fnum & 0xFF));
    chip.write(uint8_t(0xB0 + ch), uint8_t(0x20 | (block << 2) | (fnum >> 8)));
}

template <class Chip>
void setup(Chip& chip, bool rhythm) {
    chip.write(0x01, 0x20);
    chip.write(0xBD, 0xC0);
    const int melodic = rhythm ? 6 : 9;
    for (int ch = 0; ch < melodic; ch++)
        voice(chip, ch, uint16_t(0x158 + 37 * ch), 3 + ch % 3, ch % 4 == 3);
    if (!rhythm) return;
    for (uint8_t o : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) {
        chip.write(uint8_t(0x20 + o), 0x21);  // sustained: the drums keep sounding
        chip.write(uint8_t(0x60 + o), 0xF5);
        chip.write(uint8_t(0x80 + o), 0x15);
    }
    chip.write(0xA6, 0x58), chip.write(0xB6, 0x09);
    chip.write(0xA7, 0x05), chip.write(0xB7, 0x0A);
    chip.write(0xA8, 0xB2), chip.write(0xB8, 0x06);
    chip.write(0xBD, 0xFF);  // depths, rhythm mode, all five drums
}

template <class Chip>
void run(benchmark::State& state, bool rhythm) {
    Chip chip;
    setup(chip, rhythm);
    std::vector<int16_t> buf(4096);
    chip.generate(buf.data(), buf.size());  // past the attacks
    for (auto _ : state) {
        chip.generate(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    const double samples = double(state.iterations()) * double(buf.size());
    state.SetItemsProcessed(int64_t(samples));
    state.counters["x_realtime"] =
        benchmark::Counter(samples / platform::fmchip::kSampleRateHz, benchmark::Counter::kIsRate);
}

template <class Chip>
void BM_NineMelodicVoices(benchmark::State& state) {
    run<Chip>(state, false);
}
template <class Chip>
void BM_RhythmSection(benchmark::State& state) {
    run<Chip>(state, true);
}

// The demo ending's register writes with the frame each is applied before.
struct SongWrite {
    uint64_t frame;
    uint8_t reg, value;
};

std::vector<SongWrite> demo_song_writes(uint64_t& frames) {
    const benchsupport::DemoDrive drive;
    const auto pc = run::boot(drive.config());
    platform::Machine& m = *pc;
    m.fm().set_logging(true);
    platform::run_program(m, &veskaend_main);
    std::vector<SongWrite> writes;
    for (const platform::FmWrite& w : m.fm().log())
        writes.push_back(
            {uint64_t((w.time + platform::kOscPerFmSample - 1) / platform::kOscPerFmSample), w.reg,
             w.value});
    frames = uint64_t(m.now() / platform::kOscPerFmSample);
    return writes;
}

// Taken once for all the cases that replay it.
const std::vector<SongWrite>& demo_song(uint64_t& frames) {
    static uint64_t song_frames = 0;
    static const std::vector<SongWrite> writes = demo_song_writes(song_frames);
    frames = song_frames;
    return writes;
}

template <class Chip>
void BM_DemoSong(benchmark::State& state) {
    uint64_t frames = 0;
    const std::vector<SongWrite>& writes = demo_song(frames);
    std::vector<int16_t> buf(4096);
    for (auto _ : state) {
        Chip chip;
        uint64_t done = 0;
        auto render_to = [&](uint64_t target) {
            while (done < target) {
                const size_t n = size_t(std::min<uint64_t>(buf.size(), target - done));
                chip.generate(buf.data(), n);
                done += n;
            }
            benchmark::DoNotOptimize(buf.data());
        };
        for (const SongWrite& w : writes) {
            render_to(w.frame);
            chip.write(w.reg, w.value);
        }
        render_to(frames);
    }
    const double samples = double(state.iterations()) * double(frames);
    state.SetItemsProcessed(int64_t(samples));
    state.counters["x_realtime"] =
        benchmark::Counter(samples / platform::fmchip::kSampleRateHz, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_DemoSong<platform::Ym3812>)->Name("BM_DemoSong/chip")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoSong<platform::previous::Ym3812>)
    ->Name("BM_DemoSong/previous")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NineMelodicVoices<platform::Ym3812>)->Name("BM_NineMelodicVoices/chip");
BENCHMARK(BM_NineMelodicVoices<platform::previous::Ym3812>)->Name("BM_NineMelodicVoices/previous");
BENCHMARK(BM_RhythmSection<platform::Ym3812>)->Name("BM_RhythmSection/chip");
BENCHMARK(BM_RhythmSection<platform::previous::Ym3812>)->Name("BM_RhythmSection/previous");
