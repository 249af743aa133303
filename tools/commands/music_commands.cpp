// veskakit ims / bnk: songs and instrument banks.
//
//   veskakit ims info SONG [--bank BANK]     mode, tempo, length, instruments (found?)
//   veskakit ims render SONG BANK OUT.wav [--seconds S] [--vgm OUT.vgm]
//   veskakit ims from-midi IN.mid OUT.ims --bank BANK [--map MAP.json]   (midi_commands.cpp)
//   veskakit bnk list BANK                   the bank's instruments in name-list order
//   veskakit bnk dump BANK OUT.json          every instrument's 28 parameters by name
//   veskakit bnk build IN.json OUT.BNK       a bank from such a JSON file
//
// The renderer plays the song as the ending does: the program's Play_Music on an
// emulated PC, the tick handler, the sequencer, the FM driver and the chip, in virtual
// time, with the chip's samples going to a WAV file (and its register writes to a VGM
// file when asked).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/veskaend.h"
#include "formats/image.h"
#include "formats/temp_folder.h"
#include "music/ims_format.h"
#include "music/soundlib.h"
#include "platform/machine.h"
#include "outputs/vgm_capture.h"
#include "outputs/wav_sink.h"
#include "run/runner.h"
#include "tools/commands/bnk_json.h"
#include "tools/commands/commands.h"
#include "tools/commands/genmidi_map.h"
#include "tools/commands/media_args.h"
#include "frontend/frontend.h"
#include "tools/song_render.h"

namespace tools {

namespace {

// A bank as JSON: text that starts as JSON does, not a binary bank or a picture.
std::vector<uint8_t> read_json_bank(const std::string& path) {
    // The same wording serves read_input's message and the refusal below.
    const std::string expected = "a bank as JSON (bnk dump writes it)";
    std::vector<uint8_t> bytes = read_input(path, expected, "JSON text");
    // Only the first byte that is not whitespace is tested. '{' or '[' passes, so a top-level
    // array gets through here and is refused by bnk_from_json, which needs an object. An empty or
    // all-whitespace file fails.
    const auto first =
        std::find_if(bytes.begin(), bytes.end(), [](uint8_t c) { return !std::isspace(c); });
    if (first == bytes.end() || (*first != '{' && *first != '[')) fail(path, "not " + expected, "");
    return bytes;
}

using json = nlohmann::json;

// Callers pass 0 or 1. ims_info folds any nonzero mode to 1, as the warning in load_song describes
// the player doing.
const char* mode_name(uint8_t mode) {
    return mode == 0 ? "melodic: 9 voices" : "percussive: 6 melodic voices and 5 drums";
}

// Reads little-endian, from the highest byte down. Example: bytes 0x10 0x02 at at give 0x0210 =
// 528. The caller must make sure that at + bytes <= b.size().
uint32_t get_le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--) v = v << 8 | b[at + size_t(k)];
    return v;
}

// The song as the player loads it. A file whose header declares more than it holds (a
// picture, a palette, a cut song) is not taken for a song.
music::ImsSong load_song(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    const auto song = music::read_ims(bytes, error);
    if (!song) fail(path, "not an IMS song", error);
    constexpr uint64_t kHeader = 71;
    // The 4-byte little-endian value at offset 42 is the length of the event stream, which follows
    // the 71-byte header.
    const uint64_t declared = get_le(bytes, 42, 4);
    // The stream, one byte after it and the two-byte instrument count must all fit in the file.
    // The sums are 64-bit, so a declared length near 2^32 cannot wrap. Example: declared 1000 in a
    // 1060-byte file needs 1074 bytes and is refused.
    if (kHeader + declared + 3 > bytes.size())
        fail(path, "not a whole IMS song",
             "its header declares a stream of " + std::to_string(declared) +
                 " bytes and the instrument count after it; the file holds " +
                 std::to_string(bytes.size() - kHeader) + " bytes after the 71-byte header");
    // The count is read from the two bytes that follow the byte after the stream.
    const uint64_t names = get_le(bytes, size_t(kHeader + declared + 1), 2);
    // Each instrument name takes 9 bytes after the count, so 5 names need 45 more bytes.
    if (kHeader + declared + 3 + 9 * names > bytes.size())
        fail(path, "not a whole IMS song",
             "its " + std::to_string(names) + " instrument names run past the end of the file");
    // A mode above 1 is kept as read, with a warning; ims_info shows it as percussive.
    if (song->mode > 1)
        warn(path, "mode byte " + std::to_string(song->mode) +
                       ": the player takes any mode but 0 as the percussive mode");
    return *song;
}

