// veskakit ims from-midi / example-midi: songs from Standard MIDI Files.
//
//   veskakit ims from-midi IN.mid OUT.ims --bank BANK [--map MAP.json] [--gain DB]
//       [--raw-velocities] [--drums MODE] [--mute CH,...] [--transpose CH:N] [--loop-at S]
//   veskakit ims example-midi OUT.mid          a short original tune to try it with
//
// By default the song is brought to the demo song's loudness: it is played once on a
// quiet emulated PC, measured, and converted again with the gain that was missing.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "demo/midi_example.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "music/midi_import.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/song_render.h"

namespace tools {

namespace {

using json = nlohmann::json;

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
    "  }\n"
    "Built in: program families on the demo bank's flute, strings, bass, harp, bell, organ\n"
    "and choir; drums bdrum, snare, tom, cymbal, hihat; notes 35-36 bass drum, 37-40 snare,\n"
    "41/43/45/47/48/50 toms, 49/51/52/53/55/57/59 cymbal, 42/44/46 hi-hat.\n"
    "Timing: 240 sequencer ticks a quarter note; the base tempo is the first MIDI tempo in\n"
    "beats a minute and each MIDI tempo change becomes a tempo event. Waits longer than 255\n"
    "ticks are carried by no-op events (0xB0). The song ends with a loop marker.\n"
    "Loudness: velocity, volume (7) and expression (11) each give 40 log10(v / 127) dB;\n"
    "the sustain pedal (64) holds notes. The song is then brought to the demo song's level\n"
    "(--gain sets the change yourself, --raw-velocities keeps the file's values).\n"
    "The table printed at the end shows which bank instrument each program became.\n"
    "Example: veskakit ims from-midi tune.mid S-END2.FX4 --bank SIGNAL.BNK --map map.json\n"
    "Example: veskakit ims from-midi piano.mid S-END2.FX4 --bank SIGNAL.BNK --drums drop "
    "--transpose 1:12";

int parse_number(const std::string& key, int lo, int hi, const std::string& what) {
    size_t used = 0;
    int v = -1;
    try {
        v = std::stoi(key, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != key.size() || v < lo || v > hi)
        throw formats::FormatError(what + " \"" + key + "\" is not a number " + std::to_string(lo) +
                                   "-" + std::to_string(hi));
    return v;
}

int drum_index(const std::string& name, const std::string& where) {
    for (int d = 0; d < music::kDrumCount; d++) {
        if (name == music::kDrumNames[size_t(d)]) return d;
    }
    throw formats::FormatError(where + ": \"" + name +
                               "\" is not bass, snare, tom, cymbal or hihat");
}

std::string bank_name(const json& v, const std::string& where) {
    if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 8)
        throw formats::FormatError(where + ": an instrument name of 1 to 8 characters is needed");
    return v.get<std::string>();
}

music::MidiMapping read_mapping(const std::string& path) {
    music::MidiMapping map = music::MidiMapping::defaults();
    if (path.empty()) return map;
    const std::vector<uint8_t> bytes = read_input(path, "a JSON mapping", "JSON text");
    json j;
    try {
        j = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        throw formats::FormatError(path + ": " + e.what());
    }
    if (!j.is_object()) throw formats::FormatError(path + ": not a JSON object");
    for (const auto& [key, value] : j.items()) {
        const std::string where = path + ": " + key;
        if (key == "programs" && value.is_object()) {
            for (const auto& [p, name] : value.items())
                map.programs[parse_number(p, 0, 127, where + ": program")] =
                    bank_name(name, where + "." + p);
        } else if (key == "default") {
            map.fallback = bank_name(value, where);
        } else if (key == "drums" && value.is_object()) {
            for (const auto& [n, drum] : value.items()) {
                const int note = parse_number(n, 0, 127, where + ": note");
                if (!drum.is_string())
                    throw formats::FormatError(where + "." + n + ": a drum name");
                if (drum.get<std::string>() == "none") {
                    map.drum_notes.erase(note);
                } else {
                    map.drum_notes[note] =
                        music::Drum(drum_index(drum.get<std::string>(), where + "." + n));
                }
            }
        } else if (key == "drum_instruments" && value.is_object()) {
            for (const auto& [d, name] : value.items())
                map.drum_instruments[size_t(drum_index(d, where))] =
                    bank_name(name, where + "." + d);
        } else {
            throw formats::FormatError(where +
                                       ": unknown entry (programs, default, drums, "
                                       "drum_instruments; each an object but default)");
        }
    }
    return map;
}

struct FromMidiArgs {
    std::string in, out, bank, map, drums = "auto";
    std::vector<std::string> mute, transpose;
    double gain_db = 0, loop_at = -1;
    bool raw = false;
    CLI::Option* gain_option = nullptr;
};

// "1,10" (channels 1-16 as players number them).
int channel_number(const std::string& text, const std::string& option) {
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

music::MidiOptions midi_options(const FromMidiArgs& a) {
    music::MidiOptions o;
    o.raw_velocities = a.raw;
    o.gain_db = a.gain_db;
    o.loop_at_seconds = a.loop_at;
    const std::map<std::string, music::DrumMode> modes = {
        {"auto", music::DrumMode::automatic},
        {"percussive", music::DrumMode::percussive},
        {"drop", music::DrumMode::drop},
        {"melodic", music::DrumMode::melodic}};
    const auto mode = modes.find(a.drums);
    if (mode == modes.end())
        throw UsageError("--drums '" + a.drums + "': auto, percussive, drop or melodic");
    o.drums = mode->second;
    for (const std::string& list : a.mute) {
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            o.mute[size_t(channel_number(list.substr(start, comma - start), "--mute"))] = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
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
    const double seconds = std::min(120.0, 0.55 + r.seconds + 0.5);
    return tools::loudness_dbfs(render_song_samples(music::write_ims(r.song), bank, seconds));
}

void print_programs(const music::MidiImport& r) {
    std::printf("  channel  program            instrument  notes\n");
    for (const music::ProgramUse& u : r.programs) {
        char what[32];
        if (u.drum)
            std::snprintf(what, sizeof what, "drum note %d", u.program);
        else
            std::snprintf(what, sizeof what, "program %d", u.program);
        std::printf("  %7d  %-17s  %-10s  %5u%s\n", u.channel + 1, what, u.instrument.c_str(),
                    u.notes, u.in_bank ? "" : "  NOT IN THE BANK (silent)");
    }
}

void from_midi(const FromMidiArgs& a) {
    check_not_an_input(a.out, {a.in, a.bank, a.map});
    music::MidiOptions options = midi_options(a);
    if (a.raw && a.gain_option && a.gain_option->count())
        throw UsageError("--gain and --raw-velocities do not go together");
    const music::MidiMapping map = read_mapping(a.map);
    const std::vector<uint8_t> midi = read_input(a.in, "a MIDI file", "a MIDI file");
    const std::vector<uint8_t> bank = load_bank_bytes(a.bank);
    music::MidiImport result = convert(a, midi, map, bank, options);

    // Normalise: measure, convert again with the gain that was missing (the loudest notes
    // stop at full volume, so a second step may still add some).
    const bool normalise = !a.raw && !(a.gain_option && a.gain_option->count());
    std::string loudness;
    if (normalise && !result.programs.empty()) {
        double level = song_loudness(result, bank);
        for (int step = 0; step < 2 && level > -150; step++) {
            const double missing = kDemoSongLoudnessDbfs - level;
            if (std::abs(missing) < 0.5) break;
            options.gain_db += missing;
            result = convert(a, midi, map, bank, options);
            level = song_loudness(result, bank);
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "loudness %.1f dBFS (the demo song's %.1f), gain %+.1f dB%s\n", level,
                      kDemoSongLoudnessDbfs, options.gain_db,
                      result.clamped ? "; the loudest notes are at full volume" : "");
        loudness = line;
    }
    for (const std::string& w : result.warnings) warn(a.in, w);
    formats::write_file(a.out, music::write_ims(result.song));
    const music::StreamLength len =
        music::measure_stream(result.song.events, result.song.basic_tempo);
    std::printf("%s: %s mode, base tempo %d, %zu stream bytes, %.1f s a pass, %zu instruments\n",
                a.out.c_str(), result.song.mode ? "percussive" : "melodic", result.song.basic_tempo,
                result.song.events.size(), len.seconds, result.song.instruments.size());
    if (!loudness.empty()) std::printf("  %s", loudness.c_str());
    print_programs(result);
}

}  // namespace

void register_midi(CLI::App& ims, int& result) {
    auto args = std::make_shared<FromMidiArgs>();
    auto* cmd =
        ims.add_subcommand("from-midi", "An IMS song from a Standard MIDI File (format 0, 1 or 2)");
    cmd->add_option("IN.mid", args->in, "MIDI file")->required();
    cmd->add_option("OUT.ims", args->out, "IMS song to write")->required();
    cmd->add_option("--bank", args->bank, "BNK bank the song will play with (names checked)")
        ->required();
    cmd->add_option("--map", args->map, "JSON mapping of programs and drum notes (see below)");
    args->gain_option = cmd->add_option(
        "--gain", args->gain_db,
        "level change in dB for every note, instead of matching the demo song's loudness");
    cmd->add_flag("--raw-velocities", args->raw,
                  "volume = velocity x channel volume / 127, as the file gives it (no curve, "
                  "no loudness matching)");
    cmd->add_option("--drums", args->drums,
                    "channel 10: auto (percussive mode unless the melody needs more than 6 "
                    "voices), percussive, drop, or melodic (drum sounds on melodic voices)")
        ->capture_default_str();
    cmd->add_option("--mute", args->mute, "channels to leave out, e.g. 10 or 3,4 (1-16)")
        ->allow_extra_args(false);
    cmd->add_option("--transpose", args->transpose,
                    "CHANNEL:SEMITONES, e.g. 2:-12 (may be given more than once)")
        ->allow_extra_args(false);
    cmd->add_option("--loop-at", args->loop_at,
                    "seconds at which a pass ends and the song starts over (default: where the "
                    "last note ends; the silence after it is left out)");
    cmd->footer(kMapHelp);
    cmd->callback([args, &result] { result = run_command([&] { from_midi(*args); }); });

    auto out = std::make_shared<std::string>();
    auto* ex = ims.add_subcommand("example-midi", "Write a short original tune as a MIDI file");
    ex->add_option("OUT.mid", *out, "MIDI file to write")->required();
    ex->footer("Example: veskakit ims example-midi tune.mid");
    ex->callback([out, &result] {
        result = run_command([&] {
            const std::vector<uint8_t> bytes = demo::example_midi();
            formats::write_file(*out, bytes);
            std::printf("%s: %zu bytes\n", out->c_str(), bytes.size());
        });
    });
}

}  // namespace tools
