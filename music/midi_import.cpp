/*
 * Turns a Standard MIDI file into an IMS song that the event stream of music/ims_format.h can
 * hold. parse_midi checks the header and reads each MTrk chunk through parse_track into one list
 * of MidiEvents sorted by tick, and records what it passes over in a Skipped record. import_midi
 * then chooses melodic or percussive mode and a basic tempo, and feeds the events in order to a
 * Converter. The Converter maps channels and programs to instrument names through the MidiMapping,
 * assigns the melodic and rhythm voices, and writes through its EventWriter. import_midi keeps the
 * MIDI file's elapsed seconds apart from the sequencer ticks already written, writes a wait before
 * each event that may produce bytes, and gathers the warnings at the end.
 */
#include "music/midi_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "music/song_format.h"
#include "platform/pc.h"

namespace music {

// Display names of the kDrumCount drums, one for each drum index.
const std::array<const char*, kDrumCount> kDrumNames = {"bass", "snare", "tom", "cymbal", "hihat"};

// Each of the 128 programs takes its eight-program family's instrument, and a few programs are
// then overridden. Drum notes are assigned only to the keys listed below. note_on counts any other
// drum-channel note as dropped.
MidiMapping MidiMapping::defaults() {
    MidiMapping m;
    // Program families of eight, as General MIDI groups them.
    const char* family[16] = {"harp",     // pianos
                              "bell",     // chromatic percussion
                              "organ",    // organs
                              "harp",     // guitars
                              "bass",     // basses
                              "strings",  // strings
                              "strings",  // ensembles
                              "organ",    // brass
                              "flute",    // reeds
                              "flute",    // pipes
                              "flute",    // synth leads
                              "choir",    // synth pads
                              "bell",     // synth effects
                              "harp",     // plucked and ethnic
                              "bell",     // percussive
                              "bell"};    // sound effects
    // Example: program 25 gives 25 / 8 = 3, which is the guitar family, so it maps to "harp".
    for (int p = 0; p < 128; p++) m.programs[p] = family[p / 8];
    // Program 46 falls in family 5 (strings), so this override is needed for it to use "harp".
    m.programs[46] = "harp";  // orchestral harp
    // Programs 52-54 fall in the ensembles family, which maps to "strings"; these three are moved
    // to "choir".
    for (int p = 52; p <= 54; p++) m.programs[p] = "choir";
    m.fallback = "flute";
    // Indexed by Drum. The bass drum plays the bank instrument "bdrum", although its display name
    // is "bass".
    m.drum_instruments = {"bdrum", "snare", "tom", "cymbal", "hihat"};
    for (int n : {35, 36}) m.drum_notes[n] = Drum::bass;
    for (int n : {37, 38, 39, 40}) m.drum_notes[n] = Drum::snare;
    for (int n : {41, 43, 45, 47, 48, 50}) m.drum_notes[n] = Drum::tom;
    for (int n : {49, 51, 52, 53, 55, 57, 59}) m.drum_notes[n] = Drum::cymbal;
    for (int n : {42, 44, 46}) m.drum_notes[n] = Drum::hihat;
    return m;
}

// Sequencer ticks a second at tempo `ctemp`: the PIT input frequency divided by the timer period
// that divisor_period gives for tempo_divisor's divisor. A tempo of 0 or below passes -1 to
// divisor_period.
double sequencer_rate(int ctemp) {
    const int32_t divisor = ctemp > 0 ? tempo_divisor(uint32_t(ctemp)) : -1;
    return PIT_INPUT_HZ /
           double(divisor_period(divisor));
}

namespace {

constexpr int kMinTempo = 5;    // below this the tick period no longer fits the timer
constexpr int kMaxTempo = 600;  // 2,400 ticks a second at most
// advance() stops the conversion with SongLimitError once the MIDI time passes this many seconds.
constexpr double kMaxSeconds = 3600;
// Channel 9 counted from 0, which the warnings call channel 10.
constexpr int kDrumChannel = 9;
// Drum d plays on voice 6 + d, so the five drums take voices 6 to 10 after the six melodic voices
// of percussive mode.
constexpr int kFirstDrumVoice = 6;
// The centre of the 14-bit pitch bend range.
constexpr int kNoBend = 0x2000;
// Sequencer notes of the drum voices that keep one pitch: the bass drum's own, and the
// tom-tom tuning the snare drum, cymbal and hi-hat share with it.
constexpr int kBassDrumNote = 38, kDrumTuning = 48;

// A channel message, a set-tempo meta event, or a universal master-volume system exclusive
// message.
enum class Kind : uint8_t { channel, tempo, master };

// 16 bytes, so that a file of kMaxMidiBytes stays well under 100 MB once parsed.
struct MidiEvent {
    // Ticks from the start of the file. For format 2, parse_midi adds the lengths of the earlier
    // sequences.
    uint64_t tick = 0;
    Kind kind = Kind::channel;
    uint8_t status = 0, data1 = 0, data2 = 0;
    uint32_t tempo = 0;  // microseconds a quarter note; the master volume 0-16383
};

// Writes byte offsets and values in hexadecimal for the error messages.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Reads `bytes` bytes at `at` as a big-endian number. Nothing is bounds-checked here, so each
// caller first makes sure the bytes exist.
uint32_t be(const std::vector<uint8_t>& f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; k++) v = v << 8 | f[at + size_t(k)];
    return v;
}

// One track chunk's events (data at [begin, end) of the file), appended to `out`.
// Returns the tick of the track's end.
// What the tolerant reader passed over, for the warnings.
struct Skipped {
    uint32_t system_bytes = 0;  // status bytes 0xF1-0xFE and their data
    // Each entry is copied as it stands into the import's warnings.
    std::vector<std::string> notes;
    // import_midi adds the Converter's skipped counts to these before it writes the one "skipped"
    // warning.
    std::map<std::string, uint32_t> kinds;  // what was passed over, counted by kind
    std::string title;                      // the first track's name
};

// Thrown inside a track whose chunk was cut by the end of the file: the track ends there.
struct CutShort {
    // The message is not read: whoever catches this keeps the events read so far and ends the
    // track there.
    std::string what;
};

// Reads the events between `begin` and `end` with running status and appends them to `out` with
// ticks counted from the track's start. When the chunk was cut by the end of the file (`cut`),
// running out of bytes throws CutShort so the caller can keep the events read so far. Otherwise it
// is a malformed chunk and throws MidiError.
uint64_t parse_track(const std::vector<uint8_t>& f, size_t begin, size_t end, int track, bool cut,
                     std::vector<MidiEvent>& out, Skipped& skipped) {
    size_t p = begin;
    const std::string where = "track " + std::to_string(track) + ": ";
    // Checks that `n` more bytes lie before the chunk's end. Writing it as `end - p` cannot wrap,
    // because p never passes end.
    auto need = [&](size_t n, const char* what) {
        if (n > end - p) {
            if (cut) throw CutShort{where + what + " at byte " + hex(p)};
            throw MidiError(where + what + " at byte " + hex(p) +
                            " runs past the end of its chunk");
        }
    };
    // A variable-length number of at most four bytes, seven bits from each. For example, 0x81 0x00
    // reads as 128. A fourth byte with its high bit set is an error, so the largest value is
    // 0x0FFFFFFF.
    auto vlq = [&](const char* what) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            need(1, what);
            const uint8_t b = f[p++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        throw MidiError(where + what + " at byte " + hex(p - 4) + " is longer than 4 bytes");
    };
    uint64_t tick = 0;
    uint8_t running = 0;
    while (p < end) {
        tick += vlq("delta time");
        need(1, "event");
        const uint8_t b = f[p];
        // Meta event: FF, its type, a length, then data. The length is checked before anything is
        // read.
        if (b == 0xFF) {
            p++;
            need(1, "meta event");
            const uint8_t type = f[p++];
            const uint32_t len = vlq("meta event length");
            need(len, "meta event");
            // End of track: any bytes after it in the chunk are ignored.
            if (type == 0x2F) return tick;
            // Set tempo: three big-endian bytes of microseconds a quarter note. A tempo of 0 is
            // counted and dropped, because import_midi divides 60e6 by the tempo.
            if (type == 0x51 && len >= 3) {
                MidiEvent e;
                e.tick = tick;
                e.kind = Kind::tempo;
                e.tempo = be(f, p, 3);
                if (e.tempo == 0) {
                    skipped.kinds["tempo 0"]++;
                } else {
                    out.push_back(e);
                }
            } else if (type == 0x03 && track == 0 && skipped.title.empty()) {
                skipped.title.assign(f.begin() + long(p), f.begin() + long(p + len));
            }
            // Running status goes on after meta and system exclusive events, as tolerant
            // players keep it.
            p += len;
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            p++;
            const uint32_t len = vlq("system exclusive length");
            need(len, "system exclusive event");
            // Universal real-time master volume: 7F dev 04 01 lsb msb (F7).
            if (b == 0xF0 && len >= 6 && f[p] == 0x7F && f[p + 2] == 0x04 && f[p + 3] == 0x01 &&
                f[p + 4] < 0x80 && f[p + 5] < 0x80) {
                MidiEvent e;
                e.tick = tick;
                e.kind = Kind::master;
                e.tempo = uint32_t(f[p + 4]) | uint32_t(f[p + 5]) << 7;
                out.push_back(e);
            } else {
                skipped.kinds["system exclusive"]++;
            }
            p += len;
            continue;
        }
        // 0xF0, 0xF7 and 0xFF are handled above, so this covers the other bytes from 0xF1 to 0xFE.
        // They leave running status as it was.
        if (b > 0xF0) {
            // System common and real-time bytes do not belong in a file; players skip them
            // with the data bytes they take.
            p++;
            // Song position (F2) takes two data bytes, MTC quarter frame (F1) and song select (F3)
            // take one, and the rest take none. The skip stops early at a status byte or at the
            // chunk's end.
            const size_t data = b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
            size_t taken = 0;
            while (taken < data && p < end && f[p] < 0x80) p++, taken++;
            skipped.system_bytes += uint32_t(1 + taken);
            continue;
        }
        // A data byte in the status position reuses the last channel status. Only channel status
        // bytes set it, so meta and system exclusive events between them do not clear it.
        uint8_t status = running;
        if (b >= 0x80) {
            status = running = b;
            p++;
        } else if (running == 0) {
            throw MidiError(where + "data byte " + hex(b) + " at byte " + hex(p) +
                            " has no status before it");
        }
        const int high = status & 0xF0;
        // Program change and channel pressure carry one data byte; every other channel message
        // carries two.
        const size_t operands = high == 0xC0 || high == 0xD0 ? 1 : 2;
        need(operands, "channel event");
        for (size_t k = 0; k < operands; k++) {
            if (f[p + k] >= 0x80)
                throw MidiError(where + "data byte " + hex(f[p + k]) + " at byte " + hex(p + k) +
                                " is 0x80 or above");
        }
        MidiEvent e;
        e.tick = tick;
        e.status = status;
        e.data1 = f[p];
        e.data2 = operands == 2 ? f[p + 1] : 0;
        out.push_back(e);
        p += operands;
    }
    return tick;  // no end-of-track event: the chunk's end closes it
}

struct ParsedMidi {
    std::vector<MidiEvent> events;  // all tracks, in time order (ties in track order)
    // The latest end of any track, format 2 offsets included. It is the default end of the pass.
    uint64_t end_tick = 0;
    uint16_t division = 0;
    Skipped skipped;
};

// Checks the header, reads the declared number of MTrk chunks, turns a file that ends early into
// notes instead of errors, and sorts all events by tick.
ParsedMidi parse_midi(const std::vector<uint8_t>& f) {
    // The size limit is checked before anything else is read.
    if (f.size() > kMaxMidiBytes)
        throw SongLimitError(std::to_string(f.size()) + " bytes: a MIDI file of more than " +
                             std::to_string(kMaxMidiBytes >> 20) +
                             " MiB cannot fit the ending's song memory (" +
                             std::to_string(kSongMemoryBytes) + " event bytes)");
    // 14 bytes are the chunk's 8-byte header plus the 6 bytes of format, track count and division.
    if (f.size() < 14 || be(f, 0, 4) != 0x4D546864)  // "MThd"
        throw MidiError("not a MIDI file: no MThd header chunk");
    const uint32_t header = be(f, 4, 4);
    if (header < 6)
        throw MidiError("header chunk length " + std::to_string(header) + " is below 6");
    const uint32_t format = be(f, 8, 2), tracks = be(f, 10, 2);
    ParsedMidi out;
    Skipped& skipped = out.skipped;
    out.division = uint16_t(be(f, 12, 2));
    if (format > 2)
        throw MidiError("format " + std::to_string(format) + " is not a MIDI format (0, 1 or 2)");
    if (format == 0 && tracks > 1)
        skipped.notes.push_back("format 0 with " + std::to_string(tracks) +
                                " tracks: all are played together");
    if (format == 2 && tracks > 1)
        skipped.notes.push_back("format 2: its " + std::to_string(tracks) +
                                " sequences play one after another");
    if (out.division == 0) throw MidiError("time division 0");
    // SMPTE division: the high byte is minus the frames a second and the low byte is ticks a
    // frame. For example, 0xE728 gives 25 frames of 40 ticks.
    if (out.division & 0x8000) {
        const int fps = -int(int8_t(out.division >> 8));
        if (fps <= 0 || (out.division & 0xFF) == 0)
            throw MidiError("time division " + hex(out.division) + " is not valid");
    }
    // Skips the header data at its declared length, which may be more than 6, without going past
    // the file's end.
    size_t pos = 8 + std::min<size_t>(header, f.size() - 8);
    uint32_t found = 0;
    uint64_t offset = 0;  // format 2: where the next sequence starts
    // Only MTrk chunks count toward the declared track count; other chunk ids are stepped over.
    while (found < tracks) {
        if (f.size() - pos < 8) {
            skipped.notes.push_back("the file declares " + std::to_string(tracks) +
                                    " tracks and holds " + std::to_string(found));
            break;
        }
        const uint32_t id = be(f, pos, 4);
        uint32_t len = be(f, pos + 4, 4);
        // A chunk that claims more bytes than remain is shortened to the rest of the file, and
        // parse_track is told so through `cut`.
        const bool cut = len > f.size() - pos - 8;
        if (cut) len = uint32_t(f.size() - pos - 8);
        if (id == 0x4D54726B) {  // "MTrk"; other chunks are skipped
            std::vector<MidiEvent> ev;
            uint64_t end = 0;
            try {
                end = parse_track(f, pos + 8, pos + 8 + len, int(found), cut, ev, skipped);
            } catch (const CutShort&) {
                for (const MidiEvent& e : ev) end = std::max(end, e.tick);
                skipped.kinds["event cut by the end of the file"]++;
            }
            if (cut)
                skipped.notes.push_back("track " + std::to_string(found) +
                                        ": the file ends inside it (its chunk claims " +
                                        std::to_string(be(f, pos + 4, 4)) + " bytes, " +
                                        std::to_string(len) + " remain)");
            // Format 2 sequences follow one another. If the first ends at tick 960, each tick of
            // the second is moved on by 960.
            for (MidiEvent& e : ev) e.tick += offset;
            out.end_tick = std::max(out.end_tick, offset + end);
            if (format == 2) offset += end;
            // The first track is moved rather than copied.
            if (out.events.empty())
                out.events = std::move(ev);
            else
                out.events.insert(out.events.end(), ev.begin(), ev.end());
            found++;
        } else if (cut) {
            break;
        }
        pos += 8 + size_t(len);
    }
    if (found == 0) throw MidiError("the file holds no track (MTrk chunk)");
    if (skipped.system_bytes)
        skipped.notes.push_back(std::to_string(skipped.system_bytes) +
                                " stray system bytes (0xF1-0xFE) skipped");
    // Tracks are appended in order, so a stable sort keeps equal ticks in track order and in file
    // order within a track.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    return out;
}

// The song's tempo (multiplier, fraction) closest to `wanted` beats a minute.
struct TempoChoice {
    int multiplier = 1, fraction = 0, ctemp = 0;
};
// Tries every multiplier whose product with `basic` fits in 15 bits and every fraction from 0 to
// 127, with the tempo event_tempo computes for each. Tempos below kMinTempo are skipped, and
// because the comparison is strict the first of several equally close choices is kept.
TempoChoice closest_tempo(int basic, double wanted) {
    // A wanted tempo outside 5-600 is treated as the nearest bound; 1,000 beats a minute is
    // matched as 600.
    wanted = std::clamp(wanted, double(kMinTempo), double(kMaxTempo));
    TempoChoice best;
    double best_diff = std::numeric_limits<double>::max();
    for (int m = 0; m <= 255 && basic * m <= 0x7FFF; m++) {
        for (int f = 0; f < 128; f++) {
            const int c = event_tempo(int16_t(basic), uint8_t(m), uint8_t(f));
            if (c < kMinTempo) continue;
            const double d = std::abs(c - wanted);
            if (d < best_diff) {
                best_diff = d;
                best = {m, f, c};
            }
        }
    }
    return best;
}

// The level in dB that players give a controller or velocity value (0-127).
double level_db(double value) {
    return value <= 0 ? -200.0 : 40.0 * std::log10(value / 127.0);
}

// A controller the song does not carry, as the skipped list names it.
std::string controller_name(int number) {
    switch (number) {
        case 0:
        case 32:
            return "bank select (0, 32)";
        case 1:
            return "modulation (1)";
        case 10:
            return "pan (10)";
        case 91:
            return "reverb (91)";
        case 93:
            return "chorus (93)";
        case 6:
        case 38:
        case 98:
        case 99:
        case 100:
        case 101:
            return "parameter numbers and data entry (6, 38, 98-101)";
        case 120:
        case 123:
            return "all sound or notes off (120, 123)";
        default:
            return "controller " + std::to_string(number);
    }
}

// The voice volume (1-127) at which the driver plays an instrument `db` below its own
// output level: it scales the level's 63 - stored steps (`span`) by volume / 128, 0.75 dB
// a step.
int volume_for_db(double db, int span) {
    if (span <= 0) return 127;
    const double steps = -db / 0.75;
    const double v = 128.0 * (double(span) - steps) / double(span);
    return std::clamp(int(std::lround(v)), 1, 127);
}

// The call order is: construct, call start_drums in percussive mode, then call channel_event and
// master_volume for each event in time order, then close. import_midi writes the waits through `w`
// between these calls and reads the public fields afterwards.
class Converter {
  public:
    Converter(const MidiMapping& map, const MidiOptions& options, bool percussive,
              const std::vector<uint8_t>& bank)
        : map_(map), options_(options), percussive_(percussive), bank_(bank) {}

