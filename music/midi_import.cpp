#include "music/midi_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "music/song_format.h"
#include "platform/time.h"

namespace music {

const std::array<const char*, kDrumCount> kDrumNames = {"bass", "snare", "tom", "cymbal", "hihat"};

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
    for (int p = 0; p < 128; p++) m.programs[p] = family[p / 8];
    m.programs[46] = "harp";  // orchestral harp
    for (int p = 52; p <= 54; p++) m.programs[p] = "choir";
    m.fallback = "flute";
    m.drum_instruments = {"bdrum", "snare", "tom", "cymbal", "hihat"};
    for (int n : {35, 36}) m.drum_notes[n] = Drum::bass;
    for (int n : {37, 38, 39, 40}) m.drum_notes[n] = Drum::snare;
    for (int n : {41, 43, 45, 47, 48, 50}) m.drum_notes[n] = Drum::tom;
    for (int n : {49, 51, 52, 53, 55, 57, 59}) m.drum_notes[n] = Drum::cymbal;
    for (int n : {42, 44, 46}) m.drum_notes[n] = Drum::hihat;
    return m;
}

double sequencer_rate(int ctemp) {
    const int32_t divisor = ctemp > 0 ? tempo_divisor(uint32_t(ctemp)) : -1;
    return double(platform::kOscHz) / double(platform::kOscPerPitClock) /
           double(divisor_period(divisor));
}

namespace {

constexpr int kMinTempo = 5;    // below this the tick period no longer fits the timer
constexpr int kMaxTempo = 600;  // 2,400 ticks a second at most
constexpr double kMaxSeconds = 3600;
constexpr int kDrumChannel = 9;
constexpr int kFirstDrumVoice = 6;
constexpr int kNoBend = 0x2000;
// Sequencer notes of the drum voices that keep one pitch: the bass drum's own, and the
// tom-tom tuning the snare drum, cymbal and hi-hat share with it.
constexpr int kBassDrumNote = 38, kDrumTuning = 48;

enum class Kind { channel, tempo, title };

struct MidiEvent {
    uint64_t tick = 0;
    Kind kind = Kind::channel;
    uint8_t status = 0, data1 = 0, data2 = 0;
    uint32_t tempo = 0;  // microseconds a quarter note
    std::string text;
};

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

uint32_t be(const std::vector<uint8_t>& f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; k++) v = v << 8 | f[at + size_t(k)];
    return v;
}

// One track chunk's events (data at [begin, end) of the file), appended to `out`.
// Returns the tick of the track's end.
uint64_t parse_track(const std::vector<uint8_t>& f, size_t begin, size_t end, int track,
                     std::vector<MidiEvent>& out) {
    size_t p = begin;
    const std::string where = "track " + std::to_string(track) + ": ";
    auto need = [&](size_t n, const char* what) {
        if (n > end - p)
            throw MidiError(where + what + " at byte " + hex(p) +
                            " runs past the end of its chunk");
    };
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
        if (b == 0xFF) {
            p++;
            need(1, "meta event");
            const uint8_t type = f[p++];
            const uint32_t len = vlq("meta event length");
            need(len, "meta event");
            if (type == 0x2F) return tick;
            if (type == 0x51 && len >= 3) {
                MidiEvent e;
                e.tick = tick;
                e.kind = Kind::tempo;
                e.tempo = be(f, p, 3);
                out.push_back(e);
            } else if (type == 0x03 && track == 0) {
                MidiEvent e;
                e.tick = tick;
                e.kind = Kind::title;
                e.text.assign(f.begin() + long(p), f.begin() + long(p + len));
                out.push_back(e);
            }
            p += len;
            running = 0;
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            p++;
            const uint32_t len = vlq("system exclusive length");
            need(len, "system exclusive event");
            p += len;
            running = 0;
            continue;
        }
        uint8_t status = running;
        if (b >= 0x80) {
            if (b >= 0xF0)
                throw MidiError(where + "status " + hex(b) + " at byte " + hex(p) +
                                " is not allowed in a file");
            status = running = b;
            p++;
        } else if (running == 0) {
            throw MidiError(where + "data byte " + hex(b) + " at byte " + hex(p) +
                            " has no status before it");
        }
        const int high = status & 0xF0;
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
    uint64_t end_tick = 0;
    uint16_t division = 0;
};

