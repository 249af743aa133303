// A song's sound as the ending plays it, kept in memory, and how loud it is.
//
// The song and its bank go onto drive C: of a quiet emulated PC (no window, no sound
// device, a fixed start time); the program's Play_Music plays it through the tick
// handler, the sequencer, the FM driver and the chip, and the chip's samples (mono,
// 49,716 Hz) are kept.
//
//     std::vector<int16_t> s = tools::render_song_samples(song_bytes, bank_bytes, 30);
//     double level = tools::loudness_dbfs(s);    // the demo song: kDemoSongLoudnessDbfs
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tools {

// The level of the demo ending's song, measured with loudness_dbfs over one pass. Songs
// made from MIDI files are brought to it by default.
constexpr double kDemoSongLoudnessDbfs = -27.0;

// The first `seconds` of the song (from Play_Music on). Throws formats::FormatError with
// the program's own words when the song or bank cannot be played.
std::vector<int16_t> render_song_samples(const std::vector<uint8_t>& song,
                                         const std::vector<uint8_t>& bank, double seconds);

// The root-mean-square level in dB relative to a full-scale square wave, from the first
// sample that is not silent to the end; -200 for silence.
double loudness_dbfs(std::span<const int16_t> samples);

}  // namespace tools
