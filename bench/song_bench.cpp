// MIDI files as songs: what refusing an oversize file, reading the largest file taken, and
// playing a song to see how late it runs cost.
//
//   ./build/release/bench/song_bench --benchmark_filter=BM_RefuseOversizeMidi
//
// Run each benchmark alone: "peak_MiB" is the process's peak resident memory so far.
// Targets: a 50 MB MIDI file refused within a second and under 100 MB (BM_RefuseOversizeMidi);
// the largest MIDI file taken (4 MiB of notes) read and refused for song memory under
// 100 MB (BM_ReadLargestMidi).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "demo/midi_example.h"
#include "formats/image.h"
#include "formats/temp_folder.h"
#include "music/ims_format.h"
#include "music/midi_import.h"
#include "tools/commands/commands.h"
#include "tools/song_render.h"

namespace {

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A MIDI file of one track filled with short notes up to `bytes`.
std::vector<uint8_t> notes_midi(size_t bytes) {
    std::vector<uint8_t> track;
    for (size_t k = 0; track.size() + 12 < bytes - 22; k++) {
        const uint8_t note = uint8_t(40 + k % 40);
        track.insert(track.end(), {0x00, 0x90, note, 90, 0x01, note, 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint32_t n = uint32_t(track.size());
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r',
                                 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                 uint8_t(n)};
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void BM_RefuseOversizeMidi(benchmark::State& state) {
    const formats::TempFolder dir("song-bench");
    const std::string midi = dir / "big.mid";
    formats::write_file(midi, notes_midi(1 << 20));
    std::filesystem::resize_file(midi, 50'000'000);  // sparse
    const std::string out = dir / "OUT.IMS", bank = dir / "OUT.BNK";
    for (auto _ : state) {
        const char* argv[] = {"veskakit",   "ims",    "from-midi", midi.c_str(), out.c_str(),
                              "--bank",     "GM",     "--bank-out", bank.c_str()};
        if (tools::run_veskakit(9, const_cast<char**>(argv)) != 1)
            state.SkipWithError("not refused");
    }
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_RefuseOversizeMidi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadLargestMidi(benchmark::State& state) {
    const std::vector<uint8_t> midi = notes_midi(music::kMaxMidiBytes);
    const music::MidiMapping map = music::MidiMapping::defaults();
    for (auto _ : state) {
        try {
            music::import_midi(midi, map, {});
            state.SkipWithError("not refused");
        } catch (const music::SongLimitError&) {
        }
    }
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_ReadLargestMidi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Two passes of the example tune (19.5 s each) on the default machine.
void BM_TimeSong(benchmark::State& state) {
    const music::MidiImport r =
        music::import_midi(demo::example_midi(), music::MidiMapping::defaults(), {});
    const std::vector<uint8_t> song = music::write_ims(r.song);
    for (auto _ : state) benchmark::DoNotOptimize(tools::time_song(song, {}));
    state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_TimeSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
