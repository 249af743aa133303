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
#include <string>
#include <vector>

namespace tools {

// The level of the demo ending's song, measured with loudness_dbfs over one pass. Songs
// made from MIDI files are brought to it by default.
constexpr double kDemoSongLoudnessDbfs = -27.0;

// The first `seconds` of the song (from Play_Music on). Throws formats::FormatError with
// the program's own words when the song or bank cannot be played.
std::vector<int16_t> render_song_samples(const std::vector<uint8_t>& song,
                                         const std::vector<uint8_t>& bank, double seconds);

// How one pass of a song keeps time when the ending plays it on the default machine. The
// sequencer's events cost the program time inside the clock interrupt, and the count-down
// to the next event starts only after them, so a song with many events at one instant
// plays later than its ticks say (as the program does; nothing is mended).
struct SongTiming {
    double nominal = 0;         // seconds a pass lasts, by its ticks
    double actual = 0;          // a whole pass (the second) as played; 0 when it did not end
    bool ended = false;         // the pass ended within twice its length and 10 s
    uint32_t most_at_once = 0;  // the most events performed at one instant (delays of 0)
    double late() const { return ended ? actual - nominal : 0; }
    double late_percent() const { return nominal > 0 ? 100.0 * late() / nominal : 0; }
};

// Plays two passes of `song` (with `bank`, or an empty bank when none is given: the
// timing does not depend on the timbres) and measures it.
SongTiming time_song(const std::vector<uint8_t>& song, const std::vector<uint8_t>& bank);

// "+1.8 s by the end of its 180.0 s pass (1.0 %): 42 events at one instant at most, too
// many notes at once" when the song plays more than 1 % late; empty otherwise.
std::string lateness_text(const SongTiming& t);

// The root-mean-square level in dB relative to a full-scale square wave, from the first
// sample that is not silent to the end; -200 for silence.
double loudness_dbfs(std::span<const int16_t> samples);

}  // namespace tools