    EventWriter w;
    // The position of a name is the instrument number that program events write. spans_ runs
    // parallel to it.
    std::vector<std::string> names;
    // Counts notes that took a voice from a note still held down by its key, not from one held
    // only by the pedal.
    uint32_t stolen = 0;
    // Set when some note would have needed more than the instrument's own output level.
    bool clamped = false;
    std::map<int, uint32_t> dropped;  // drum notes without a drum (or left out)
    // Keyed by channel, program (the note number for drums) and drum flag. The map order is the
    // order of the import's program list.
    std::map<std::tuple<int, int, bool>, ProgramUse> uses;
    std::map<std::string, uint32_t> skipped;  // channel messages passed over, by kind

    // Returns the number of `name`, adding it the first time. Timbre byte 21 is the carrier's
    // stored level. Without a bank, or with a name the bank lacks, the span stays 63.
    int instrument(const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return int(it - names.begin());
        if (names.size() == 128) throw MidiError("the song needs more than 128 instruments");
        names.push_back(name);
        // The span of output level the driver scales: the carrier's 63 - stored level.
        int span = 63;
        if (!bank_.empty()) {
            if (const auto t = find_in_bnk(bank_, name)) span = 63 - ((*t)[21] & 0x3F);
        }
        spans_.push_back(span);
        return int(names.size() - 1);
    }