ParsedMidi parse_midi(const std::vector<uint8_t>& f) {
    if (f.size() < 8 || be(f, 0, 4) != 0x4D546864)  // "MThd"
        throw MidiError("not a MIDI file: no MThd header chunk");
    const uint32_t header = be(f, 4, 4);
    if (header < 6)
        throw MidiError("header chunk length " + std::to_string(header) + " is below 6");
    if (header > f.size() - 8)
        throw MidiError("header chunk claims " + std::to_string(header) +
                        " bytes, the file holds " + std::to_string(f.size() - 8) + " after it");
    const uint32_t format = be(f, 8, 2), tracks = be(f, 10, 2);
    ParsedMidi out;
    out.division = uint16_t(be(f, 12, 2));
    if (format > 1)
        throw MidiError("format " + std::to_string(format) + " is not supported (0 or 1)");
    if (format == 0 && tracks != 1)
        throw MidiError("format 0 with " + std::to_string(tracks) + " tracks (must be 1)");
    if (out.division == 0) throw MidiError("time division 0");
    if (out.division & 0x8000) {
        const int fps = -int(int8_t(out.division >> 8));
        if (fps <= 0 || (out.division & 0xFF) == 0)
            throw MidiError("time division " + hex(out.division) + " is not valid");
    }
    size_t pos = 8 + size_t(header);
    uint32_t found = 0;
    while (found < tracks) {
        if (f.size() - pos < 8)
            throw MidiError("the file declares " + std::to_string(tracks) +
                            " tracks and ends after " + std::to_string(found) + " (byte " +
                            hex(pos) + ")");
        const uint32_t id = be(f, pos, 4), len = be(f, pos + 4, 4);
        if (len > f.size() - pos - 8)
            throw MidiError("chunk at byte " + hex(pos) + " claims " + std::to_string(len) +
                            " bytes, only " + std::to_string(f.size() - pos - 8) + " remain");
        if (id == 0x4D54726B) {  // "MTrk"; other chunks are skipped
            std::vector<MidiEvent> ev;
            const uint64_t end = parse_track(f, pos + 8, pos + 8 + len, int(found), ev);
            out.end_tick = std::max(out.end_tick, end);
            out.events.insert(out.events.end(), ev.begin(), ev.end());
            found++;
        }
        pos += 8 + size_t(len);
    }
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    return out;
}

