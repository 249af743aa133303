// "Lanterns on the Water": the score, then the code that turns it into an IMS event
// stream and its instruments into a BNK bank.
//
// The piece is in F major, 4/4, at 72 beats a minute: four bars of introduction (strings
// and a harp), eight bars of the tune over bass and light drums, and eight bars of its
// answer with fuller drums, slowing through its last three bars before the song loops.
// A pass lasts about 68 seconds; in the ending, whose credits last about 61 seconds from
// the music cue, the tune comes home to F as the closing card fades.
//
// Voices (percussive mode): 0 flute (tune), 1-3 strings (chords), 4 bass, 5 harp
// (broken chords), 6 bass drum, 7 snare drum, 8 tom-tom, 9 cymbal, 10 hi-hat.
#include "demo/song.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/image.h"

namespace demo {

namespace {

// ---- The score -----------------------------------------------------------------------
// Time is counted in eighth notes, 8 to a bar. Notes are written name + octave (c4 is
// middle C, note 60; bb4, f#5...) with their length in eighths after a colon; r is a
// rest; | closes a bar and checks that it holds 8 eighths.

struct Chord {
    const char* name;
    int pads[3];  // strings, voices 1-3
    int root;     // bass
    int fifth;    // bass
    int harp[4];  // broken chord, low to high
};

const Chord kChords[] = {
    {"F", {57, 60, 65}, 41, 48, {65, 69, 72, 77}},
    {"Fmaj7", {57, 60, 64}, 41, 48, {65, 69, 72, 76}},
    {"Dm", {57, 62, 65}, 38, 45, {62, 65, 69, 74}},
    {"Dm7", {57, 60, 62}, 38, 45, {62, 65, 69, 72}},
    {"Bb", {58, 62, 65}, 34, 41, {62, 65, 70, 74}},
    {"Bbmaj7", {57, 62, 65}, 34, 41, {62, 65, 69, 74}},
    {"C", {55, 60, 64}, 36, 43, {60, 64, 67, 72}},
    {"Csus4", {55, 60, 65}, 36, 43, {60, 65, 67, 72}},
    {"C7", {55, 58, 64}, 36, 43, {60, 64, 67, 70}},
    {"Am", {57, 60, 64}, 45, 40, {64, 69, 72, 76}},
    {"Gm", {55, 58, 62}, 43, 38, {62, 67, 70, 74}},
    {"Gm7", {55, 58, 62}, 43, 38, {62, 65, 67, 70}},
};

// A tempo change at an eighth of the section: tempo = 64 x multiplier + 64 x fraction /
// 128 (the song's base tempo is 64, so 1/16 gives the 72 it plays at).
struct TempoChange {
    int at;
    int multiplier, fraction;
};

struct Section {
    const char* name;
    const char* chords;  // one chord a bar
    const char* tune;    // voice 0
    const char* bass;    // one bar, repeated: R root, F fifth, with lengths; "" none
    const char* kick;    // one bar on the eighths, repeated: x a hit, . none
    const char* snare;
    const char* hihat;
    bool cymbal;  // on the first beat
    bool fill;    // tom-toms through the second half of the last bar
    int pads_volume, harp_volume, tune_volume;
    std::vector<TempoChange> tempo;
};

const Section kScore[] = {
    {.name = "introduction",
     .chords = "Fmaj7 Dm7 Bbmaj7 Csus4",
     .tune = "r:8 | r:8 | r:8 | r:8",
     .bass = "R:8",
     .kick = "........",
     .snare = "........",
     .hihat = "........",
     .cymbal = false,
     .fill = false,
     .pads_volume = 80,
     .harp_volume = 86,
     .tune_volume = 0,
     .tempo = {{0, 1, 16}}},
    {.name = "tune",
     .chords = "F Am Bb C F Dm Gm7 C7",
     .tune = "c5:2 a4:1 c5:1 f5:4 | e5:3 d5:1 c5:2 a4:2 | d5:2 f5:2 d5:2 bb4:2 | c5:6 r:2 | "
             "a4:1 c5:1 f5:2 g5:1 a5:1 g5:2 | f5:3 e5:1 d5:4 | bb4:2 d5:2 g5:2 f5:2 | "
             "e5:2 d5:1 e5:1 g5:4",
     .bass = "R:3 R:1 F:2 R:2",
     .kick = "x...x...",
     .snare = "........",
     .hihat = "x.x.x.x.",
     .cymbal = true,
     .fill = true,
     .pads_volume = 80,
     .harp_volume = 86,
     .tune_volume = 112,
     .tempo = {}},
    {.name = "answer",
     .chords = "Bb C Am Dm Gm C F Fmaj7",
     .tune = "f5:3 d5:1 bb4:4 | c5:2 e5:2 g5:4 | a5:3 g5:1 e5:2 c5:2 | d5:6 r:2 | "
             "bb4:1 d5:1 g5:2 a5:1 bb5:1 a5:2 | g5:3 f5:1 e5:2 g5:2 | f5:8 | r:8",
     .bass = "R:3 R:1 F:2 R:2",
     .kick = "x...x.x.",
     .snare = "..x...x.",
     .hihat = "xxxxxxxx",
     .cymbal = true,
     .fill = false,
     .pads_volume = 84,
     .harp_volume = 90,
     .tune_volume = 116,
     // A ritardando through the last three bars, a beat at a time: 72 down to 50.
     .tempo = {{40, 1, 12},
               {42, 1, 8},
               {44, 1, 4},
               {46, 1, 0},
               {48, 0, 124},
               {50, 0, 120},
               {52, 0, 116},
               {54, 0, 112},
               {56, 0, 108},
               {58, 0, 104},
               {60, 0, 100},
               {62, 0, 100}}},
};

// Broken chord of the harp, one bar: indexes into Chord::harp.
const int kHarpPattern[8] = {0, 1, 2, 3, 2, 1, 2, 1};
// Tom-tom pitches of a fill, on the last four eighths of a bar.
const int kFill[4] = {55, 52, 48, 45};
constexpr int kTomTuning = 48;  // tom-tom pitch between fills (snare and hi-hat a fifth up)

constexpr int kBassVolume = 106;
constexpr int kKickNote = 38, kKickVolume = 118;
constexpr int kSnareVolume = 98, kHihatVolume = 76, kTomVolume = 100, kCymbalVolume = 86;

// ---- The instruments -----------------------------------------------------------------

// One operator's 13 parameters, in timbre order.
struct Op {
    uint8_t ksl, mult, feedback, attack, sustain_level, sustaining, decay, release, level, trem,
        vib, ksr, fm;
};

music::Timbre timbre(const Op& mod, const Op& car = {}, uint8_t mod_wave = 0,
                     uint8_t car_wave = 0) {
    const uint8_t* m = &mod.ksl;
    const uint8_t* c = &car.ksl;
    music::Timbre t{};
    for (int k = 0; k < 13; k++) {
        t[k] = m[k];
        t[13 + k] = c[k];
    }
    t[music::kModulatorWave] = mod_wave;
    t[music::kCarrierWave] = car_wave;
    return t;
}

// The song's instruments in the order of its instrument events, then a few more that the
// bank carries for other songs.
const std::vector<music::Instrument>& instruments() {
    static const std::vector<music::Instrument> kInstruments = {
        {"flute",
         timbre({0, 1, 2, 9, 2, 1, 3, 6, 40, 0, 1, 0, 1}, {0, 1, 0, 8, 1, 1, 2, 6, 0, 0, 1, 0, 0})},
        {"strings",
         timbre({0, 1, 3, 5, 1, 1, 2, 5, 30, 0, 1, 0, 1}, {0, 1, 0, 4, 1, 1, 1, 5, 4, 0, 1, 0, 0})},
        {"bass", timbre({0, 0, 5, 12, 3, 1, 4, 7, 26, 0, 0, 0, 1},
                        {0, 1, 0, 13, 2, 1, 3, 7, 0, 0, 0, 0, 0})},
        {"harp", timbre({1, 2, 4, 15, 5, 0, 5, 6, 38, 0, 0, 1, 1},
                        {0, 1, 0, 15, 4, 0, 4, 6, 2, 0, 0, 1, 0})},
        {"bdrum", timbre({0, 0, 5, 15, 5, 0, 7, 9, 10, 0, 0, 0, 1},
                         {0, 0, 0, 15, 3, 0, 6, 8, 0, 0, 0, 0, 0})},
        {"snare", timbre({0, 4, 0, 15, 6, 0, 7, 7, 2, 0, 0, 0, 0})},
        {"tom", timbre({0, 2, 0, 15, 5, 0, 6, 6, 2, 0, 0, 0, 0})},
        {"cymbal", timbre({0, 1, 0, 15, 4, 0, 4, 4, 4, 0, 0, 0, 0})},
        {"hihat", timbre({0, 1, 0, 15, 8, 0, 8, 8, 6, 0, 0, 0, 0})},
        {"bell", timbre({0, 7, 2, 15, 4, 0, 4, 5, 30, 0, 0, 0, 1},
                        {0, 1, 0, 15, 3, 0, 3, 5, 0, 0, 0, 0, 0})},
        {"organ", timbre({0, 2, 0, 14, 1, 1, 0, 7, 10, 0, 1, 0, 0},
                         {0, 1, 0, 14, 1, 1, 0, 7, 4, 0, 1, 0, 0})},
        {"choir",
         timbre({0, 1, 1, 4, 1, 1, 2, 5, 24, 1, 1, 0, 1}, {0, 1, 0, 3, 1, 1, 1, 5, 4, 1, 1, 0, 0})},
    };
    return kInstruments;
}
constexpr int kSongInstruments = 9;  // flute ... hihat
// The instrument of each voice 0-10.
const int kVoiceInstrument[11] = {0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8};

enum Voice {
    kTune = 0,
    kPad = 1,
    kBass = 4,
    kHarp = 5,
    kKick = 6,
    kSnare = 7,
    kTom = 8,
    kCymbal = 9,
    kHihat = 10
};

// ---- From the score to events --------------------------------------------------------

constexpr uint32_t kTicksPerEighth = 120;  // 240 ticks a beat at any tempo

enum class Kind { tempo, note_off, program, silent_tune, note_on };

struct Event {
    uint32_t time;  // in eighths
    Kind kind;
    int voice, a, b;
};

int note_number(const std::string& name) {
    static const std::map<char, int> kSemitone = {{'c', 0}, {'d', 2}, {'e', 4}, {'f', 5},
                                                  {'g', 7}, {'a', 9}, {'b', 11}};
    if (name.size() < 2 || !kSemitone.count(name[0]))
        throw formats::FormatError("score: bad note \"" + name + "\"");
    int semitone = kSemitone.at(name[0]);
    size_t i = 1;
    if (name[i] == '#')
        semitone++, i++;
    else if (name[i] == 'b' && i + 1 < name.size())
        semitone--, i++;
    const int octave = std::stoi(name.substr(i));
    return 12 * (octave + 1) + semitone;
}

const Chord& chord(const std::string& name) {
    for (const Chord& c : kChords) {
        if (name == c.name) return c;
    }
    throw formats::FormatError("score: unknown chord \"" + name + "\"");
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A note of `length` eighths from `start`: on, and off when it ends.
void note(std::vector<Event>& ev, uint32_t start, uint32_t length, int voice, int pitch,
          int volume) {
    ev.push_back({start, Kind::note_on, voice, pitch, volume});
    ev.push_back({start + length, Kind::note_off, voice, pitch, 0});
}

void add_tune(std::vector<Event>& ev, uint32_t start, const Section& s) {
    uint32_t t = start, bar_start = start;
    for (const std::string& w : words(s.tune)) {
        if (w == "|") {
            if (t - bar_start != 8)
                throw formats::FormatError(std::string("score: a bar of the ") + s.name +
                                         " does not hold 8 eighths");
            bar_start = t;
            continue;
        }
        const size_t colon = w.find(':');
        if (colon == std::string::npos) throw formats::FormatError("score: bad token " + w);
        const uint32_t length = uint32_t(std::stoi(w.substr(colon + 1)));
        const std::string name = w.substr(0, colon);
        if (name != "r") note(ev, t, length, kTune, note_number(name), s.tune_volume);
        t += length;
    }
}

void add_drum_line(std::vector<Event>& ev, uint32_t bar, const char* line, int voice, int pitch,
                   int volume) {
    for (uint32_t e = 0; e < 8 && line[e]; e++) {
        if (line[e] == 'x') note(ev, bar + e, 1, voice, pitch, volume);
    }
}

std::vector<Event> score_events() {
    std::vector<Event> ev;
    for (int v = 0; v < 11; v++) ev.push_back({0, Kind::program, v, kVoiceInstrument[v], 0});
    uint32_t start = 0;
    for (const Section& s : kScore) {
        for (const TempoChange& c : s.tempo)
            ev.push_back({start + uint32_t(c.at), Kind::tempo, 0, c.multiplier, c.fraction});
        // The tom-tom back at its tuning: an 0x8n event at volume 0 sets its pitch (and
        // with it the snare drum's and hi-hat's) without a sound.
        ev.push_back({start, Kind::silent_tune, kTom, kTomTuning, 0});
        add_tune(ev, start, s);
        const std::vector<std::string> bars = words(s.chords);
        for (size_t b = 0; b < bars.size(); b++) {
            const Chord& c = chord(bars[b]);
            const uint32_t bar = start + uint32_t(b) * 8;
            for (int p = 0; p < 3; p++) note(ev, bar, 8, kPad + p, c.pads[p], s.pads_volume);
            for (uint32_t e = 0; e < 8; e++)
                note(ev, bar + e, 1, kHarp, c.harp[kHarpPattern[e]], s.harp_volume);
            uint32_t t = bar;
            for (const std::string& w : words(s.bass)) {
                const uint32_t length = uint32_t(std::stoi(w.substr(2)));
                note(ev, t, length, kBass, w[0] == 'F' ? c.fifth : c.root, kBassVolume);
                t += length;
            }
            add_drum_line(ev, bar, s.kick, kKick, kKickNote, kKickVolume);
            add_drum_line(ev, bar, s.snare, kSnare, kTomTuning, kSnareVolume);
            add_drum_line(ev, bar, s.hihat, kHihat, kTomTuning, kHihatVolume);
            if (b == 0 && s.cymbal) note(ev, bar, 8, kCymbal, kTomTuning, kCymbalVolume);
            if (b + 1 == bars.size() && s.fill) {
                for (int i = 0; i < 4; i++)
                    note(ev, bar + 4 + uint32_t(i), 1, kTom, kFill[i], kTomVolume);
            }
        }
        start += uint32_t(bars.size()) * 8;
    }
    // Within one moment: tempo first, notes ending before notes starting.
    std::stable_sort(ev.begin(), ev.end(), [](const Event& x, const Event& y) {
        return x.time != y.time ? x.time < y.time : int(x.kind) < int(y.kind);
    });
    return ev;
}

}  // namespace

music::ImsSong demo_song() {
    music::EventWriter w;
    uint32_t now = 0;
    for (const Event& e : score_events()) {
        w.wait((e.time - now) * kTicksPerEighth);
        now = e.time;
        switch (e.kind) {
            case Kind::tempo:
                w.tempo(e.a, e.b);
                break;
            case Kind::note_off:
                w.note_off(e.voice, e.a);
                break;
            case Kind::program:
                w.program(e.voice, e.a);
                break;
            case Kind::silent_tune:
                w.note_on_keep(e.voice, e.a, 0);
                w.note_off(e.voice, e.a);
                break;
            case Kind::note_on:
                w.note_on(e.voice, e.a, e.b);
                break;
        }
    }
    music::ImsSong song;
    song.title = "Lanterns on the Water";
    song.mode = 1;
    song.basic_tempo = 64;
    song.events = w.finish(true);
    for (int i = 0; i < kSongInstruments; i++)
        song.instruments.push_back(instruments()[size_t(i)].name);
    return song;
}

std::vector<music::Instrument> demo_instruments() {
    return instruments();
}

std::vector<MediaFile> demo_song_media() {
    return {{kSongFile, music::write_ims(demo_song())},
            {kBankFile, music::write_bnk(demo_instruments())}};
}

void write_demo_song(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw formats::FormatError(dir + ": cannot create the folder: " + ec.message());
    for (const MediaFile& f : demo_song_media()) {
        const std::string path = (std::filesystem::path(dir) / f.name).string();
        formats::write_file(path, f.bytes);
    }
}

}  // namespace demo