    // Gives each rhythm voice its drum's instrument before any note, and records it so drum_sound
    // writes a program change only when the instrument changes.
    void start_drums() {
        for (int d = 0; d < kDrumCount; d++) {
            drum_ins_[size_t(d)] = instrument(map_.drum_instruments[size_t(d)]);
            w.program(kFirstDrumVoice + d, drum_ins_[size_t(d)]);
        }
    }

    // A muted channel's events are dropped entirely, including its controllers and program
    // changes.
    void channel_event(const MidiEvent& e) {
        const int ch = e.status & 0x0F;
        if (options_.mute[size_t(ch)]) return;
        Channel& c = channels_[size_t(ch)];
        switch (e.status & 0xF0) {
            case 0x80:
                note_off(ch, e.data1);
                break;
            case 0x90:
                // A note-on with velocity 0 is treated as a note-off.
                if (e.data2 == 0) {
                    note_off(ch, e.data1);
                } else {
                    note_on(ch, e.data1, e.data2);
                }
                break;
            case 0xB0:
                // Controller 7 is volume and 11 is expression; both rescale every note already
                // sounding on the channel.
                if (e.data1 == 7 || e.data1 == 11) {
                    (e.data1 == 7 ? c.volume : c.expression) = e.data2;
                    update_volumes(ch);
                } else if (e.data1 == 64) {
                    const bool down = e.data2 >= 64;
                    if (c.pedal && !down) release_held(ch);
                    c.pedal = down;
                } else if (e.data1 == 121) {  // reset all controllers
                    c.volume = 127, c.expression = 127;
                    if (c.pedal) release_held(ch);
                    c.pedal = false;
                    update_volumes(ch);
                } else {
                    skipped[controller_name(e.data1)]++;
                }
                break;
            case 0xA0:
                skipped["key pressure"]++;
                break;
            case 0xD0:
                skipped["channel pressure"]++;
                break;
            // Only later notes use the new program; notes already sounding keep their voice's
            // instrument.
            case 0xC0:
                c.program = e.data1;
                break;
            case 0xE0:
                // Builds the 14-bit bend from the low and high data bytes. Only voices sounding
                // for this channel with a different bend get a pitch event.
                c.bend = e.data1 | e.data2 << 7;
                if (ch == kDrumChannel && percussive_) break;
                for (int v = 0; v < melodic_voices(); v++) {
                    Voice& vo = voices_[size_t(v)];
                    if (vo.sounding && vo.channel == ch && vo.bend != c.bend) {
                        w.pitch(v, c.bend);
                        vo.bend = c.bend;
                    }
                }
                break;
            default:
                break;
        }
    }