// ---- ims info ---------------------------------------------------------------------------

struct InfoArgs {
    std::string song, bank;
};

// How the song keeps time in the ending (on the default machine), when that is worth a line.
void print_timing(const std::vector<uint8_t>& file, const music::ImsSong& song,
                  const music::StreamLength& len, const std::vector<uint8_t>& bank) {
    // Nothing is printed for an empty stream. A pass of zero ticks gets its own line without
    // emulating anything.
    if (song.events.empty()) return;
    if (len.ticks == 0) {
        std::printf("  timing       a pass is shorter than one tick: the ending barely moves on\n");
        return;
    }
    // time_song plays the file on the default machine with the given bank, which is empty when no
    // --bank was given.
    const SongTiming t = time_song(file, bank);
    if (!t.ended)
        std::printf("  timing       does not end: up to %u events at one instant take the program "
                    "longer than the song lasts\n",
                    t.most_at_once);
    else if (const std::string late = lateness_text(t); !late.empty())
        std::printf("  timing       plays late in the ending: %s\n", late.c_str());
}

// Prints the header facts, the timing and the instrument list. With --bank, each name is looked up
// and the missing ones are counted.
void ims_info(const InfoArgs& a) {
    const std::vector<uint8_t> file = read_input(a.song, "an IMS song");
    const std::optional<music::ImsSong> song = load_song(a.song, file);
    std::vector<uint8_t> bank;
    if (!a.bank.empty()) bank = load_bank_bytes(a.bank);

    // The pass length, ticks and tempo-event count come from the stream and base tempo alone.
    const music::StreamLength len = music::measure_stream(song->events, song->basic_tempo);

    std::printf("%s", a.song.c_str());
    if (!song->title.empty()) std::printf(": \"%s\"", song->title.c_str());
    std::printf("\n  mode         %d (%s)\n", song->mode, mode_name(song->mode ? 1 : 0));
    std::printf("  base tempo   %d\n", song->basic_tempo);
    std::printf(
        "  stream       %zu bytes%s\n", song->events.size(),
        len.loops ? ", closed by a loop marker" : ", no loop marker: starts over at its end");
    std::printf("  length       %.1f s (%u ticks) per pass, %d tempo event%s\n", len.seconds,
                len.ticks, len.tempo_events, len.tempo_events == 1 ? "" : "s");
    print_timing(file, *song, len, bank);
    std::printf("  instruments  %zu\n", song->instruments.size());
    int missing = 0;
    for (size_t i = 0; i < song->instruments.size(); i++) {
        const std::string& name = song->instruments[i];
        std::printf("    %3zu  %-8s", i, name.c_str());
        if (!bank.empty()) {
            const bool found = music::find_in_bnk(bank, name).has_value();
            missing += !found;
            std::printf("  %s", found ? "in the bank" : "MISSING from the bank (plays silent)");
        }
        std::printf("\n");
    }
    if (!bank.empty() && missing)
        std::printf("%d instrument%s missing from %s\n", missing, missing == 1 ? "" : "s",
                    a.bank.c_str());
}

// ---- ims render -------------------------------------------------------------------------

struct RenderArgs {
    std::string song, bank, wav, vgm;
    double seconds = 0;
    CLI::Option* seconds_option = nullptr;  // given on the command line?
};

// The program that plays the song for `ms` milliseconds.
int render_entry(uint32_t ms) {
    // Runs as the emulated program. The names given to Play_Music are the fixed names ims_render
    // writes on drive C:. FmCard other than 1 returns status 1, which ims_render reports as a song
    // that could not be played. delay_ms keeps the program alive for ms milliseconds of virtual
    // time while the tick handler plays.
    Play_Music("SONG.IMS", "BANK.BNK");
    if (FmCard != 1) return 1;
    delay_ms(ms);
    // No End_Music: its card reset would sweep the chip's registers while the last notes
    // still sound. The program's exit hook stops the song (notes off, clock given back).
    return 0;
}