// The song's tempo (multiplier, fraction) closest to `wanted` beats a minute.
struct TempoChoice {
    int multiplier = 1, fraction = 0, ctemp = 0;
};
TempoChoice closest_tempo(int basic, double wanted) {
    wanted = std::clamp(wanted, double(kMinTempo), double(kMaxTempo));
    TempoChoice best;
    double best_diff = std::numeric_limits<double>::max();
    for (int m = 0; m <= 255 && basic * m <= 0x7FFF; m++) {
        for (int f = 0; f < 128; f++) {
            const int c = basic * m + basic * f / 128;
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

class Converter {
  public:
    Converter(const MidiMapping& map, bool percussive) : map_(map), percussive_(percussive) {}

    EventWriter w;
    std::vector<std::string> names;
    uint32_t stolen = 0;
    std::map<int, uint32_t> dropped;  // drum notes without a drum

    int instrument(const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return int(it - names.begin());
        if (names.size() == 128) throw MidiError("the song needs more than 128 instruments");
        names.push_back(name);
        return int(names.size() - 1);
    }

    void start_drums() {
        for (int d = 0; d < kDrumCount; d++)
            w.program(kFirstDrumVoice + d, instrument(map_.drum_instruments[size_t(d)]));
    }

    void channel_event(const MidiEvent& e) {
        const int ch = e.status & 0x0F;
        Channel& c = channels_[size_t(ch)];
        switch (e.status & 0xF0) {
            case 0x80:
                note_off(ch, e.data1);
                break;
            case 0x90:
                if (e.data2 == 0) {
                    note_off(ch, e.data1);
                } else {
                    note_on(ch, e.data1, e.data2);
                }
                break;
            case 0xB0:
                if (e.data1 == 7) c.volume = e.data2;
                break;
            case 0xC0:
                c.program = e.data1;
                break;
            case 0xE0:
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

    // Silences what still sounds and takes bends back, so that the next pass starts as the
    // first did.
    void close() {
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
        return high == 0x80 || high == 0x90 || high == 0xE0;
    }

  private:
    struct Voice {
        int channel = -1, note = -1;
        bool sounding = false;
        uint64_t since = 0;
        int instrument = -1;  // unknown: a note on the voice sets it
        int bend = kNoBend;
    };
    struct Channel {
        int program = 0, bend = kNoBend, volume = 127;
    };

    int melodic_voices() const { return percussive_ ? 6 : 9; }

    int drum_pitch(int d, int note) const {
        if (d == int(Drum::bass)) return kBassDrumNote;
        if (d == int(Drum::tom) && note > 0) return note;
        return kDrumTuning;
    }

    int volume(int ch, int velocity) const {
        return std::max(1, velocity * channels_[size_t(ch)].volume / 127);
    }

    void note_on(int ch, int note, int velocity) {
        if (ch == kDrumChannel && percussive_) {
            const auto it = map_.drum_notes.find(note);
            if (it == map_.drum_notes.end()) {
                dropped[note]++;
                return;
            }
            const int d = int(it->second);
            w.note_on(kFirstDrumVoice + d, drum_pitch(d, note), volume(ch, velocity));
            drum_note_[size_t(d)] = note;
            return;
        }
        if (ch == kDrumChannel) {
            dropped[note]++;
            return;
        }
        const Channel& c = channels_[size_t(ch)];
        const auto named = map_.programs.find(c.program);
        const int ins = instrument(named != map_.programs.end() ? named->second : map_.fallback);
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
        if (chosen < 0) {  // every voice sounds: the oldest note gives way
            chosen = 0;
            for (int v = 1; v < melodic_voices(); v++) {
                if (voices_[size_t(v)].since < voices_[size_t(chosen)].since) chosen = v;
            }
            stolen++;
        }
        Voice& vo = voices_[size_t(chosen)];
        if (vo.instrument != ins) w.program(chosen, ins);
        if (vo.bend != c.bend) w.pitch(chosen, c.bend);
        w.note_on(chosen, note, volume(ch, velocity));
        vo = Voice{ch, note, true, ++clock_, ins, c.bend};
    }

    void note_off(int ch, int note) {
        if (ch == kDrumChannel && percussive_) {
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
            if (vo.sounding && vo.channel == ch && vo.note == note) {
                w.note_off(v, note);
                vo.sounding = false;
                vo.since = ++clock_;
                return;
            }
        }
    }

    const MidiMapping& map_;
    bool percussive_;
    std::array<Voice, 9> voices_{};
    std::array<Channel, 16> channels_{};
    std::array<int, kDrumCount> drum_note_{-1, -1, -1, -1, -1};
    uint64_t clock_ = 0;
};

}  // namespace

MidiImport import_midi(const std::vector<uint8_t>& midi, const MidiMapping& mapping,
                       const std::vector<uint8_t>& bank) {
    const ParsedMidi parsed = parse_midi(midi);
    const bool smpte = parsed.division & 0x8000;
    double seconds_per_tick = 0;
    if (smpte) {
        const int fps = -int(int8_t(parsed.division >> 8));
        seconds_per_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * (parsed.division & 0xFF));
    }
    auto tick_seconds = [&](uint32_t tempo) {
        return smpte ? seconds_per_tick : tempo / 1e6 / parsed.division;
    };

    bool percussive = false;
    uint32_t tempo = 500000;  // 120 beats a minute until the file says otherwise
    std::string title;
    for (const MidiEvent& e : parsed.events) {
        if (e.kind == Kind::tempo && e.tick == 0 && e.tempo != 0) tempo = e.tempo;
        if (e.kind == Kind::title && title.empty()) title = e.text;
        if (e.kind == Kind::channel && (e.status & 0xF0) == 0x90 &&
            (e.status & 0x0F) == kDrumChannel && e.data2 != 0 && mapping.drum_notes.count(e.data1))
            percussive = true;
    }

    MidiImport result;
    result.song.mode = percussive ? 1 : 0;
    result.song.title = title.substr(0, 30);
    const int basic = smpte ? 120 : closest_tempo(1, 60e6 / tempo).ctemp;
    result.song.basic_tempo = int16_t(basic);

    Converter conv(mapping, percussive);
    conv.w.tempo(1, 0);
    int ctemp = basic;
    if (percussive) conv.start_drums();

    // Sequencer time: from the last tempo event (at `seg_pos` ticks, `seg_seconds`) on at
    // the rate it set.
    double seconds = 0, seg_seconds = 0, rate = sequencer_rate(ctemp);
    uint64_t last_tick = 0, pos = 0, seg_pos = 0;
    auto advance = [&] {
        if (seconds > kMaxSeconds) throw MidiError("the song lasts more than an hour");
        const uint64_t target = seg_pos + uint64_t(std::llround((seconds - seg_seconds) * rate));
        if (target > pos) {
            conv.w.wait(uint32_t(target - pos));
            pos = target;
        }
    };
    auto move_to = [&](uint64_t tick) {
        seconds += double(tick - last_tick) * tick_seconds(tempo);
        last_tick = tick;
    };
    for (const MidiEvent& e : parsed.events) {
        move_to(e.tick);
        if (e.kind == Kind::tempo && !smpte && e.tempo != 0) {
            tempo = e.tempo;
            const TempoChoice t = closest_tempo(basic, 60e6 / tempo);
            if (t.ctemp == ctemp) continue;
            advance();
            conv.w.tempo(t.multiplier, t.fraction);
            ctemp = t.ctemp;
            seg_pos = pos;
            seg_seconds = seconds;
            rate = sequencer_rate(ctemp);
        } else if (e.kind == Kind::channel) {
            if (Converter::writes(e)) advance();
            conv.channel_event(e);
        }
    }
    move_to(std::max(parsed.end_tick, last_tick));
    advance();
    conv.close();
    result.song.events = conv.w.finish(true);
    result.song.instruments = conv.names;

    for (const std::string& name : conv.names) {
        if (!bank.empty() && !find_in_bnk(bank, name))
            result.warnings.push_back("instrument \"" + name +
                                      "\" is not in the bank: its notes play silent");
    }
    for (const auto& [note, count] : conv.dropped)
        result.warnings.push_back("drum note " + std::to_string(note) +
                                  " has no drum: " + std::to_string(count) + " hit" +
                                  (count == 1 ? "" : "s") + " dropped");
    if (conv.stolen)
        result.warnings.push_back(std::to_string(conv.stolen) + " note" +
                                  (conv.stolen == 1 ? "" : "s") +
                                  " cut short: more notes at once than melodic voices");
    return result;
}

}  // namespace music