    // The master volume (0-16383) of a system exclusive message: every sounding note follows.
    void master_volume(int value) {
        master_ = value;
        for (int ch = 0; ch < 16; ch++)
            if (!options_.mute[size_t(ch)]) update_volumes(ch);
    }

    // Silences what still sounds and takes bends back, so that the next pass starts as the
    // first did.
    void close() {
        // Drum voices get a note-off for the note recorded on them. Resetting each melodic Voice
        // also makes its instrument unknown again.
        for (int v = 0; v < melodic_voices(); v++) {
            Voice& vo = voices_[size_t(v)];
            if (vo.sounding) w.note_off(v, vo.note);
            if (vo.bend != kNoBend) w.pitch(v, kNoBend);
            vo = Voice{};
        }
        for (int d = 0; d < kDrumCount; d++) {
            if (drum_note_[size_t(d)] >= 0) w.note_off(kFirstDrumVoice + d, drum_pitch(d, 0));
        }
    }

    // Whether the next channel event would write anything (so the wait before it is due).
    static bool writes(const MidiEvent& e) {
        const int high = e.status & 0xF0;
        return high == 0x80 || high == 0x90 || high == 0xE0 || high == 0xB0;
    }

  private:
    struct Voice {
        int channel = -1, note = -1;  // the MIDI channel and note (before transposing)
        bool sounding = false;
        bool held = false;  // released, but the sustain pedal keeps it sounding
        // clock_ at the voice's last note-on or release. The lowest value is the oldest when
        // choosing a voice.
        uint64_t since = 0;
        int instrument = -1;  // unknown: a note on the voice sets it
        int bend = kNoBend;
        int velocity = 0;
        int sent_note = -1;  // the note number written
        // update_volumes writes a volume event only when the new value differs from this.
        int volume = 0;      // the volume written last
    };
    struct Channel {
        int program = 0, bend = kNoBend, volume = 127, expression = 127;
        bool pedal = false;
    };

