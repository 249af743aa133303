// veskakit ims from-midi / example-midi: songs from Standard MIDI Files.
//
//   veskakit ims from-midi IN.mid OUT.ims --bank BANK [--map MAP.json] [--gain DB]
//       [--raw-velocities] [--drums MODE] [--mute CH,...] [--transpose CH:N] [--loop-at S]
//   veskakit ims example-midi OUT.mid          a short original tune to try it with
//
// By default the song is brought to the demo song's loudness: it is played once on a
// quiet emulated PC, measured, and converted again with the gain that was missing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "demo/midi_example.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "music/midi_import.h"
#include "tools/commands/commands.h"
#include "tools/commands/genmidi_map.h"
#include "tools/commands/media_args.h"
#include "tools/gm_bank.h"
#include "tools/song_render.h"

namespace tools {

namespace {

using json = nlohmann::json;

// The footer printed under from-midi's options. The map keys and drum names it lists are the ones
// apply_mapping and drum_index accept, so a change to either needs this text changed with it.
const char* kMapHelp =
    "The mapping file (JSON) changes the built-in mapping entry by entry; every part is\n"
    "optional:\n"
    "  {\n"
    "    \"programs\": {\"0\": \"harp\", \"73\": \"flute\"},   program 0-127 -> bank name\n"
    "    \"default\": \"flute\",                          programs without an entry\n"
    "    \"drums\": {\"36\": \"bass\", \"38\": \"snare\", \"37\": \"none\"},\n"
    "                  channel-10 note -> bass, snare, tom, cymbal, hihat or none (dropped)\n"
    "    \"drum_instruments\": {\"bass\": \"bdrum\", \"hihat\": \"hihat\"}\n"
    "                  bank name of each drum voice\n"
    "    \"note_offsets\": {\"0\": -12},                semitones added to a program's notes\n"
    "    \"drum_sounds\": {\"36\": {\"instrument\": \"gp36\", \"single\": \"gr36\", \"note\": 21,\n"
    "                            \"voice\": \"bass\"}}   a drum note's own sound: both operators\n"
    "                  (melodic voice, bass drum), the carrier alone (other drum voices), the\n"
    "                  note it always plays, its drum voice or \"melodic\"\n"
    "  }\n"
    "Built in: program families on the demo bank's flute, strings, bass, harp, bell, organ\n"
    "and choir; drums bdrum, snare, tom, cymbal, hihat; notes 35-36 bass drum, 37-40 snare,\n"
    "41/43/45/47/48/50 toms, 49/51/52/53/55/57/59 cymbal, 42/44/46 hi-hat.\n"
    "Timing: 240 sequencer ticks a quarter note; the base tempo is the first MIDI tempo in\n"
    "beats a minute and each MIDI tempo change becomes a tempo event. Waits longer than 255\n"
    "ticks are carried by no-op events (0xB0). The song loops at the end of the longest\n"
    "track (--loop-at-last-note: where the last note ends; --trim: from the first note).\n"
    "--bank GM: the built-in General MIDI bank and its map (bnk from-genmidi makes such\n"
    "banks); --bank-out writes the song's own instruments, to ship as SIGNAL.BNK.\n"
    "Refused (status 1): a pass of no tick, more than 196,608 event bytes, a song whose\n"
    "notes would keep the ending from going on, a MIDI file over 4 MiB. A song that plays\n"
    "more than 1 % late on the default machine is named.\n"
    "Loudness: velocity, volume (7), expression (11) and the master volume message each\n"
    "give 40 log10(v / full) dB; the sustain pedal (64) holds notes; what else the file\n"
    "holds (pan, modulation, channel pressure...) is counted in a warning. The song is\n"
    "then brought to the demo song's level (--gain sets the change yourself,\n"
    "--raw-velocities keeps the file's values).\n"
    "The table printed at the end shows which bank instrument each program became.\n"
    "Example: veskakit ims from-midi tune.mid S-END2.FX4 --bank SIGNAL.BNK --map map.json\n"
    "Example: veskakit ims from-midi piano.mid S-END2.FX4 --bank SIGNAL.BNK --drums drop "
    "--transpose 1:12\n"
    "Example: veskakit ims from-midi song.mid mod/S-END2.FX4 --bank GM --bank-out "
    "mod/SIGNAL.BNK";

// Reads a key that must be a whole decimal number in lo..hi, or throws a FormatError naming what
// and the key. When std::stoi throws (empty text, letters first, beyond int), used is set to zero,
// so that case fails the same test. Example: "73" with 0-127 gives 73, while "73a" stops after two
// characters and is refused.
int parse_number(const std::string& key, int lo, int hi, const std::string& what) {
    size_t used = 0;
    int v = -1;
    try {
        v = std::stoi(key, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Requiring used to cover the whole key refuses trailing text as well as values out of range.
    if (used != key.size() || v < lo || v > hi)
        throw formats::FormatError(what + " \"" + key + "\" is not a number " + std::to_string(lo) +
                                   "-" + std::to_string(hi));
    return v;
}

// Returns name's position in music::kDrumNames, which is also the Drum value and the
// drum_instruments index. The match is exact, so "Bass" or "bass " is refused, with where in the
// message.
int drum_index(const std::string& name, const std::string& where) {
    for (int d = 0; d < music::kDrumCount; d++) {
        if (name == music::kDrumNames[size_t(d)]) return d;
    }
    throw formats::FormatError(where + ": \"" + name +
                               "\" is not bass, snare, tom, cymbal or hihat");
}

// An instrument name must be a JSON string of 1 to 8 bytes. A number, null, an empty string or a
// 9-byte name throws, naming where.
std::string bank_name(const json& v, const std::string& where) {
    if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 8)
        throw formats::FormatError(where + ": an instrument name of 1 to 8 characters is needed");
    return v.get<std::string>();
}

}  // namespace

// Applies one JSON mapping onto map in place. Each entry replaces or removes only the keys it
// names, so the function can run after the built-in mapping and after another mapping file. A
// syntax error, a non-object, an unknown top-level key or a bad value throws a FormatError
// starting with path.
void apply_mapping(music::MidiMapping& map, const std::vector<uint8_t>& bytes,
                   const std::string& path) {
    json j;
    try {
        j = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        throw formats::FormatError(path + ": " + e.what());
    }
    if (!j.is_object()) throw formats::FormatError(path + ": not a JSON object");
    // nlohmann::json objects iterate their keys in sorted order. Within one file "drum_sounds" is
    // therefore handled before "drums", and a note listed in both ends with its drums entry, which
    // erases the drum sound.
    for (const auto& [key, value] : j.items()) {
        const std::string where = path + ": " + key;
        // A value of "programs", "note_offsets", "drums", "drum_sounds" or "drum_instruments" that
        // is not an object falls through to the unknown-entry error at the end.
        if (key == "programs" && value.is_object()) {
            for (const auto& [p, name] : value.items())
                map.programs[parse_number(p, 0, 127, where + ": program")] =
                    bank_name(name, where + "." + p);
        } else if (key == "default") {
            map.fallback = bank_name(value, where);
        } else if (key == "note_offsets" && value.is_object()) {
            for (const auto& [p, n] : value.items()) {
                // Only JSON integers from -48 to 48 pass. Example: {"0": -12} sets note_offsets[0]
                // to -12, while 49 or 1.5 is refused before the program key is checked.
                if (!n.is_number_integer() || n.get<int>() < -48 || n.get<int>() > 48)
                    throw formats::FormatError(where + "." + p + ": semitones from -48 to 48");
                map.note_offsets[parse_number(p, 0, 127, where + ": program")] = n.get<int>();
            }
        } else if (key == "drums" && value.is_object()) {
            for (const auto& [n, drum] : value.items()) {
                const int note = parse_number(n, 0, 127, where + ": note");
                if (!drum.is_string())
                    throw formats::FormatError(where + "." + n + ": a drum name");
                // Naming a plain drum for a note drops any sound of its own that an earlier
                // mapping gave it, such as the GM bank's map. The note then plays its drum voice's
                // instrument.
                map.drum_sounds.erase(note);
                // "none" removes the note from drum_notes, so channel-10 hits on it are dropped.
                if (drum.get<std::string>() == "none") {
                    map.drum_notes.erase(note);
                } else {
                    map.drum_notes[note] =
                        music::Drum(drum_index(drum.get<std::string>(), where + "." + n));
                }
            }
        } else if (key == "drum_sounds" && value.is_object()) {
            for (const auto& [n, d] : value.items()) {
                const int note = parse_number(n, 0, 127, where + ": note");
                const std::string at = where + "." + n;
                // Only "instrument" is required. "single" defaults to the instrument, "voice" to
                // melodic, and "note" keeps DrumSound's default when it is absent.
                if (!d.is_object() || !d.contains("instrument"))
                    throw formats::FormatError(at + ": an object with an instrument");
                music::DrumSound s;
                s.instrument = bank_name(d["instrument"], at + ".instrument");
                s.single = d.contains("single") ? bank_name(d["single"], at + ".single")
                                                : s.instrument;
                if (d.contains("note")) {
                    if (!d["note"].is_number_integer())
                        throw formats::FormatError(at + ".note: a note 0-127");
                    // The integer goes through text so that parse_number applies the 0-127 range.
                    // Example: 200 becomes "200" and is refused.
                    s.note = parse_number(std::to_string(d["note"].get<int>()), 0, 127,
                                          at + ".note");
                }
                // A missing voice, or one that is not a string, means melodic (-1). A voice given
                // as a number is therefore taken as melodic, not refused.
                const std::string voice =
                    d.contains("voice") && d["voice"].is_string() ? d["voice"].get<std::string>()
                                                                  : "melodic";
                s.voice = voice == "melodic" ? -1 : drum_index(voice, at + ".voice");
                map.drum_sounds[note] = s;
                // A drum voice also routes the note to that drum in drum_notes. A melodic sound
                // leaves drum_notes as earlier entries left it.
                if (s.voice >= 0) map.drum_notes[note] = music::Drum(s.voice);
            }
        } else if (key == "drum_instruments" && value.is_object()) {
            // The keys here are drum names, not numbers: {"bass": "bdrum"} stores "bdrum" at the
            // bass drum's index.
            for (const auto& [d, name] : value.items())
                map.drum_instruments[size_t(drum_index(d, where))] =
                    bank_name(name, where + "." + d);
        } else if (key == "names") {
            // The instruments' names, for the reader of the file.
        } else {
            throw formats::FormatError(where +
                                       ": unknown entry (programs, default, note_offsets, drums, "
                                       "drum_sounds, drum_instruments, names; each an object but "
                                       "default)");
        }
    }
}

namespace {

// The built-in mapping (or the General MIDI bank's), changed by the mapping file if given.
music::MidiMapping read_mapping(const std::string& path, bool gm) {
    // Later layers win key by key: first the built-in mapping, then the GM bank's map when --bank
    // GM is given, then the user's file.
    music::MidiMapping map = music::MidiMapping::defaults();
    if (gm) apply_mapping(map, gm_map_bytes(), "the GM bank's map");
    if (!path.empty())
        apply_mapping(map, read_input(path, "a JSON mapping", "JSON text"), path);
    return map;
}

// The values of the from-midi command line, filled in by CLI11 through the references
// register_midi passes to it.
struct FromMidiArgs {
    // drums holds the --drums word as typed; midi_options checks it against the four modes.
    std::string in, out, bank, bank_out, map, drums = "auto";
    std::vector<std::string> mute, transpose;
    // loop_at stays -1 unless --loop-at is given, and midi_options tests loop_at >= 0 to tell
    // whether it was.
    double gain_db = 0, loop_at = -1;
    bool raw = false, trim = false, loop_at_last_note = false;
    // Kept so that from_midi can tell --gain 0 from no --gain, since gain_db is 0 in both cases.
    CLI::Option* gain_option = nullptr;
};

// "1,10" (channels 1-16 as players number them).
int channel_number(const std::string& text, const std::string& option) {
    // Reads a channel numbered 1-16 and returns 0-15. Example: "10" gives 9, the index into
    // MidiOptions' mute and transpose arrays. Empty text, "0", "17" or "3x" throws a UsageError
    // naming option.
    size_t used = 0;
    int ch = 0;
    try {
        ch = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || ch < 1 || ch > 16)
        throw UsageError(option + " '" + text + "': channels are 1 to 16");
    return ch - 1;
}

// Turns the text options into MidiOptions. It throws a UsageError for a bad value or combination,
// and from_midi calls it before any file is read.
music::MidiOptions midi_options(const FromMidiArgs& a) {
    music::MidiOptions o;
    o.raw_velocities = a.raw;
    o.gain_db = a.gain_db;
    o.loop_at_seconds = a.loop_at;
    o.trim = a.trim;
    o.loop_at_last_note = a.loop_at_last_note;
    if (a.loop_at_last_note && a.loop_at >= 0)
        throw UsageError("--loop-at and --loop-at-last-note do not go together");
    const std::map<std::string, music::DrumMode> modes = {
        {"auto", music::DrumMode::automatic},
        {"percussive", music::DrumMode::percussive},
        {"drop", music::DrumMode::drop},
        {"melodic", music::DrumMode::melodic}};
    const auto mode = modes.find(a.drums);
    if (mode == modes.end())
        throw UsageError("--drums '" + a.drums + "': auto, percussive, drop or melodic");
    o.drums = mode->second;
    // Each --mute value may be a comma list. For "3,4" the first piece is "3", then the piece from
    // after the comma is "4": when no comma is left, substr takes the rest. An empty piece, as in
    // "3,", throws. Muting a channel twice only sets the flag again.
    for (const std::string& list : a.mute) {
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            o.mute[size_t(channel_number(list.substr(start, comma - start), "--mute"))] = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // Example "2:-12": the colon is at 1 and channel "2" gives index 1. "-12" parses with used 3,
    // equal to the 3 characters after the colon, so transpose[1] becomes -12. A later value for
    // the same channel overwrites an earlier one.
    for (const std::string& t : a.transpose) {
        const size_t colon = t.find(':');
        if (colon == std::string::npos)
            throw UsageError("--transpose '" + t + "': expected CHANNEL:SEMITONES, e.g. 2:-12");
        const int ch = channel_number(t.substr(0, colon), "--transpose");
        size_t used = 0;
        int n = 0;
        try {
            n = std::stoi(t.substr(colon + 1), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != t.size() - colon - 1 || n < -96 || n > 96)
            throw UsageError("--transpose '" + t + "': semitones from -96 to 96");
        o.transpose[size_t(ch)] = n;
    }
    return o;
}

// Runs the import with the MIDI path put in front of any FormatError's message. from_midi calls it
// again while normalising, with only options.gain_db changed.
music::MidiImport convert(const FromMidiArgs& a, const std::vector<uint8_t>& midi,
                          const music::MidiMapping& map, const std::vector<uint8_t>& bank,
                          const music::MidiOptions& options) {
    try {
        return music::import_midi(midi, map, bank, options);
    } catch (const formats::FormatError& e) {  // the song's MidiError among them
        throw formats::FormatError(a.in + ": " + e.what());
    }
}

// How loud the song plays, measured over at most its first two minutes.
double song_loudness(const music::MidiImport& r, const std::vector<uint8_t>& bank) {
    // The render length is the song's seconds plus a margin, capped at 120 s. Example: a 30 s song
    // renders 31.05 s, and a 200 s song renders 120 s.
    const double seconds = std::min(120.0, 0.55 + r.seconds + 0.5);
    // Each call writes the IMS bytes again and renders them with the bank, so a reconverted song
    // is measured as it now is.
    return tools::loudness_dbfs(render_song_samples(music::write_ims(r.song), bank, seconds));
}

// Prints one row per program use, with the channel shown as 1-16. An instrument the bank lacks is
// flagged as silent.
void print_programs(const music::MidiImport& r) {
    std::printf("  channel  program            instrument  notes\n");
    for (const music::ProgramUse& u : r.programs) {
        // 32 bytes hold "drum note " or "program " with any int. snprintf cuts a longer text short
        // rather than writing past the buffer.
        char what[32];
        if (u.drum)
            std::snprintf(what, sizeof what, "drum note %d", u.program);
        else
            std::snprintf(what, sizeof what, "program %d", u.program);
        std::printf("  %7d  %-17s  %-10s  %5u%s\n", u.channel + 1, what, u.instrument.c_str(),
                    u.notes, u.in_bank ? "" : "  NOT IN THE BANK (silent)");
    }
}

// The MIDI file, read in bounded memory: a file of more than the import takes is refused
// after reading one byte more than that, whatever its size.
std::vector<uint8_t> read_midi(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) fail(path, "cannot open", std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    // The size test runs before each read, so reading stops after the first chunk that takes the
    // total past kMaxMidiBytes. Memory stays under the limit plus one 64 KiB chunk, however large
    // the file is.
    while (bytes.size() <= music::kMaxMidiBytes &&
           (got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // errno is taken before fclose, which may change it, so the message reports the read's own
    // error.
    const bool failed = std::ferror(fp) != 0;
    const int error = errno;
    std::fclose(fp);
    if (failed) fail(path, "cannot read", std::strerror(error));
    if (bytes.size() > music::kMaxMidiBytes)
        fail(path, "too large for a song",
             "a MIDI file of more than " + std::to_string(music::kMaxMidiBytes >> 20) +
                 " MiB cannot fit the ending's song memory (" +
                 std::to_string(music::kSongMemoryBytes) +
                 " event bytes); cut it or thin it in a MIDI editor");
    // foreign_kind gives an empty string or a description of the bytes. A file recognised as
    // anything other than a MIDI file is refused, with its kind named.
    const std::string kind = foreign_kind(bytes);
    if (!kind.empty() && kind != "a MIDI file") fail(path, "not a MIDI file", "it is " + kind);
    return bytes;
}

// The order matters. All usage checks and output-versus-input checks run before any file is read.
// Then the mapping, the MIDI file and the bank are read, and the song is converted, timed and
// normalised. Files are written only after that, so a refused song leaves no output behind.
void from_midi(const FromMidiArgs& a) {
    // GM is not a path, so an empty string is passed in its place and no bank file is compared
    // with the output.
    check_not_an_input(a.out, {a.in, a.bank == "GM" ? "" : a.bank, a.map});
    music::MidiOptions options = midi_options(a);
    // count() tells whether --gain was on the command line, even when it was given as --gain 0.
    if (a.raw && a.gain_option && a.gain_option->count())
        throw UsageError("--gain and --raw-velocities do not go together");
    const bool gm = a.bank == "GM";
    if (gm && a.bank_out.empty())
        throw UsageError(
            "--bank GM needs --bank-out FILE.BNK: the song's instruments are written there, to "
            "ship beside the song as SIGNAL.BNK");
    // The bank written must not overwrite any file the command reads or writes: the MIDI file, the
    // song output, the bank file (unless GM) and the map.
    if (!a.bank_out.empty()) {
        std::vector<std::string> inputs = {a.in, a.out};
        if (!gm) inputs.push_back(a.bank);
        if (!a.map.empty()) inputs.push_back(a.map);
        check_not_an_input(a.bank_out, inputs);
    }
    const music::MidiMapping map = read_mapping(a.map, gm);
    const std::vector<uint8_t> midi = read_midi(a.in);
    const std::vector<uint8_t> bank = gm ? gm_bank_bytes() : load_bank_bytes(a.bank);
    music::MidiImport result = convert(a, midi, map, bank, options);

    // The song on the default machine, before it is played to measure its loudness: one
    // that keeps the program from going on is refused, one that plays late is named (the
    // gain changes its timing by a volume event here and there at most).
    const SongTiming timing = time_song(music::write_ims(result.song), bank);
    // A song that keeps the program from ending is refused before the slower loudness renders are
    // run.
    if (!timing.ended) {
        char why[240];
        std::snprintf(why, sizeof why,
                      "its events take the program longer than the song lasts (up to %u at one "
                      "instant), so the ending would not end: spread the notes or leave channels "
                      "out (--mute)",
                      timing.most_at_once);
        fail(a.in, "a song the ending cannot play", why);
    }

    // Normalise: measure, convert again with the gain that was missing (the loudest notes
    // stop at full volume, so a second step may still add some).
    const bool normalise = !a.raw && !(a.gain_option && a.gain_option->count());
    std::string loudness;
    // An import that lists no program use is not measured, and the loudness line is left out.
    if (normalise && !result.programs.empty()) {
        double level = song_loudness(result, bank);
        // At most two reconversions are made, stopping once the level is within 0.5 dB of the demo
        // song's. A level at or below -150 dBFS skips the loop. Example: 6 dB short adds 6 dB and
        // converts again; if clamped notes still leave it 1.2 dB short, the second step adds 1.2
        // dB more.
        for (int step = 0; step < 2 && level > -150; step++) {
            const double missing = kDemoSongLoudnessDbfs - level;
            if (std::abs(missing) < 0.5) break;
            options.gain_db += missing;
            result = convert(a, midi, map, bank, options);
            level = song_loudness(result, bank);
        }
        // The line is built now but printed after the song's summary, so it follows the file's own
        // line.
        char line[160];
        std::snprintf(line, sizeof line,
                      "loudness %.1f dBFS (the demo song's %.1f), gain %+.1f dB%s\n", level,
                      kDemoSongLoudnessDbfs, options.gain_db,
                      result.clamped ? "; the loudest notes are at full volume" : "");
        loudness = line;
    }
    // All output comes from the last conversion, so the warnings, the bank and the summary match
    // the song that is written.
    const std::vector<uint8_t> ims = music::write_ims(result.song);
    for (const std::string& w : result.warnings) warn(a.in, w);
    if (!a.bank_out.empty()) {
        // Only the instruments the song names, as the bank holds them.
        std::vector<music::Instrument> used;
        // Names the bank lacks are left out. The written bank can then hold fewer instruments than
        // the song names, and print_programs flags those as silent.
        for (const std::string& name : result.song.instruments)
            if (const auto t = music::find_in_bnk(bank, name)) used.push_back({name, *t});
        formats::write_file(a.bank_out, music::write_bnk(used));
        std::printf("%s: %zu instruments, the song's own\n", a.bank_out.c_str(), used.size());
    }
    formats::write_file(a.out, ims);
    // The stream length and seconds printed come from the events and base tempo alone, not from
    // emulation.
    const music::StreamLength len =
        music::measure_stream(result.song.events, result.song.basic_tempo);
    std::printf("%s: %s mode, base tempo %d, %zu stream bytes, %.1f s a pass, %zu instruments\n",
                a.out.c_str(), result.song.mode ? "percussive" : "melodic", result.song.basic_tempo,
                result.song.events.size(), len.seconds, result.song.instruments.size());
    // Leading silence longer than 0.05 s is reported, with the option that removes it.
    if (result.leading_silence > 0.05)
        std::printf("  %.1f s of silence before the first note (--trim leaves it out)\n",
                    result.leading_silence);
    if (const std::string late = lateness_text(timing); !late.empty())
        std::printf("  plays late in the ending: %s\n", late.c_str());
    if (!loudness.empty()) std::printf("  %s", loudness.c_str());
    print_programs(result);
}

}  // namespace

// Adds from-midi and example-midi under ims. Each command's values live in a shared_ptr that its
// callback captures, so they outlive this function. result is captured by reference, so the int
// passed in must outlive parsing and the callbacks.
void register_midi(CLI::App& ims, int& result) {
    auto args = std::make_shared<FromMidiArgs>();
    auto* cmd =
        ims.add_subcommand("from-midi", "An IMS song from a Standard MIDI File (format 0, 1 or 2)");
    cmd->add_option("IN.mid", args->in, "MIDI file")->required();
    cmd->add_option("OUT.ims", args->out, "IMS song to write")->required();
    cmd->add_option("--bank", args->bank,
                    "BNK bank the song will play with (names checked), or GM: the built-in "
                    "General MIDI bank (each program and drum note its own instrument)")
        ->required();
    cmd->add_option("--bank-out", args->bank_out,
                    "write the instruments the song uses, from the bank, as a BNK bank to ship "
                    "as SIGNAL.BNK (needed with --bank GM)");
    cmd->add_option("--map", args->map, "JSON mapping of programs and drum notes (see below)");
    args->gain_option = cmd->add_option(
        "--gain", args->gain_db,
        "level change in dB for every note, instead of matching the demo song's loudness");
    cmd->add_flag("--raw-velocities", args->raw,
                  "volume = velocity x channel volume / 127, as the file gives it (no curve, "
                  "no loudness matching)");
    // capture_default_str makes the help show the default "auto".
    cmd->add_option("--drums", args->drums,
                    "channel 10: auto (percussive mode unless the melody needs more than 6 "
                    "voices), percussive, drop, or melodic (drum sounds on melodic voices)")
        ->capture_default_str();
    // allow_extra_args(false) makes each --mute take one value; repeated options collect in the
    // vector, and each value may still be a comma list.
    cmd->add_option("--mute", args->mute, "channels to leave out, e.g. 10 or 3,4 (1-16)")
        ->allow_extra_args(false);
    cmd->add_option("--transpose", args->transpose,
                    "CHANNEL:SEMITONES, e.g. 2:-12 (may be given more than once)")
        ->allow_extra_args(false);
    cmd->add_option("--loop-at", args->loop_at,
                    "seconds at which a pass ends and the song starts over (default: at the "
                    "end of the MIDI file's longest track)");
    cmd->add_flag("--loop-at-last-note", args->loop_at_last_note,
                  "start over where the last note ends (the silence after it left out)");
    cmd->add_flag("--trim", args->trim,
                  "leave out the silence before the first note (kept by default)");
    cmd->footer(kMapHelp);
    // The status that run_command returns for from_midi is stored in the caller's result.
    cmd->callback([args, &result] { result = run_command([&] { from_midi(*args); }); });

    auto out = std::make_shared<std::string>();
    auto* ex = ims.add_subcommand("example-midi", "Write a short original tune as a MIDI file");
    ex->add_option("OUT.mid", *out, "MIDI file to write")->required();
    ex->footer("Example: veskakit ims example-midi tune.mid");
    ex->callback([out, &result] {
        result = run_command([&] {
            // The tune's bytes come from demo::example_midi; their size is printed after writing.
            const std::vector<uint8_t> bytes = demo::example_midi();
            formats::write_file(*out, bytes);
            std::printf("%s: %zu bytes\n", out->c_str(), bytes.size());
        });
    });
}

}  // namespace tools
