// veskakit ims from-midi / example-midi: songs from Standard MIDI Files.
//
//   veskakit ims from-midi IN.mid OUT.ims --bank BANK [--map MAP.json]
//   veskakit ims example-midi OUT.mid          a short original tune to try it with
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "demo/midi_example.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "music/midi_import.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"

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
    "Example: veskakit ims from-midi tune.mid S-END2.FX4 --bank SIGNAL.BNK --map map.json";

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
    const std::vector<uint8_t> bytes = formats::read_file(path);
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
    std::string in, out, bank, map;
};

void from_midi(const FromMidiArgs& a) {
    const music::MidiMapping map = read_mapping(a.map);
    const std::vector<uint8_t> midi = formats::read_file(a.in);
    const std::vector<uint8_t> bank = formats::read_file(a.bank);
    std::string error;
    if (!music::read_bnk(bank, error)) throw formats::FormatError(a.bank + ": " + error);
    music::MidiImport result;
    try {
        result = music::import_midi(midi, map, bank);
    } catch (const formats::FormatError& e) {  // the song's MidiError among them
        throw formats::FormatError(a.in + ": " + e.what());
    }
    for (const std::string& w : result.warnings)
        std::fprintf(stderr, "veskakit: %s: warning: %s\n", a.in.c_str(), w.c_str());
    formats::write_file(a.out, music::write_ims(result.song));
    const music::StreamLength len =
        music::measure_stream(result.song.events, result.song.basic_tempo);
    std::printf("%s: %s mode, base tempo %d, %zu stream bytes, %.1f s a pass, %zu instruments\n",
                a.out.c_str(), result.song.mode ? "percussive" : "melodic", result.song.basic_tempo,
                result.song.events.size(), len.seconds, result.song.instruments.size());
}

}  // namespace

void register_midi(CLI::App& ims, int& result) {
    auto args = std::make_shared<FromMidiArgs>();
    auto* cmd =
        ims.add_subcommand("from-midi", "An IMS song from a Standard MIDI File (format 0 or 1)");
    cmd->add_option("IN.mid", args->in, "MIDI file")->required();
    cmd->add_option("OUT.ims", args->out, "IMS song to write")->required();
    cmd->add_option("--bank", args->bank, "BNK bank the song will play with (names checked)")
        ->required();
    cmd->add_option("--map", args->map, "JSON mapping of programs and drum notes (see below)");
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