    // In percussive mode voices 6 to 10 belong to the drums.
    int melodic_voices() const { return percussive_ ? 6 : 9; }

    // The bass drum has a fixed note, the tom-tom follows the MIDI note when one is given, and the
    // snare, cymbal and hi-hat share the tom-tom's tuning.
    int drum_pitch(int d, int note) const {
        if (d == int(Drum::bass)) return kBassDrumNote;
        if (d == int(Drum::tom) && note > 0) return note;
        return kDrumTuning;
    }

    // Raw mode multiplies the levels linearly: velocity 100 at full volume, expression and master
    // stays 100, and the result never drops below 1. Otherwise the decibels add up. For example,
    // velocity 64 alone is about -11.9 dB, which with span 63 gives 96.
    int volume(int ch, int velocity, int instrument) {
        const Channel& c = channels_[size_t(ch)];
        if (options_.raw_velocities)
            return std::max(1, velocity * c.volume / 127 * c.expression / 127 * master_ / 16383);
        const double db = level_db(velocity) + level_db(c.volume) + level_db(c.expression) +
                          level_db(master_ * 127.0 / 16383.0) + options_.gain_db;
        // The small margin keeps rounding in the sum from setting the flag at full level.
        if (db > 0.05) clamped = true;
        return volume_for_db(std::min(db, 0.0), instrument >= 0 ? spans_[size_t(instrument)] : 63);
    }

    void count_use(int ch, int program, bool drum, const std::string& name) {
        ProgramUse& u = uses[{ch, program, drum}];
        u.channel = ch;
        u.program = program;
        u.drum = drum;
        u.instrument = name;
        u.notes++;
    }

    // Recomputes the volume of each sounding voice of the channel, held notes included, and writes
    // only the ones that change.
    void update_volumes(int ch) {
        for (int v = 0; v < melodic_voices(); v++) {
            Voice& vo = voices_[size_t(v)];
            if (!vo.sounding || vo.channel != ch) continue;
            const int vol = volume(ch, vo.velocity, vo.instrument);
            if (vol != vo.volume) {
                w.volume(v, vol);
                vo.volume = vol;
            }
        }
    }

    void release_held(int ch) {
        for (int v = 0; v < melodic_voices(); v++) {
            Voice& vo = voices_[size_t(v)];
            if (vo.sounding && vo.held && vo.channel == ch) key_off(v);
        }
    }

    // The note-off uses the note as written, after transposing. Updating `since` orders free
    // voices by when they were released.
    void key_off(int v) {
        Voice& vo = voices_[size_t(v)];
        w.note_off(v, vo.sent_note);
        vo.sounding = false;
        vo.held = false;
        vo.since = ++clock_;
    }

    // A drum note with a sound of its own: on its rhythm voice, else on a melodic voice.
    void drum_sound(int ch, int note, int velocity, const DrumSound& s) {
        const int d = s.voice;
        if (percussive_ && d >= 0) {
            const std::string& name = d == int(Drum::bass) ? s.instrument : s.single;
            count_use(ch, note, true, name);
            const int ins = instrument(name);
            if (drum_ins_[size_t(d)] != ins) {
                w.program(kFirstDrumVoice + d, ins);
                drum_ins_[size_t(d)] = ins;
            }
            const bool pitched = d == int(Drum::bass) || d == int(Drum::tom);
            const int pitch = pitched && s.note >= 0 ? s.note : drum_pitch(d, note);
            w.note_on(kFirstDrumVoice + d, pitch, volume(ch, velocity, ins));
            drum_note_[size_t(d)] = note;
            return;
        }
        count_use(ch, note, true, s.instrument);
        melodic_note(ch, note, s.note >= 0 ? s.note : note, velocity, instrument(s.instrument));
    }

    void note_on(int ch, int note, int velocity) {
        const bool drum_channel = ch == kDrumChannel;
        // In percussive mode, or with drums mapped to melodic voices, a drum note tries a note of
        // its own first, then its drum. A note that has neither is counted as dropped.
        if (drum_channel && (percussive_ || options_.drums == DrumMode::melodic)) {
            if (const auto s = map_.drum_sounds.find(note); s != map_.drum_sounds.end()) {
                drum_sound(ch, note, velocity, s->second);
                return;
            }
            const auto it = map_.drum_notes.find(note);
            if (it == map_.drum_notes.end()) {
                dropped[note]++;
                return;
            }
            const int d = int(it->second);
            const std::string& name = map_.drum_instruments[size_t(d)];
            count_use(ch, note, true, name);
            if (percussive_) {
                const int ins = instrument(name);
                w.note_on(kFirstDrumVoice + d, drum_pitch(d, note), volume(ch, velocity, ins));
                drum_note_[size_t(d)] = note;
                return;
            }
            melodic_note(ch, note, drum_pitch(d, note), velocity, instrument(name));
            return;
        }
        if (drum_channel) {
            dropped[note]++;
            return;
        }
        const Channel& c = channels_[size_t(ch)];
        // A program the mapping does not name plays the fallback instrument.
        const auto named = map_.programs.find(c.program);
        const std::string& name = named != map_.programs.end() ? named->second : map_.fallback;
        count_use(ch, c.program, false, name);
        const auto offset = map_.note_offsets.find(c.program);
        // The MIDI note plus the channel's transposition and the program's offset, kept within
        // 0-127. For example, 60 - 12 + 5 gives 53.
        const int sent = note + options_.transpose[size_t(ch)] +
                         (offset != map_.note_offsets.end() ? offset->second : 0);
        melodic_note(ch, note, std::clamp(sent, 0, 127), velocity, instrument(name));
    }

