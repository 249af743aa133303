// Writing and reading IMS songs and BNK instrument banks on the host (tools, the demo
// song, tests). Nothing here touches the emulated PC; the layouts are those of
// music/soundlib.h.
//
//     music::EventWriter w;
//     w.program(0, 0);           // voice 0 takes instrument 0
//     w.note_on(0, 60, 100);     // middle C at volume 100
//     w.wait(240);               // one beat at any tempo (about 4 ticks/s per tempo unit)
//     w.note_off(0, 60);
//     w.wait(240);
//     music::ImsSong song;
//     song.events = w.finish(true);   // closed by a loop marker
//     song.instruments = {"flute"};
//     std::vector<uint8_t> file = music::write_ims(song);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/format_error.h"

namespace music {

// A timbre as the bank stores it: 13 modulator parameters, 13 carrier parameters (both
// in kOperatorParams order), the modulator's and the carrier's wave select.
using Timbre = std::array<uint8_t, 28>;

// Song memory: at most 6 pages of 32,768 event bytes.
constexpr size_t kSongMemoryBytes = 6 * 32768;
constexpr size_t kModulatorWave = 26;
constexpr size_t kCarrierWave = 27;

struct OperatorParam {
    const char* name;
    uint8_t max;  // the largest value the register field holds
};
// The 13 parameters of one operator, in timbre order.
extern const std::array<OperatorParam, 13> kOperatorParams;

struct Instrument {
    std::string name;  // at most 8 characters; the bank stores it as given
    Timbre timbre{};
    bool operator==(const Instrument&) const = default;
};

struct ImsSong {
    std::string title;  // kept in header bytes the player does not read (30 at most)
    uint8_t mode = 0;   // 0 melodic (9 voices), 1 percussive (11 voices)
    int16_t basic_tempo = 120;
    std::vector<uint8_t> events;
    std::vector<std::string> instruments;  // at most 8 characters each
};

// The writers throw FormatError for values a file cannot hold (a name too long, a note
// above 127...).
using formats::FormatError;

std::vector<uint8_t> write_ims(const ImsSong& song);
// Reads a song file. The stream is cut to what the file holds; `error` is set and
// nullopt returned only when even the header is missing.
std::optional<ImsSong> read_ims(const std::vector<uint8_t>& file, std::string& error);

// Writes a bank whose name list is sorted as the player's search needs (names of up to 9
// bytes, the field's size; equal names keep their order).
std::vector<uint8_t> write_bnk(const std::vector<Instrument>& instruments);
// Reads every name record of a bank, in name-list order. nullopt with `error` when a
// record lies outside the file.
std::optional<std::vector<Instrument>> read_bnk(const std::vector<uint8_t>& file,
                                                std::string& error);
// The player's bisection search for a song's instrument name (compared as the player
// compares it, after lower-casing): the timbre it would load, or nullopt when it would
// find nothing.
std::optional<Timbre> find_in_bnk(const std::vector<uint8_t>& file, const std::string& name);

// Builds an event stream step by step: events at the current time, waits between them.
// Running status is used wherever it saves a byte, delays longer than a byte holds are
// split with no-op events, and a delay never takes the value 0xF8 that the player skips.
class EventWriter {
  public:
    void note_on(int voice, int note, int volume);       // 0x9n, volume 1-127
    void note_off(int voice, int note);                  // 0x9n with volume 0
    void note_on_keep(int voice, int note, int volume);  // 0x8n: volume 0 still sounds
    void volume(int voice, int volume);                  // 0xAn
    void program(int voice, int instrument);             // 0xCn
    void pitch(int voice, int bend);                     // 0xEn, 0..0x3FFF, 0x2000 none
    // 0xF0: tempo = basic_tempo * multiplier + basic_tempo * fraction / 128.
    void tempo(int multiplier, int fraction);
    void wait(uint32_t ticks);
    // The stream so far with its last delay, closed by a loop marker if `loop`.
    std::vector<uint8_t> finish(bool loop);
    size_t size() const { return bytes_.size(); }  // bytes written so far

  private:
    void begin_event(uint8_t status, bool allow_running);
    void flush_delay();
    std::vector<uint8_t> bytes_;
    uint32_t pending_ = 0;
    bool has_event_ = false;
    int running_ = -1;
};

// The time, in seconds, of one pass through a stream up to its loop marker (or its end),
// following its tempo events from a starting rate of 18.2 ticks a second; also how many
// bytes the pass reads. Used to report a song's length.
struct StreamLength {
    double seconds = 0;
    uint32_t ticks = 0;
    bool loops = false;
    int tempo_events = 0;  // in the pass
};
StreamLength measure_stream(const std::vector<uint8_t>& events, int16_t basic_tempo);

}  // namespace music