// The outputs are checked against the inputs and against each other before anything is read. Then
// the song and bank are read and the length is chosen, and the emulated PC runs. The files are
// closed before any error from the run is reported.
void ims_render(const RenderArgs& a) {
    check_not_an_input(a.wav, {a.song, a.bank});
    if (!a.vgm.empty()) check_not_an_input(a.vgm, {a.song, a.bank});
    check_distinct_outputs({a.wav, a.vgm});
    const std::vector<uint8_t> song_bytes = read_input(a.song, "an IMS song");
    const std::optional<music::ImsSong> song = load_song(a.song, song_bytes);
    const std::vector<uint8_t> bank_bytes = load_bank_bytes(a.bank);
    size_t found = 0;
    for (const std::string& name : song->instruments)
        found += music::find_in_bnk(bank_bytes, name).has_value();
    // The warning appears only when the bank holds none of the names. A bank missing some of them
    // plays those parts silent with no warning here.
    if (found == 0 && !song->instruments.empty())
        warn(a.bank, "holds none of the song's " + std::to_string(song->instruments.size()) +
                         " instruments; the song plays silent");
    double seconds = a.seconds;
    // Applies when --seconds was not given. Example: a pass of 30 s renders 0.55 + 30 + 1.0 =
    // 31.55 s.
    if (a.seconds_option == nullptr || a.seconds_option->count() == 0) {
        // One pass, from the start 10 ticks in, with a second for the last notes to fade.
        seconds = 0.55 + music::measure_stream(song->events, song->basic_tempo).seconds + 1.0;
    }
    // The range test is negated, so NaN fails as well as 0, negatives and anything over 3600.
    if (!(seconds > 0 && seconds <= 3600)) throw UsageError("--seconds must lie in 0..3600");

    // The song and bank go onto drive C: of the emulated PC under fixed names.
    formats::TempFolder drive("veskakit-render");
    formats::write_file(drive / "SONG.IMS", song_bytes);
    formats::write_file(drive / "BANK.BNK", bank_bytes);
    run::RunOptions o;
    // Drive C: of the emulated PC is the temporary folder holding SONG.IMS and BANK.BNK.
    o.machine.drives['C'] = drive.path().string();
    o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
    o.machine.echo_console = false;
    // The watchdog is set 60 s of emulated time past the render length.
    o.machine.watchdog = platform::osc_from_seconds(seconds + 60);

    platform::WavSink wav(a.wav);
    // A WAV file that cannot be opened stops the command before the machine runs.
    if (!wav.ok()) throw formats::FormatError(wav.error());
    o.audio_sinks.push_back(&wav);
    std::unique_ptr<platform::VgmCapture> vgm;
    if (!a.vgm.empty()) {
        vgm = std::make_unique<platform::VgmCapture>(a.vgm);
        if (!vgm->ok()) throw formats::FormatError(vgm->error());
        o.captures.push_back(vgm.get());
    }

    // Example: 31.55 s becomes 31550 ms for render_entry.
    const uint32_t ms = uint32_t(std::lround(seconds * 1000));
    const auto watch = frontend::make_interrupt_watch();  // Ctrl+C still finishes the files
    o.pacing = watch.get();
    run::Runner runner;
    const run::RunResult result = runner.run(o, [ms] { return render_entry(ms); });
    const int status = result.status;
    // The WAV file is finished before the interruption and console checks. A stopped or failed run
    // still leaves a complete file of what was rendered.
    if (!wav.finish()) throw formats::FormatError(wav.error());
    if (vgm && !vgm->ok()) throw formats::FormatError(vgm->error());
    // An interrupted render exits with 128 plus the signal's number, for example 130 for SIGINT
    // (2). The message gives the seconds the WAV file holds.
    if (const int signal = frontend::interrupting_signal()) {
        char held[64];
        std::snprintf(held, sizeof held, "it holds the first %.1f s",
                      double(wav.samples_written()) / platform::WavSink::kDefaultRateHz);
        throw Interrupted(file_message(a.wav, "interrupted", held), 128 + signal);
    }
    // Any text the program printed counts as a failure, even with status 0. Leading newlines are
    // stripped before it is quoted.
    const std::string& console = runner.machine()->dos().console();
    if (!console.empty()) {
        // The loaders' own messages ("... file not found", "Not enough memory").
        std::string said = console;
        while (!said.empty() && said.front() == '\n') said.erase(0, 1);
        throw formats::FormatError("the song could not be played: " + said);
    }
    if (status != 0) throw formats::FormatError("the song could not be played");
    std::printf("%s: %.2f s, %llu samples at %u Hz", a.wav.c_str(),
                double(wav.samples_written()) / platform::WavSink::kDefaultRateHz,
                static_cast<unsigned long long>(wav.samples_written()),
                platform::WavSink::kDefaultRateHz);
    if (vgm) std::printf("; %s: %zu register writes", a.vgm.c_str(), vgm->writes());
    std::printf("\n");
}