    // Picks a voice in this order: one already sounding this channel's note (retriggered), a free
    // voice that already holds the instrument, any free voice, the oldest voice held only by the
    // pedal, and last the oldest voice of all. Among free voices the one free longest wins.
    void melodic_note(int ch, int note, int sent, int velocity, int ins) {
        const Channel& c = channels_[size_t(ch)];
        int chosen = -1;
        for (int v = 0; v < melodic_voices() && chosen < 0; v++) {
            const Voice& vo = voices_[size_t(v)];
            if (vo.sounding && vo.channel == ch && vo.note == note) chosen = v;  // a repeat
        }
        // A free voice, one already holding the instrument first, longest free first.
        for (int pass = 0; pass < 2 && chosen < 0; pass++) {
            for (int v = 0; v < melodic_voices(); v++) {
                const Voice& vo = voices_[size_t(v)];
                if (vo.sounding || (pass == 0 && vo.instrument != ins)) continue;
                if (chosen < 0 || vo.since < voices_[size_t(chosen)].since) chosen = v;
            }
        }
        // Every voice sounds: the oldest note held only by the pedal gives way, else the
        // oldest note.
        for (int pass = 0; pass < 2 && chosen < 0; pass++) {
            for (int v = 0; v < melodic_voices(); v++) {
                const Voice& vo = voices_[size_t(v)];
                if (pass == 0 && !vo.held) continue;
                if (chosen < 0 || vo.since < voices_[size_t(chosen)].since) chosen = v;
            }
            // Only the last resort, taking a note whose key is still down, is counted.
            if (chosen >= 0 && pass == 1) stolen++;
        }
        Voice& vo = voices_[size_t(chosen)];
        // The program and bend are written only when they differ from the voice's. The whole Voice
        // is then replaced, with its fields in declaration order.
        if (vo.instrument != ins) w.program(chosen, ins);
        if (vo.bend != c.bend) w.pitch(chosen, c.bend);
        const int vol = volume(ch, velocity, ins);
        w.note_on(chosen, sent, vol);
        vo = Voice{ch, note, true, false, ++clock_, ins, c.bend, velocity, sent, vol};
    }

    // On the drum channel in percussive mode, a note-off silences its drum only if that drum's
    // last stroke was this note, so it does not cut a later note on the same drum. Everywhere else
    // it releases the first matching voice not already held; with the pedal down, the voice is
    // marked held instead.
    void note_off(int ch, int note) {
        const auto sound = map_.drum_sounds.find(note);
        const bool on_melodic = sound != map_.drum_sounds.end() && sound->second.voice < 0;
        if (ch == kDrumChannel && percussive_ && !on_melodic) {
            const auto it = map_.drum_notes.find(note);
            if (it == map_.drum_notes.end()) return;
            const int d = int(it->second);
            if (drum_note_[size_t(d)] != note) return;
            w.note_off(kFirstDrumVoice + d, drum_pitch(d, note));
            drum_note_[size_t(d)] = -1;
            return;
        }
        for (int v = 0; v < melodic_voices(); v++) {
            Voice& vo = voices_[size_t(v)];
            if (vo.sounding && !vo.held && vo.channel == ch && vo.note == note) {
                if (channels_[size_t(ch)].pedal) {
                    vo.held = true;
                } else {
                    key_off(v);
                }
                return;
            }
        }
    }

    // These are references: the mapping, options and bank must outlive the Converter.
    const MidiMapping& map_;
    const MidiOptions& options_;
    bool percussive_;
    const std::vector<uint8_t>& bank_;
    std::vector<int> spans_;
    std::array<Voice, 9> voices_{};
    std::array<Channel, 16> channels_{};
    // The MIDI note each drum last struck, or -1 once its note-off has been written.
    std::array<int, kDrumCount> drum_note_{-1, -1, -1, -1, -1};
    std::array<int, kDrumCount> drum_ins_{-1, -1, -1, -1, -1};  // instrument each holds
    uint64_t clock_ = 0;
    // Full master volume until a system exclusive message changes it.
    int master_ = 16383;
};

// The most notes that sound at once on the melodic channels (pedal not counted).
int melodic_polyphony(const std::vector<MidiEvent>& events, const MidiOptions& options) {
    std::map<std::pair<int, int>, int> on;
    int now = 0, most = 0;
    for (const MidiEvent& e : events) {
        if (e.kind != Kind::channel) continue;
        const int ch = e.status & 0x0F, high = e.status & 0xF0;
        if (ch == kDrumChannel || options.mute[size_t(ch)]) continue;
        if (high == 0x90 && e.data2 != 0) {
            on[{ch, e.data1}]++;
            most = std::max(most, ++now);
        } else if ((high == 0x80 || high == 0x90) && on[{ch, e.data1}] > 0) {
            on[{ch, e.data1}]--;
            now--;
        }
    }
    return most;
}

// The tick where the last note (or the pedal holding it) ends; the file's end when a note
// still sounds there.
uint64_t last_sound_tick(const ParsedMidi& parsed, const MidiOptions& options) {
    uint64_t last = 0;
    std::map<std::pair<int, int>, int> on;
    std::array<bool, 16> pedal{};
    for (const MidiEvent& e : parsed.events) {
        const int ch = e.status & 0x0F, high = e.status & 0xF0;
        if (e.kind != Kind::channel || options.mute[size_t(ch)]) continue;
        if (high == 0x90 && e.data2 != 0) {
            on[{ch, e.data1}]++;
        } else if (high == 0x80 || high == 0x90) {
            if (on[{ch, e.data1}] > 0) on[{ch, e.data1}]--;
            last = e.tick;
        } else if (high == 0xB0 && e.data1 == 64) {
            pedal[size_t(ch)] = e.data2 >= 64;
            last = e.tick;
        }
    }
    for (const auto& [key, count] : on)
        if (count > 0) return parsed.end_tick;
    for (const bool down : pedal)
        if (down) return parsed.end_tick;
    return last;
}

// The tick of the first note that sounds (0 when none does).
uint64_t first_note_tick(const ParsedMidi& parsed, const MidiOptions& options) {
    for (const MidiEvent& e : parsed.events) {
        const int ch = e.status & 0x0F;
        if (e.kind == Kind::channel && (e.status & 0xF0) == 0x90 && e.data2 != 0 &&
            !options.mute[size_t(ch)])
            return e.tick;
    }
    return 0;
}

}  // namespace

