// veskakit bnk from-genmidi FILE OUT.BNK [--map MAP.json]: a General MIDI bank of
// two-operator voices (a GENMIDI lump, or a WAD holding one) as a BNK bank and the map that
// `ims from-midi` plays it with.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "music/genmidi.h"
#include "music/ims_format.h"
#include "tools/commands/commands.h"
#include "tools/commands/genmidi_map.h"

namespace tools {

std::string gm_map_text(const music::Genmidi& g) {
    using json = nlohmann::ordered_json;
    const music::MidiMapping m = music::gm_mapping(g);
    json programs = json::object(), offsets = json::object(), sounds = json::object();
    json program_names = json::object(), drum_names = json::object();
    // JSON object keys must be strings, so program and note numbers are written in decimal as
    // text.
    for (const auto& [p, name] : m.programs) programs[std::to_string(p)] = name;
    for (const auto& [p, offset] : m.note_offsets) offsets[std::to_string(p)] = offset;
    for (const auto& [note, s] : m.drum_sounds) {
        json d = {{"instrument", s.instrument}, {"single", s.single}};
        // A fixed note is written only when it is non-negative. A negative voice is written as
        // "melodic"; any other voice is written by its drum name.
        if (s.note >= 0) d["note"] = s.note;
        d["voice"] = s.voice >= 0 ? music::kDrumNames[size_t(s.voice)] : "melodic";
        sounds[std::to_string(note)] = d;
    }
    json drum_instruments = json::object();
    for (int k = 0; k < music::kDrumCount; k++)
        drum_instruments[music::kDrumNames[size_t(k)]] = m.drum_instruments[size_t(k)];
    for (size_t p = 0; p < g.programs.size(); p++)
        program_names[std::to_string(p)] = g.programs[p].name;
    for (size_t d = 0; d < g.drums.size(); d++)
        drum_names[std::to_string(music::kGmFirstDrum + int(d))] =
            g.drums[d].name + (g.drums[d].silent ? " (silent: not in the bank)" : "");
    const json doc = {{"programs", programs},
                      {"default", m.fallback},
                      {"note_offsets", offsets},
                      {"drum_instruments", drum_instruments},
                      {"drum_sounds", sounds},
                      {"names", {{"programs", program_names}, {"drums", drum_names}}}};
    // dump(1) indents by one space per level, and a trailing newline ends the file.
    return doc.dump(1) + "\n";
}

namespace {

struct FromGenmidiArgs {
    std::string in, out, map;
};

void from_genmidi(const FromGenmidiArgs& a) {
    // The default map path swaps OUT.BNK's extension for .json: "out/GM.BNK" gives "out/GM.json".
    // A dot before the last slash is not an extension, so "a.d/GM" gives "a.d/GM.json".
    std::string map = a.map;
    if (map.empty()) {
        const size_t dot = a.out.find_last_of('.');
        const size_t slash = a.out.find_last_of('/');
        map = (dot != std::string::npos && (slash == std::string::npos || dot > slash)
                   ? a.out.substr(0, dot)
                   : a.out) +
              ".json";
    }
    check_not_an_input(a.out, {a.in});
    // The map may not overwrite the input, and may not share a path with the bank being written.
    check_not_an_input(map, {a.in, a.out});
    const std::vector<uint8_t> bytes = read_input(a.in, "a GENMIDI lump or a WAD file");
    music::Genmidi g;
    // A FormatError becomes a failure that names the input file.
    try {
        g = music::read_genmidi(bytes);
    } catch (const formats::FormatError& e) {
        fail(a.in, "no General MIDI bank", e.what());
    }
    const std::vector<music::Instrument> instruments = music::gm_instruments(g);
    const std::vector<uint8_t> bnk = music::write_bnk(instruments);
    const std::string text = gm_map_text(g);
    // Both files are written only after the bank and the map have been fully built.
    formats::write_file(a.out, bnk);
    formats::write_file(map, std::vector<uint8_t>(text.begin(), text.end()));
    size_t silent = 0;
    // Each silent drum adds 1. The percussion count printed below is kGmDrums minus these silent
    // drums.
    for (const music::GenmidiInstrument& d : g.drums) silent += d.silent;
    std::printf("%s: %zu instruments (%d programs, %zu percussion notes with one and two "
                "operators; %zu silent notes left out)\nmap: %s\n",
                a.out.c_str(), instruments.size(), music::kGmPrograms,
                size_t(music::kGmDrums) - silent, silent, map.c_str());
}

}  // namespace

void register_genmidi(CLI::App& bnk, int& result) {
    // Shared so the callback, which runs after parsing, still holds the parsed values.
    auto args = std::make_shared<FromGenmidiArgs>();
    auto* cmd = bnk.add_subcommand(
        "from-genmidi", "A BNK bank and its map from a General MIDI bank (GENMIDI lump or WAD)");
    cmd->add_option("FILE", args->in, "a GENMIDI lump, or a WAD file holding one")->required();
    cmd->add_option("OUT.BNK", args->out, "BNK bank to write")->required();
    cmd->add_option("--map", args->map,
                    "the program and drum map to write (default: OUT.BNK's name with .json)");
    cmd->footer(
        "The bank: gm000-gm127 the programs, gp35-gp81 the percussion notes (two operators),\n"
        "gr35-gr81 the same with the carrier alone (for the one-operator drum voices).\n"
        "The map (JSON, as ims from-midi --map reads it): each program's instrument and\n"
        "note offset, each percussion note's instruments, fixed note and drum voice.\n"
        "Example: veskakit bnk from-genmidi /usr/share/games/doom/freedoom2.wad GM.BNK");
    cmd->callback([args, &result] { result = run_command([&] { from_genmidi(*args); }); });
}

}  // namespace tools