// ---- bnk ----------------------------------------------------------------------------------

std::vector<music::Instrument> load_bank(const std::string& path) {
    std::string error;
    return *music::read_bnk(load_bank_bytes(path), error);
}

// Name bytes as JSON text: each byte is the character of that code (0x80..0xFF as
// U+0080..U+00FF), so any name a bank holds survives dump and build.
std::string name_to_json(const std::string& bytes) {
    // Each byte becomes one character in UTF-8. Bytes below 0x80 stay as they are. Others become
    // two bytes, 0xC0 | c >> 6 and 0x80 | (c & 0x3F). Example: 0xE9 becomes 0xC3 0xA9.
    std::string text;
    for (const char ch : bytes) {
        const uint8_t c = uint8_t(ch);
        if (c < 0x80) {
            text += ch;
        } else {
            text += char(0xC0 | c >> 6);
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// The reverse; false for a character beyond U+00FF.
bool name_from_json(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size(); i++) {
        // Only the lead bytes 0xC2 and 0xC3 followed by another byte decode, giving (lead & 3) <<
        // 6 | the next byte's low six bits. Example: 0xC3 0xA9 gives 0xE9. Any other byte of 0x80
        // or more, or a lead byte at the end, returns false with bytes partly filled.
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x80) {
            bytes += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            bytes += char((c & 0x03) << 6 | (uint8_t(text[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

void bnk_list(const std::string& path) {
    const std::vector<music::Instrument> bank = load_bank(path);
    std::printf("%s: %zu instrument%s\n", path.c_str(), bank.size(), bank.size() == 1 ? "" : "s");
    for (size_t k = 0; k < bank.size(); k++) {
        // The modulator's parameters take slots 0-12 and the carrier's start at 13, as bnk_dump
        // reads them. So t[14] and t[21] are the carrier's counterparts of t[1] and t[8]; t[12]
        // alone picks the label.
        const music::Timbre& t = bank[k].timbre;
        std::printf("  %3zu  %-8s  modulator x%d level %2d, carrier x%d level %2d, %s\n", k,
                    bank[k].name.c_str(), t[1], t[8], t[14], t[21],
                    t[12] ? "frequency modulation" : "additive");
    }
}

// Builds an object of one operator's parameters, keyed by kOperatorParams names and read from t
// starting at first (0 for the modulator, 13 for the carrier).
json operator_json(const music::Timbre& t, size_t first) {
    json op = json::object();
    for (size_t k = 0; k < music::kOperatorParams.size(); k++)
        op[music::kOperatorParams[k].name] = t[first + k];
    return op;
}

void bnk_dump(const std::string& path, const std::string& out) {
    check_not_an_input(out, {path});
    json instruments = json::array();
    for (const music::Instrument& ins : load_bank(path)) {
        instruments.push_back({{"name", name_to_json(ins.name)},
                               {"modulator", operator_json(ins.timbre, 0)},
                               {"carrier", operator_json(ins.timbre, 13)},
                               {"modulator_wave", ins.timbre[music::kModulatorWave]},
                               {"carrier_wave", ins.timbre[music::kCarrierWave]}});
    }
    const json doc = {{"instruments", instruments}};
    // Written with a two-space indent and a final newline; bnk build reads this same layout back.
    const std::string text = doc.dump(2) + "\n";
    formats::write_file(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A parameter byte. Values wider than the register field are what some banks hold and
// the player takes (the driver cuts them to the field's bits): kept, with a warning.
uint8_t number_field(const json& obj, const std::string& key, int max, const std::string& where,
                     std::vector<std::string>& warnings) {
    // Returns key's value as a byte. A missing key, a non-integer or a value outside 0..255
    // throws. Example: 20 for a field whose max is 15 is kept, and a warning is added.
    if (!obj.contains(key)) throw formats::FormatError(where + ": \"" + key + "\" is missing");
    const json& v = obj.at(key);
    // is_number_integer refuses 1.0 and "3", so a value must be a JSON integer.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
        throw formats::FormatError(where + ": \"" + key + "\" must be a whole number 0..255 (" +
                                   "the field holds 0.." + std::to_string(max) + ")");
    const int value = int(v.get<int64_t>());
    if (value > max)
        warnings.push_back(where + ": \"" + key + "\" " + std::to_string(value) +
                           " is wider than its field 0.." + std::to_string(max) +
                           "; the driver keeps only the field's bits");
    return uint8_t(value);
}

// Throws on the first key not in known, so extra fields are refused rather than ignored.
void no_other_keys(const json& obj, const std::set<std::string>& known, const std::string& where) {
    for (const auto& [key, value] : obj.items()) {
        if (!known.count(key))
            throw formats::FormatError(where + ": unknown field \"" + key + "\"");
    }
}

void operator_from_json(const json& obj, music::Timbre& t, size_t first, const std::string& where,
                        std::vector<std::string>& warnings) {
    if (!obj.is_object()) throw formats::FormatError(where + " must be an object");
    std::set<std::string> known;
    // Fills slots first to first + 12 in kOperatorParams order, checking each against p.max. Extra
    // keys are checked only after all the named ones have been read.
    for (size_t k = 0; k < music::kOperatorParams.size(); k++) {
        const music::OperatorParam& p = music::kOperatorParams[k];
        known.insert(p.name);
        t[first + k] = number_field(obj, p.name, p.max, where, warnings);
    }
    no_other_keys(obj, known, where);
}

}  // namespace

// Parses a bank's JSON text into instruments, in file order. The first error throws a FormatError
// naming in and the instrument's position. Problems that are not fatal are collected and handed
// back through warnings_out when it is not null.
std::vector<music::Instrument> bnk_from_json(std::span<const uint8_t> bytes, const std::string& in,
                                             std::vector<std::string>* warnings_out) {
    std::vector<std::string> warnings;
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
        throw formats::FormatError(in + ": " + e.what());
    }
    if (!doc.is_object() || !doc.contains("instruments") || !doc["instruments"].is_array())
        throw formats::FormatError(in + ": expected {\"instruments\": [...]}");
    std::vector<music::Instrument> bank;
    for (const json& item : doc["instruments"]) {
        // Instruments are numbered from 0 by position, since bank.size() is the count so far.
        const std::string where = in + ": instrument " + std::to_string(bank.size());
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            throw formats::FormatError(where + ": needs a \"name\"");
        music::Instrument ins;
        const std::string text = item["name"].get<std::string>();
        // The length is checked in bytes after decoding. Example: "flûte" is 6 bytes of JSON text
        // but 5 name bytes.
        if (!name_from_json(text, ins.name) || ins.name.size() > 9 ||
            ins.name.find('\0') != std::string::npos)
            throw formats::FormatError(where + ": name \"" + text +
                                       "\" must have at most 9 characters, none beyond U+00FF "
                                       "and no NUL");
        const std::string named = where + " (" + text + ")";
        if (std::any_of(ins.name.begin(), ins.name.end(),
                        [](char c) { return c >= 'A' && c <= 'Z'; }))
            warnings.push_back(named +
                               ": the player lower-cases the song's names, so a name "
                               "with capitals is never found");
        // Unknown keys are refused before the operators are read, so a misspelt "carrier" is
        // reported as an unknown field.
        no_other_keys(item, {"name", "modulator", "carrier", "modulator_wave", "carrier_wave"},
                      named);
        if (!item.contains("modulator") || !item.contains("carrier"))
            throw formats::FormatError(named + ": needs \"modulator\" and \"carrier\"");
        operator_from_json(item["modulator"], ins.timbre, 0, named + " modulator", warnings);
        operator_from_json(item["carrier"], ins.timbre, 13, named + " carrier", warnings);
        ins.timbre[music::kModulatorWave] =
            number_field(item, "modulator_wave", 3, named, warnings);
        ins.timbre[music::kCarrierWave] = number_field(item, "carrier_wave", 3, named, warnings);
        // Each name is compared with every earlier one and duplicates are still kept. A third copy
        // of a name adds two warnings, one for each earlier copy.
        for (const music::Instrument& earlier : bank)
            if (earlier.name == ins.name)
                warnings.push_back(named +
                                   ": the name appears twice; the player finds only one "
                                   "of them");
        bank.push_back(ins);
    }
    if (warnings_out) *warnings_out = std::move(warnings);
    return bank;
}

namespace {

// Warnings are passed with an empty path because each already names the file and the instrument.
void bnk_build(const std::string& in, const std::string& out) {
    check_not_an_input(out, {in});
    std::vector<std::string> warnings;
    const std::vector<music::Instrument> bank =
        bnk_from_json(read_json_bank(in), in, &warnings);
    for (const std::string& w : warnings) warn("", w);
    formats::write_file(out, music::write_bnk(bank));
    std::printf("%s: %zu instrument%s\n", out.c_str(), bank.size(), bank.size() == 1 ? "" : "s");
}

}  // namespace

void register_ims(CLI::App& app, int& result) {
    auto* ims = app.add_subcommand("ims", "Look at and play IMS songs");
    // require_subcommand(1) makes "ims" alone a usage error; exactly one subcommand must follow.
    ims->require_subcommand(1);

    auto info = std::make_shared<InfoArgs>();
    auto* info_cmd = ims->add_subcommand("info", "Mode, tempo, length and instruments of a song");
    info_cmd->add_option("SONG", info->song, "IMS song file")->required();
    info_cmd->add_option("--bank", info->bank, "BNK bank: say which instruments it lacks");
    info_cmd->footer("Example: veskakit ims info S-END2.FX4 --bank SIGNAL.BNK");
    info_cmd->callback([info, &result] { result = run_command([&] { ims_info(*info); }); });

    auto render = std::make_shared<RenderArgs>();
    auto* render_cmd = ims->add_subcommand(
        "render", "Play a song as the ending does, through the emulated FM chip, into a WAV file");
    render_cmd->add_option("SONG", render->song, "IMS song file")->required();
    render_cmd->add_option("BANK", render->bank, "its BNK instrument bank")->required();
    render_cmd->add_option("OUT.wav", render->wav, "WAV file (16-bit mono, 49,716 Hz)")->required();
    // The option is kept so that ims_render can tell whether --seconds was given, since seconds is
    // 0 by default.
    render->seconds_option =
        render_cmd->add_option("--seconds", render->seconds,
                               "length to render (default: one pass of the song and a second)");
    render_cmd->add_option("--vgm", render->vgm, "also write the chip's register writes (VGM)");
    render_cmd->footer("Example: veskakit ims render S-END2.FX4 SIGNAL.BNK song.wav --seconds 30");
    render_cmd->callback([render, &result] { result = run_command([&] { ims_render(*render); }); });

    register_midi(*ims, result);
    register_ims_play(*ims, result);
}

void register_bnk(CLI::App& app, int& result) {
    auto* bnk = app.add_subcommand("bnk", "Look at and build BNK instrument banks");
    bnk->require_subcommand(1);

    auto list_path = std::make_shared<std::string>();
    auto* list = bnk->add_subcommand("list", "The bank's instruments in name-list order");
    list->add_option("BANK", *list_path, "BNK bank")->required();
    list->footer("Example: veskakit bnk list SIGNAL.BNK");
    list->callback([list_path, &result] { result = run_command([&] { bnk_list(*list_path); }); });

    // first is the bank to read and second is the JSON file to write.
    auto dump_args = std::make_shared<std::pair<std::string, std::string>>();
    auto* dump = bnk->add_subcommand("dump", "Every instrument's 28 parameters by name (JSON)");
    dump->add_option("BANK", dump_args->first, "BNK bank")->required();
    dump->add_option("OUT.json", dump_args->second, "JSON file to write")->required();
    dump->footer("Example: veskakit bnk dump SIGNAL.BNK bank.json");
    dump->callback([dump_args, &result] {
        result = run_command([&] { bnk_dump(dump_args->first, dump_args->second); });
    });

    // first is the JSON file to read and second is the bank to write.
    auto build_args = std::make_shared<std::pair<std::string, std::string>>();
    auto* build = bnk->add_subcommand("build", "A bank from a JSON file as bnk dump writes it");
    build->add_option("IN.json", build_args->first, "JSON file")->required();
    build->add_option("OUT.BNK", build_args->second, "BNK bank to write")->required();
    build->footer(
        "Each instrument: name (up to 9 characters, lower case: the player never finds a\n"
        "name with capitals), modulator and carrier with the 13 operator parameters\n"
        "(key_scale_level 0-3, multiple 0-15, feedback 0-7, attack 0-15, sustain_level 0-15,\n"
        "sustaining 0-1, decay 0-15, release 0-15, output_level 0-63, tremolo 0-1,\n"
        "vibrato 0-1, key_scale_rate 0-1, frequency_modulation 0-1), and modulator_wave,\n"
        "carrier_wave 0-3. Values up to 255 are kept with a warning (the driver keeps the\n"
        "field's bits).\n"
        "Example: veskakit bnk build bank.json SIGNAL.BNK");
    build->callback([build_args, &result] {
        result = run_command([&] { bnk_build(build_args->first, build_args->second); });
    });

    register_genmidi(*bnk, result);
}

}  // namespace tools