// Parses the file, works out the drum mode and the basic tempo, runs the events through a
// Converter while turning MIDI time into sequencer waits, closes the stream with a loop marker,
// and collects warnings. It throws MidiError for a malformed file and SongLimitError when the song
// cannot fit.
MidiImport import_midi(const std::vector<uint8_t>& midi, const MidiMapping& mapping,
                       const std::vector<uint8_t>& bank, const MidiOptions& options) {
    const ParsedMidi parsed = parse_midi(midi);
    const bool smpte = parsed.division & 0x8000;
    double seconds_per_tick = 0;
    if (smpte) {
        const int fps = -int(int8_t(parsed.division >> 8));
        // 29 stands for 29.97 frames a second. For example, 25 frames of 40 ticks give 1/1000 s a
        // tick.
        seconds_per_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * (parsed.division & 0xFF));
    }
    auto tick_seconds = [&](uint32_t tempo) {
        // A metrical tick is the quarter-note time divided by the division. For example, 500,000
        // µs at 480 ticks is about 1.04 ms.
        return smpte ? seconds_per_tick : tempo / 1e6 / parsed.division;
    };

    MidiImport result;
    for (const std::string& note : parsed.skipped.notes) result.warnings.push_back(note);

    uint32_t tempo = 500000;  // 120 beats a minute until the file says otherwise
    uint32_t drum_hits = 0;
    for (const MidiEvent& e : parsed.events) {
        // A later tempo at tick 0 overrides an earlier one. Only mapped drum notes on unmuted
        // channels make drum hits.
        if (e.kind == Kind::tempo && e.tick == 0) tempo = e.tempo;
        if (e.kind == Kind::channel && (e.status & 0xF0) == 0x90 &&
            (e.status & 0x0F) == kDrumChannel && e.data2 != 0 &&
            (mapping.drum_notes.count(e.data1) || mapping.drum_sounds.count(e.data1)))
            drum_hits++;
    }
    if (options.mute[kDrumChannel]) drum_hits = 0;
    bool percussive = false;
    if (drum_hits > 0) {
        const int poly = melodic_polyphony(parsed.events, options);
        switch (options.drums) {
            case DrumMode::percussive:
                percussive = true;
                break;
            case DrumMode::automatic:
                // Automatic mode goes percussive when the melody fits six voices, or when there
                // are at least 16 drum hits, even at the cost of melody notes.
                percussive = poly <= 6 || drum_hits >= 16;
                if (!percussive)
                    result.warnings.push_back(
                        std::to_string(drum_hits) + " drum hit" + (drum_hits == 1 ? "" : "s") +
                        " left out: percussive mode would leave 6 voices to a melody that needs " +
                        std::to_string(poly) + " (--drums percussive keeps them)");
                break;
            default:
                break;
        }
    }
    // Drums that percussive mode does not play are left out unless mapped to melodic voices.
    const DrumMode drums = percussive                           ? DrumMode::percussive
                           : options.drums == DrumMode::melodic ? DrumMode::melodic
                                                                : DrumMode::drop;

    result.song.mode = percussive ? 1 : 0;
    result.song.title = parsed.skipped.title.substr(0, 30);
    // The file's opening tempo is matched with a basic tempo of 1, so 500,000 µs a quarter (120
    // beats a minute) is matched to the closest tempo to 120. SMPTE files, whose timing does not
    // follow tempo events, get 120.
    const int basic = smpte ? 120 : closest_tempo(1, 60e6 / tempo).ctemp;
    result.song.basic_tempo = int16_t(basic);

    Converter conv(mapping, options, percussive, bank);
    // Multiplier 1 and fraction 0 set the tempo to basic_tempo by the header's formula, so each
    // looped pass starts at that rate.
    conv.w.tempo(1, 0);
    int ctemp = basic;
    if (percussive) conv.start_drums();

    // The pass: from the start (or the first note, trimmed) to the end of the longest
    // track, the last note's end, or the loop point asked for.
    const uint64_t first_note = first_note_tick(parsed, options);
    const uint64_t start_tick = options.trim ? first_note : 0;
    uint64_t end_tick = parsed.end_tick;
    // Ending at the last note's end is used only when no loop time is given.
    if (options.loop_at_seconds < 0 && options.loop_at_last_note) {
        const uint64_t last = last_sound_tick(parsed, options);
        if (last > 0) end_tick = last;
    }
    end_tick = std::max(end_tick, start_tick);
    const double loop_at = options.loop_at_seconds;

    // Sequencer time: from the last tempo event (at `seg_pos` ticks, `seg_seconds`) on at
    // the rate it set.
    double seconds = 0, seg_seconds = 0, rate = sequencer_rate(ctemp);
    uint64_t last_tick = start_tick, pos = 0, seg_pos = 0;
    auto advance = [&] {
        if (seconds > kMaxSeconds) throw SongLimitError("the song lasts more than an hour");
        // The target is rounded from the segment's start, so rounding does not build up from wait
        // to wait. At 480 ticks a second, 0.5 s into a segment that starts at tick 0 gives a
        // target of 240.
        const uint64_t target = seg_pos + uint64_t(std::llround((seconds - seg_seconds) * rate));
        if (target > pos) {
            conv.w.wait(uint32_t(target - pos));
            pos = target;
        }
    };
    // Ticks before a trimmed start count as the start itself. Time only moves forward, at the
    // tempo in force before this event.
    auto move_to = [&](uint64_t tick) {
        tick = std::max(tick, start_tick);
        if (tick > last_tick) seconds += double(tick - last_tick) * tick_seconds(tempo);
        last_tick = std::max(last_tick, tick);
    };
    auto too_big = [&] {
        char by[32];
        std::snprintf(by, sizeof by, "%.1f", seconds);
        return SongLimitError(
            "the song needs more than the " + std::to_string(kSongMemoryBytes) +
            " event bytes the ending's song memory holds (" + std::to_string(conv.w.size()) +
            " bytes by " + by +
            " s): shorten it (--loop-at SECONDS), leave channels out (--mute) or thin the notes "
            "in a MIDI editor");
    };
    for (const MidiEvent& e : parsed.events) {
        // Without a loop time, events after the end tick stop the pass. With one, the first event
        // beyond it stops the pass, and `seconds` goes back to the previous event's time.
        if (loop_at < 0 && e.tick > end_tick) break;
        const double before = seconds;
        move_to(e.tick);
        if (loop_at >= 0 && seconds > loop_at) {
            seconds = before;
            break;
        }
        // move_to has already timed the gap up to this event at the old tempo. If the rounded
        // tempo stays the same, nothing is written.
        if (e.kind == Kind::tempo && !smpte) {
            tempo = e.tempo;
            const TempoChoice t = closest_tempo(basic, 60e6 / tempo);
            if (t.ctemp == ctemp) continue;
            advance();
            conv.w.tempo(t.multiplier, t.fraction);
            ctemp = t.ctemp;
            seg_pos = pos;
            seg_seconds = seconds;
            rate = sequencer_rate(ctemp);
        } else if (e.kind == Kind::master) {
            advance();
            conv.master_volume(int(e.tempo));
        } else if (e.kind == Kind::channel) {
            if (drums == DrumMode::drop && (e.status & 0x0F) == kDrumChannel) {
                if ((e.status & 0xF0) == 0x90 && e.data2 != 0) conv.dropped[e.data1]++;
                continue;
            }
            // Writing the wait here puts it before the bytes this event produces.
            if (Converter::writes(e)) advance();
            conv.channel_event(e);
        }
        // Checked after every event, so a song that is too long stops soon after it passes the
        // limit.
        if (conv.w.size() > kSongMemoryBytes) throw too_big();
    }
    // A pass with a loop time lasts exactly that long. Otherwise it runs to the end tick or the
    // last event reached.
    if (loop_at >= 0) {
        seconds = std::max(seconds, loop_at);
    } else {
        move_to(std::max(end_tick, last_tick));
    }
    advance();
    // The note-offs and bend resets fall at the pass's end, just before the loop marker.
    conv.close();
    result.song.events = conv.w.finish(true);
    if (result.song.events.size() > kSongMemoryBytes) throw too_big();
    // pos stays 0 only when the whole pass rounds to no wait.
    if (pos == 0)
        throw SongLimitError(
            "a pass of the song is shorter than one sequencer tick (every event falls on one "
            "instant), so the ending would repeat it without pause and never go on: give the "
            "notes their lengths, or set the pass with --loop-at SECONDS");
    result.song.instruments = conv.names;
    result.seconds = seconds;
    result.clamped = conv.clamped;
    // When the start was trimmed, the silence cut off is timed through the tempo events that come
    // before the first note.
    if (first_note > start_tick) {
        double lead = 0;
        uint32_t t = 500000;
        uint64_t at = 0;
        for (const MidiEvent& e : parsed.events) {
            if (e.tick >= first_note) break;
            if (e.kind != Kind::tempo) continue;
            lead += double(e.tick - at) * tick_seconds(t);
            at = e.tick;
            t = e.tempo;
        }
        result.leading_silence = lead + double(first_note - at) * tick_seconds(t);
    }

    for (const std::string& name : conv.names) {
        if (!bank.empty() && !find_in_bnk(bank, name))
            result.warnings.push_back("instrument \"" + name +
                                      "\" is not in the bank: its notes play silent");
    }
    for (auto& [key, use] : conv.uses) {
        // With no bank given, every instrument counts as present.
        use.in_bank = bank.empty() || find_in_bnk(bank, use.instrument).has_value();
        result.programs.push_back(use);
    }
    // In automatic mode, dropped drums were already reported when the mode was chosen, so the
    // count is reported only when drop was asked for. In the other modes, each note without a drum
    // gets its own warning.
    if (drums == DrumMode::drop) {
        uint32_t hits = 0;
        for (const auto& [note, count] : conv.dropped) hits += count;
        if (hits && options.drums == DrumMode::drop)
            result.warnings.push_back(std::to_string(hits) + " drum hit" + (hits == 1 ? "" : "s") +
                                      " on channel 10 left out (--drums drop)");
    } else {
        for (const auto& [note, count] : conv.dropped)
            result.warnings.push_back("drum note " + std::to_string(note) +
                                      " has no drum: " + std::to_string(count) + " hit" +
                                      (count == 1 ? "" : "s") + " dropped");
    }
    if (conv.stolen)
        result.warnings.push_back(std::to_string(conv.stolen) + " note" +
                                  (conv.stolen == 1 ? "" : "s") +
                                  " cut short: more notes at once than melodic voices");
    // Everything passed over, by kind, most first.
    std::map<std::string, uint32_t> kinds = parsed.skipped.kinds;
    for (const auto& [kind, count] : conv.skipped) kinds[kind] += count;
    if (!kinds.empty()) {
        std::vector<std::pair<std::string, uint32_t>> sorted(kinds.begin(), kinds.end());
        // Sorted by count, largest first. The sort is stable, so equal counts keep the map's
        // alphabetical order.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string line = "skipped (the song does not carry them):";
        for (size_t k = 0; k < sorted.size(); k++)
            line += (k ? ", " : " ") + std::to_string(sorted[k].second) + " " + sorted[k].first;
        result.warnings.push_back(line);
    }
    return result;
}

}  // namespace music
