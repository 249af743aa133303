// veskakit check --game DIR: the ending's files, checked as the program reads them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/veskaend.h"
#include "demo/credits.h"
#include "files/output_file.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "formats/temp_folder.h"
#include "frontend/frontend.h"
#include "gfx/veskafx4.h"
#include "music/ims_format.h"
#include "platform/machine.h"
#include "run/runner.h"
#include "tools/commands/check.h"
#include "tools/commands/check_base.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/song_render.h"

namespace tools {

namespace fs = std::filesystem;

// Counts findings of severity problem; the summary line, the JSON "problems" field and the exit
// status all come from this count, so notes and warnings never change the exit status.
size_t CheckReport::problems() const {
    return size_t(std::count_if(findings.begin(), findings.end(),
                                [](const Finding& f) { return f.severity == Severity::problem; }));
}
size_t CheckReport::warnings() const {
    return size_t(std::count_if(findings.begin(), findings.end(),
                                [](const Finding& f) { return f.severity == Severity::warning; }));
}

namespace {

// Where each sprite first appears: the scene, its position and the palette it is seen in.
struct SpriteUse {
    // An inclusive range of sprite numbers that share one placement; first equal to last means a
    // single sprite.
    int first, last;
    // The sprite's left column and top row on the screen; the size check adds the sprite's width
    // and height to these.
    int x, y;
    // Text used inside the finding to name where the sprite is shown.
    const char* scene;
};
// The rows cover sprites 10, 0-4, 5-8 and 9, so sprites 0 through 10 each appear exactly once;
// this matches kSpritesUsed.
const SpriteUse kSpriteUses[] = {
    {10, 10, 80, 90, "the opening, over END06.FBK"},
    {0, 4, 100, 60, "the first credits, over END1.FBK"},
    {5, 8, 10, 60, "the second credits, over END2.FBK"},
    {9, 9, 50, 90, "the closing card, on black"},
};
// Eleven because the table above reaches sprite 10; any sprite numbered from here up is only
// reported as loaded and never shown.
constexpr int kSpritesUsed = 11;
// No file the ending reads comes near this (a full sprite bank of 40 sprites of 255 x 255
// is 2.6 MB): a larger one is reported without being read or copied.
constexpr uintmax_t kMaxFileBytes = 4u << 20;
// The ending's whole-second waits (3 + 2 in the opening, 54 from the music cue on): a run
// shorter than this did not reach the end.
constexpr double kWaitsSeconds = 59;

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which is undefined behaviour.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// 3221225472 -> "3,221,225,472".
std::string with_commas(uintmax_t n) {
    // A comma goes before digit i when a multiple of three digits follows it: for the 10 digits of
    // 3221225472 that is at i = 1, 4 and 7.
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The file as the program finds it: the exact name first, then any case.
std::optional<fs::path> find_file(const fs::path& dir, const std::string& name) {
    // Errors go to ec instead of throwing: a folder that cannot be listed just yields no match.
    // When several names differ only in case, the first one the directory iteration returns wins,
    // and that order is not specified.
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return dir / name;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file(ec) && lower(e.path().filename().string()) == lower(name))
            return e.path();
    }
    return std::nullopt;
}

// Checks run in order, each adding findings to report. The reads also record which files the trial
// run must copy (files_), which it gets from memory (trial_files_) and whether it is skipped
// (no_trial_), so trial_run has to come after every read.
class Checker {
  public:
    // The folder is only kept; every lookup in it goes through find_file.
    explicit Checker(const fs::path& dir) : dir_(dir) {}
    // Public so check_game can return it and compare_with_base can add to it.
    CheckReport report;

    void add(Severity s, const std::string& file, const std::string& text) {
        report.findings.push_back({s, file, text});
    }

    // The bytes of a file the ending reads; a problem or note when it is missing.
    std::optional<std::vector<uint8_t>> read(const std::string& name, Severity if_missing,
                                             const std::string& what_then) {
        // A missing file gets the caller's severity, because some files only matter when others
        // are also absent.
        const auto path = find_file(dir_, name);
        if (!path) {
            add(if_missing, name, "missing: " + what_then);
            return std::nullopt;
        }
        std::error_code ec;
        const uintmax_t size = fs::file_size(*path, ec);
        // If the size cannot be read, ec is set, this check is skipped and the file is still read.
        if (!ec && size > kMaxFileBytes) {
            add(Severity::problem, name,
                with_commas(size) + " bytes: far more than any file the ending reads (" +
                    with_commas(kMaxFileBytes) + " at most); not read");
            // Only the first reason is kept; the trial run reports it and does not run.
            if (no_trial_.empty()) no_trial_ = name + " is far too large";
            return std::nullopt;
        }
        // The path is recorded before the read, so a file whose read throws is still copied for
        // the trial run.
        files_.push_back(*path);
        try {
            return formats::read_file(path->string());
        } catch (const formats::FormatError& e) {
            add(Severity::problem, name, std::string("cannot be read: ") + e.what());
            return std::nullopt;
        }
    }

    void sprites() {
        const auto bytes = read("STAFF.FX4", Severity::problem,
                                "the ending stops before it shows anything (status 0, no message)");
        if (!bytes) return;
        const std::vector<uint8_t>& f = *bytes;
        // The count sits at bytes 28 and 29, inside this header, so a shorter file cannot give a
        // count.
        if (f.size() < formats::kFx4HeaderBytes) {
            add(Severity::problem, "STAFF.FX4", "the file ends before its sprite count");
            return;
        }
        // The program's own reading: count in 16 bits, at most 40, every record whole and
        // its rows inside its box.
        const uint16_t count = uint16_t(f[28] + f[29] * 256 + 1);
        // The count is stored as one less than its value, low byte first: bytes 9 and 0 give 10
        // sprites. Because the sum is cut to 16 bits, bytes 255 and 255 wrap to 0 sprites.
        if (count > formats::kFx4MaxSprites) {
            add(Severity::problem, "STAFF.FX4",
                std::to_string(count) + " sprites: a bank holds 40, the program refuses the file");
            return;
        }
        std::vector<std::pair<int, int>> sizes;
        size_t at = formats::kFx4HeaderBytes;
        // Each record is 4 bytes (width, height, then a data size with its high byte first)
        // followed by the data. at never passes f.size(), so the subtractions below cannot wrap.
        for (int i = 0; i < count; i++) {
            if (f.size() - at < 4) {
                add(Severity::problem, "STAFF.FX4",
                    "the file ends inside sprite " + std::to_string(i) +
                        ": the program refuses it");
                return;
            }
            const uint8_t w = f[at], h = f[at + 1];
            // Example: bytes 0x01 and 0x2C give 256 + 44 = 300 data bytes.
            const uint32_t size = uint32_t(f[at + 2]) * 256 + f[at + 3];
            at += 4;
            if (f.size() - at < size) {
                add(Severity::problem, "STAFF.FX4",
                    "the file ends inside sprite " + std::to_string(i) +
                        ": the program refuses it");
                return;
            }
            // Any record that fx4_rows_fit rejects ends the check of the whole bank, and the
            // placement checks are never reached.
            if (!fx4_rows_fit(f.data() + at, size, w, h)) {
                add(Severity::problem, "STAFF.FX4",
                    "sprite " + std::to_string(i) +
                        "'s rows do not fit its box: the program refuses the file");
                return;
            }
            at += size;
            // Indexed by sprite number, so sizes[s] is the box of sprite s.
            sizes.push_back({w, h});
        }
        add(Severity::note, "STAFF.FX4", std::to_string(count) + " sprites");
        // A missing sprite is only a warning, because the program still runs and simply shows
        // nothing in that place.
        for (const SpriteUse& u : kSpriteUses) {
            for (int s = u.first; s <= u.last; s++) {
                const std::string name = "sprite " + std::to_string(s);
                if (s >= count) {
                    add(Severity::warning, "STAFF.FX4",
                        name + " is missing: nothing is shown in " + u.scene);
                    continue;
                }
                // Both overruns are measured from the sprite's placed corner. With a screen width
                // of W, a sprite 60 wide at x = W - 40 loses its right 20 columns.
                const auto [w, h] = sizes[size_t(s)];
                std::string cut;
                if (u.x + w > formats::kFbkWidth)
                    cut +=
                        " its right " + std::to_string(u.x + w - formats::kFbkWidth) + " columns";
                if (u.y + h > formats::kFbkHeight)
                    cut += std::string(cut.empty() ? "" : " and") + " its bottom " +
                           std::to_string(u.y + h - formats::kFbkHeight) + " rows";
                if (!cut.empty())
                    add(Severity::warning, "STAFF.FX4",
                        name + " (" + std::to_string(w) + " x " + std::to_string(h) + ") at (" +
                            std::to_string(u.x) + ", " + std::to_string(u.y) + ") in " + u.scene +
                            " loses" + cut + " past the screen's edge");
            }
        }
        // This runs only when every record decoded, because it needs the box of each sprite.
        credit_slides(sizes);
        // Example: a count of 14 gives "sprites 11-13 are loaded but never shown".
        if (count > kSpritesUsed)
            add(Severity::note, "STAFF.FX4",
                "sprites " + std::to_string(kSpritesUsed) + "-" + std::to_string(count - 1) +
                    " are loaded but never shown");
    }

    // The picture is decoded only to see whether it decodes; the result is thrown away. shown_with
    // names the palette and the sprites drawn over it, and ends up in the note.
    void picture(const std::string& name, const std::string& shown_with) {
        const auto bytes =
            read(name, Severity::problem,
                 "the ending stops with \"File not found : " + name + "\" (status 0)");
        if (!bytes) return;
        try {
            formats::decode_fbk(*bytes);
            add(Severity::note, name, "shown with " + shown_with);
        } catch (const formats::FormatError& e) {
            add(Severity::problem, name,
                std::string(e.what()) +
                    ": the program fills the rest of the picture with colour 255");
        }
    }

    // Palette 0 of a palette file; whether it is there at all.
    bool palette(const std::string& name, const std::string& what_if_missing, Severity if_missing,
                 const std::string& use) {
        const auto bytes = read(name, if_missing, what_if_missing);
        if (!bytes) return false;
        // A short file is still used, so this is reported and true is returned.
        if (bytes->size() < formats::kPaletteBytes) {
            add(Severity::problem, name,
                std::to_string(bytes->size()) +
                    " bytes: palette 0 needs 768; the missing components are read as 255");
            return true;
        }
        // Components are checked in file order and only the first one over 63 is reported: byte 7
        // over the limit names entry 7 / 3 = 2.
        for (size_t i = 0; i < formats::kPaletteBytes; i++) {
            if ((*bytes)[i] > 63) {
                add(Severity::problem, name,
                    "entry " + std::to_string(i / 3) + " has a component of " +
                        std::to_string((*bytes)[i]) +
                        ": the adapter takes 0-63 (and shows only the low 6 bits), so the "
                        "palette looks wrong; was it written with 8-bit colours?");
                return true;
            }
        }
        // Only END4.PAL's entry 0 is checked, because the closing card's black background comes
        // from it.
        if (name == "END4.PAL" && ((*bytes)[0] | (*bytes)[1] | (*bytes)[2]) != 0)
            add(Severity::warning, name,
                "entry 0 is (" + std::to_string((*bytes)[0]) + ", " + std::to_string((*bytes)[1]) +
                    ", " + std::to_string((*bytes)[2]) +
                    "), not black: the closing card stands on it, the screen cleared to colour 0");
        add(Severity::note, name,
            "palette 0 " + use +
                (bytes->size() > formats::kPaletteBytes ? " (the palettes after it are not read)"
                                                        : ""));
        return true;
    }

    // END1.PAL is checked first because END3.PAL's message and severity depend on it: with END1
    // present, a missing END3 is a warning; with both missing it is a problem.
    void palettes() {
        const bool end1 = palette("END1.PAL", "nothing changes unless END3.PAL is missing too",
                                  Severity::note, "is loaded first and replaced by END3.PAL's");
        const bool end3 = palette("END3.PAL",
                                  end1 ? "the opening picture is shown with END1.PAL instead"
                                       : "and so is END1.PAL: the opening stays black",
                                  end1 ? Severity::warning : Severity::problem,
                                  "shows END06.FBK and sprite 10 in the opening");
        palette("END4.PAL",
                "the credits, their sprites and the closing card stay black (palette all zero)",
                Severity::problem,
                "shows END1.FBK, END2.FBK, sprites 0-8 and the closing sprite 9");
        // check_game reads this for END06.FBK's note, so palettes() must run before that picture
        // is checked.
        opening_palette_ = end3 ? "END3.PAL palette 0" : end1 ? "END1.PAL palette 0" : "no palette";
    }

    // The bank is read before the song's early returns, so a missing bank is reported and its path
    // is recorded for the trial run even when the song is missing or broken.
    void song() {
        const auto song_bytes = read_song();
        const auto bank_bytes = read("SIGNAL.BNK", Severity::problem,
                                     "the ending stops at the music cue with \"SIGNAL.BNK file "
                                     "not found\" (status 0)");
        if (!song_bytes) return;
        std::string error;
        const auto song = music::read_ims(*song_bytes, error);
        if (!song) {
            add(Severity::problem, "S-END2.FX4", "not a song: " + error);
            return;
        }
        // The stream length the header declares, four bytes from offset 42, low byte first.
        const uint32_t declared = uint32_t((*song_bytes)[42]) | uint32_t((*song_bytes)[43]) << 8 |
                                  uint32_t((*song_bytes)[44]) << 16 |
                                  uint32_t((*song_bytes)[45]) << 24;
        if (declared > song->events.size())
            add(Severity::problem, "S-END2.FX4",
                "the header claims " + std::to_string(declared) + " stream bytes, the file holds " +
                    std::to_string(song->events.size()) + ": the instrument names are not found");
        // Six blocks of 32,768 bytes make the 196,608 named in the message.
        if (song->events.size() > 6 * 32768)
            add(Severity::problem, "S-END2.FX4",
                std::to_string(song->events.size()) +
                    " stream bytes: song memory holds 196,608, the rest is never played");
        // Byte 58 is the mode byte; any value above 1 is reported as played like 1.
        if ((*song_bytes)[58] > 1)
            add(Severity::warning, "S-END2.FX4",
                "mode byte " + std::to_string((*song_bytes)[58]) +
                    ": played as percussive mode (1)");
        const music::StreamLength len = music::measure_stream(song->events, song->basic_tempo);
        // An empty stream and a stream without a loop are mutually exclusive reports here; the
        // empty case is the more serious one.
        if (song->events.empty())
            add(Severity::problem, "S-END2.FX4",
                "the song holds no events: the credits are silent");
        else if (!len.loops)
            add(Severity::warning, "S-END2.FX4",
                "no loop marker: the song starts over when its stream runs out");
        // The pass length is rounded to whole seconds by adding 0.5 before truncating: 41.6 s
        // prints as 42 s.
        add(Severity::note, "S-END2.FX4",
            std::string(song->mode ? "percussive" : "melodic") + " mode, " +
                std::to_string(song->instruments.size()) + " instruments, " +
                std::to_string(int(len.seconds + 0.5)) + " s a pass; plays from the music cue on");
        if (song->instruments.empty())
            add(Severity::warning, "S-END2.FX4", "the song names no instruments: it plays silent");
        // This goes before the bank's own checks, so timing is judged even without a usable bank;
        // song_time then gets an empty bank.
        song_time(*song_bytes, *song, bank_bytes);
        if (!bank_bytes) return;
        // Instrument lookups only run when the bank decodes, so a bank that fails to decode gives
        // just this one problem.
        if (!music::read_bnk(*bank_bytes, error)) {
            add(Severity::problem, "SIGNAL.BNK", "not an instrument bank: " + error);
            return;
        }
        std::vector<std::string> missing;
        // Each missing name is reported once, in the order the song first names it, even when the
        // song lists it several times.
        for (const std::string& name : song->instruments)
            if (!music::find_in_bnk(*bank_bytes, name) &&
                std::find(missing.begin(), missing.end(), name) == missing.end())
                missing.push_back(name);
        for (const std::string& name : missing)
            add(Severity::problem, "SIGNAL.BNK",
                "the song's instrument \"" + name +
                    "\" is not found in the bank (names are searched in lower case, in sorted "
                    "order): its notes play silent");
    }

    // The song file, read no further than the program reads it.
    std::optional<std::vector<uint8_t>> read_song();
    // Whether the song ends and keeps time when the ending plays it.
    void song_time(const std::vector<uint8_t>& bytes, const music::ImsSong& song,
                   const std::optional<std::vector<uint8_t>>& bank);

    // The ending itself, once, on a copy of the files.
    void trial_run();

    // The credit sprites too wide for their slide, listed as blocks of a credits text.
    void credit_slides(const std::vector<std::pair<int, int>>& sizes);

    const fs::path& dir() const { return dir_; }
    std::string opening_palette_;

  private:
    fs::path dir_;
    std::vector<fs::path> files_;
    // Files the trial run gets from memory, not copied: what the program reads of them.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> trial_files_;
    std::string no_trial_;  // why the trial run is left out, when it is
};

// Files up to kMost are read whole. Larger ones are read only as far as the program reads them,
// and that prefix is also what the trial run gets.
std::optional<std::vector<uint8_t>> Checker::read_song() {
    const std::string name = "S-END2.FX4";
    const auto path = find_file(dir_, name);
    if (!path) {
        add(Severity::problem, name,
            "missing: the ending stops at the music cue with \"S-END2.FX4 file not found\" "
            "(status 0)");
        return std::nullopt;
    }
    std::error_code ec;
    // kMost is 71 header bytes, the song memory, 3 bytes (one skipped, then a 2-byte name count)
    // and 9 bytes for each of up to 65,535 names.
    const uint64_t size = fs::file_size(*path, ec);
    // The most a song file can hold that the program reads: the header, a full song
    // memory, the skipped byte, the count and 65,535 names.
    constexpr uint64_t kMost = 71 + music::kSongMemoryBytes + 3 + 9 * 65535;
    // If the size cannot be read, the whole file is read as for a small one.
    if (ec || size <= kMost) {
        files_.push_back(*path);
        try {
            return formats::read_file(path->string());
        } catch (const formats::FormatError& e) {
            add(Severity::problem, name, std::string("cannot be read: ") + e.what());
            return std::nullopt;
        }
    }
    // Far over: read the header, the stream the program keeps and the names, by seeking.
    std::FILE* fp = std::fopen(path->string().c_str(), "rb");
    if (!fp) {
        add(Severity::problem, name, std::string("cannot be read: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::vector<uint8_t> head(71);
    // A header shorter than 71 bytes leaves the declared length at 0, so only the count bytes are
    // looked for.
    const bool got_head = std::fread(head.data(), 1, 71, fp) == 71;
    const uint64_t declared = got_head ? (uint64_t(head[42]) | uint64_t(head[43]) << 8 |
                                          uint64_t(head[44]) << 16 | uint64_t(head[45]) << 24)
                                       : 0;
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f MB", double(size) / 1e6);
    // A declared stream bigger than song memory is not read at all. This overwrites any earlier
    // reason so that the trial run reports this one.
    if (declared > music::kSongMemoryBytes) {
        std::fclose(fp);
        add(Severity::problem, name,
            std::string(mb) + " declaring a stream of " + std::to_string(declared) +
                " bytes: song memory holds " + std::to_string(music::kSongMemoryBytes) +
                " and the instrument names are read after the whole stream; convert the song "
                "again (veskakit ims from-midi refuses what does not fit)");
        no_trial_ = "S-END2.FX4 is far over the song's limits";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes = head;
    // Layout: the 71-byte header, the declared stream, one skipped byte, then the name count, low
    // byte first. With a declared length of 1,000, the count is at bytes 1,072-1,073 and the names
    // start at 1,074.
    bytes.resize(size_t(71 + declared + 3));
    const size_t stream = std::fread(bytes.data() + 71, 1, size_t(declared + 3), fp);
    // If the stream and count cannot all be read, the count is taken as 0 and no names are read.
    const uint32_t count = stream == declared + 3
                               ? uint32_t(bytes[size_t(71 + declared + 1)]) |
                                     uint32_t(bytes[size_t(71 + declared + 2)]) << 8
                               : 0;
    // Each name takes 9 bytes, the same width used in kMost.
    bytes.resize(bytes.size() + 9 * size_t(count));
    const size_t names = std::fread(bytes.data() + 71 + declared + 3, 1, 9 * size_t(count), fp);
    std::fclose(fp);
    // Trimmed to the name bytes actually read, so the warning's byte count matches what is
    // returned.
    bytes.resize(size_t(71 + declared + 3 + names));
    add(Severity::warning, name,
        std::string(mb) + ": the program reads only its first " + std::to_string(bytes.size()) +
            " bytes; the rest is never read");
    // Kept in memory rather than added to files_: the trial run writes this prefix into its copy
    // instead of copying the large file.
    trial_files_.push_back({path->filename().string(), bytes});
    return bytes;
}

// Runs after song() has already reported an empty stream, so an empty one returns here quietly.
void Checker::song_time(const std::vector<uint8_t>& bytes, const music::ImsSong& song,
                        const std::optional<std::vector<uint8_t>>& bank) {
    const music::StreamLength len = music::measure_stream(song.events, song.basic_tempo);
    if (song.events.empty()) return;
    // A pass of zero ticks is reported on its own and the timing run is skipped.
    if (len.ticks == 0) {
        add(Severity::problem, "S-END2.FX4",
            "a pass of the song is shorter than one tick: the sequencer plays it again at every "
            "clock interrupt and the ending barely moves on; convert it again with its notes' "
            "lengths");
        return;
    }
    // The same bound read_song uses; larger byte vectors are not timed.
    if (bytes.size() > 71 + music::kSongMemoryBytes + 3 + 9 * 65535) return;
    // Without a bank an empty vector is passed, so timing still runs.
    const SongTiming t = time_song(bytes, bank ? *bank : std::vector<uint8_t>{});
    char line[240];
    if (!t.ended) {
        std::snprintf(line, sizeof line,
                      "its events take the program longer than the song lasts (up to %u at one "
                      "instant): the ending would not end; spread the notes or leave channels out",
                      t.most_at_once);
        add(Severity::problem, "S-END2.FX4", line);
    } else if (const std::string late = lateness_text(t); !late.empty()) {
        add(Severity::warning, "S-END2.FX4", "plays late in the ending: " + late);
    }
}

// Runs the ending on a copy of the files that the checks read, so a refused or missing file shows
// up as an early stop or a status.
void Checker::trial_run() {
    if (!no_trial_.empty()) {
        add(Severity::note, "", "the ending is not tried: " + no_trial_);
        return;
    }
    // An empty path means the folder could not be made; nothing is copied and the run does not
    // happen.
    const fs::path tmp = formats::make_temp_folder("veskakit-check");
    if (tmp.empty()) {
        add(Severity::problem, "", "cannot make a temporary folder for the trial run");
        return;
    }
    // The copy goes on every way out: a return, an exception, Ctrl+C or SIGTERM (the run
    // ends through the program's exit path), a second signal (files::end_now). It stays
    // registered for signals until it is removed, so that a signal during the removal
    // still removes the rest.
    const files::RemoveOnSignal on_signal(tmp.string());
    // Its destructor removes the copy on any return out of this function, including the early one
    // when the run is interrupted.
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{tmp};
    std::error_code ec;
    // Copy errors are ignored; each file keeps the name it was found under, whatever its case.
    for (const fs::path& f : files_) fs::copy_file(f, tmp / f.filename(), ec);
    for (const auto& [name, bytes] : trial_files_)
        formats::write_file((tmp / name).string(), bytes);
    // The copy gets its own launch record. The folder's MURDOL.DAT is never copied, because
    // nothing reads it through read().
    const std::vector<uint8_t> record = launch_record(4, kTitleSegment, kTitleOffset, 2);
    formats::write_file((tmp / "MURDOL.DAT").string(), record);
    const auto watch = frontend::make_interrupt_watch();

    run::RunOptions o;
    o.machine.drives['C'] = tmp.string();
    // A fixed start time for the emulated clock.
    o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
    o.machine.echo_console = false;
    o.machine.game_memory = game_memory_image(kGameTitle, kTitleSegment, kTitleOffset);
    // The watchdog stops a run that goes on past 600 emulated seconds.
    o.machine.watchdog = platform::osc_from_seconds(600);
    o.pacing = watch.get();
    run::Runner runner;
    const run::RunResult r = runner.run(o, &veskaend_main);
    // No finding is added; check_command prints the interruption instead.
    if (frontend::interrupted()) return;  // the command says so
    const int status = r.status;
    const double seconds = platform::seconds_from_osc(r.end_time);
    report.ending_seconds = seconds;
    std::string said = runner.machine()->dos().console();
    while (!said.empty() && (said.front() == '\n' || said.front() == ' ')) said.erase(0, 1);
    char when[64];
    std::snprintf(when, sizeof when, "%.1f s", seconds);
    // The console text comes first, then a non-zero status, then the length of the run: status 0
    // with no text after 40 s is an early stop because 40 < 59.
    if (!said.empty()) {
        add(Severity::problem, "",
            std::string("the ending stopped after ") + when + " saying \"" + said + "\"");
    } else if (status != 0) {
        add(Severity::problem, "",
            std::string("the ending stopped after ") + when + " with status " +
                std::to_string(status));
    } else if (seconds < kWaitsSeconds) {
        add(Severity::problem, "",
            std::string("the ending stopped silently after ") + when +
                ", before its end (a file it needs is missing or refused)");
    } else {
        add(Severity::note, "", std::string("the ending plays to its end: ") + when);
    }
}

// Names each credit sprite whose width is larger than its slide's maximum width.
void Checker::credit_slides(const std::vector<std::pair<int, int>>& sizes) {
    // The blocks' first lines, when the folder keeps its credits text, to name them by.
    std::vector<std::string> first_lines;
    // A missing or unreadable CREDITS.txt only means the blocks are named by number alone; a read
    // error is swallowed.
    if (const auto path = find_file(dir_, "CREDITS.txt")) {
        try {
            const std::vector<uint8_t> bytes = formats::read_file(path->string());
            const demo::CreditsText text = demo::parse_credits(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            for (const demo::CreditBlock& b : text.blocks)
                first_lines.push_back(demo::to_utf8(b.lines.front().text));
        } catch (const formats::FormatError&) {
        }
    }
    std::string list;
    // Only credit sprites below demo::kShownSprites are checked. Block numbers count from 1, so
    // sprite 0 is block 1.
    for (size_t s = 0; s < sizes.size() && s < size_t(demo::kShownSprites); s++) {
        const demo::CreditPlace place = demo::credit_place(int(s));
        // Example: a sprite 180 wide in a slide whose maximum width is 160 is reported as 20
        // pixels over.
        const int over = sizes[s].first - place.max_width;
        if (over <= 0) continue;
        list += std::string(list.empty() ? "" : "; ") + "block " + std::to_string(s + 1) +
                " (sprite " + std::to_string(s) +
                (s < first_lines.size() ? ", \"" + first_lines[s] + "\"" : std::string()) +
                ") by " + std::to_string(over) + " pixels (" + place.why_width + ")";
    }
    if (!list.empty())
        add(Severity::warning, "STAFF.FX4",
            "credit blocks too wide for their slide: " + list +
                "; draw them again with veskakit credits build (shorter lines or a smaller "
                "--size)");
}

// Notes print as "ok".
const char* severity_word(Severity s) {
    return s == Severity::problem ? "problem" : s == Severity::warning ? "warning" : "ok";
}

// game defaults to the working directory; an empty base means the demo game.
struct CheckArgs {
    std::string game = ".", base;
    bool json = false;
};

// Returns the process exit status: 128 plus the signal number when interrupted (130 for SIGINT),
// otherwise kExitBadInput if any problem was found and kExitOk if not.
int check_command(const CheckArgs& a) {
    const CheckReport r = check_game(a.game, a.base);
    // The check runs to the end first; an interrupt makes every finding void and none is printed.
    if (const int signal = frontend::interrupting_signal()) {
        std::fprintf(stderr, "veskakit: check: interrupted (%s); nothing checked\n",
                     signal == SIGINT ? "Ctrl+C" : "SIGTERM");
        return 128 + signal;
    }
    if (a.json) {
        nlohmann::json findings = nlohmann::json::array();
        for (const Finding& f : r.findings) {
            nlohmann::json item = {{"severity", f.severity == Severity::problem   ? "problem"
                                                : f.severity == Severity::warning ? "warning"
                                                                                  : "ok"},
                                   {"file", f.file},
                                   {"text", f.text}};
            // details appears only on findings that set it.
            if (!f.details.is_null()) item["details"] = f.details;
            findings.push_back(std::move(item));
        }
        const nlohmann::json doc = {{"game", a.game},
                                    {"problems", r.problems()},
                                    {"warnings", r.warnings()},
                                    {"ending_seconds", r.ending_seconds},
                                    {"findings", findings}};
        std::printf("%s\n", doc.dump(2).c_str());
        return r.problems() ? kExitBadInput : kExitOk;
    }
    std::printf("%s: the ending's files\n", a.game.c_str());
    for (const Finding& f : r.findings)
        std::printf("  %-8s %s%s%s\n", severity_word(f.severity), f.file.c_str(),
                    f.file.empty() ? "" : ": ", f.text.c_str());
    // Plurals follow the counts: 1 problem, 2 warnings.
    std::printf("%zu problem%s, %zu warning%s%s\n", r.problems(), r.problems() == 1 ? "" : "s",
                r.warnings(), r.warnings() == 1 ? "" : "s",
                r.problems() ? ": the ending will not play as meant" : "");
    return r.problems() ? kExitBadInput : kExitOk;
}

}  // namespace

// The order matters: sprites, then palettes (which set the opening palette), then the pictures
// that name it, then the song, then the comparison with the base, and last the trial run, which
// copies the files the earlier checks recorded.
CheckReport check_game(const std::string& dir, const std::string& base) {
    Checker c{fs::path(dir)};
    std::error_code ec;
    // Anything that is not a folder gets this single finding; nothing else runs, not even the
    // comparison with the base.
    if (!fs::is_directory(dir, ec)) {
        c.add(Severity::problem, "", dir + ": not a folder");
        return c.report;
    }
    c.sprites();
    c.palettes();
    c.picture("END06.FBK", "the opening's " + c.opening_palette_ + "; sprite 10 over it");
    c.picture("END1.FBK", "END4.PAL palette 0; sprites 0-4 over it");
    c.picture("END2.FBK", "END4.PAL palette 0; sprites 5-8 over it");
    c.song();
    // The folder's launch record is only mentioned, because the trial run writes its own.
    if (find_file(c.dir(), "MURDOL.DAT"))
        c.add(Severity::note, "MURDOL.DAT",
              "the launch record is written by the game (or veskakit launch) at each start");
    // The comparison adds to the same report, so its problems count towards the exit status.
    compare_with_base(dir, base, c.report);
    // Interrupted while the two were played: the trial run would start a new watch that
    // forgets the signal, and the command would go on as if none had come.
    if (!frontend::interrupted()) c.trial_run();
    return c.report;
}

// The shared pointer keeps the parsed options alive inside the callback; result is captured by
// reference, so it must outlive parsing.
void register_check(CLI::App& app, int& result) {
    auto args = std::make_shared<CheckArgs>();
    auto* cmd = app.add_subcommand(
        "check", "Check a game folder: every file the ending reads, as the program reads it");
    cmd->add_option("--game", args->game, "the game folder (default: the working directory)");
    cmd->add_option("--base", args->base,
                    "the folder the game was made from (default: the demo game, made in a "
                    "temporary folder): both are played and compared scene by scene");
    cmd->add_flag("--json", args->json, "the findings as JSON on standard output");
    cmd->footer(
        "Each file is looked up as the program does (any case), decoded with the program's\n"
        "limits, the song's instruments searched in the bank; then the ending runs once on\n"
        "an emulated PC, without a window or sound, on a copy of the files. Then the game\n"
        "and the base are played and compared scene by scene (scenes numbered as veskakit\n"
        "scenes numbers them): a picture or sprite left unchanged that now looks different\n"
        "(its palette changed), and a sprite shown under another palette than the one\n"
        "fx4 pack drew it in, are named with the scenes, the difference in dB and a fix.\n"
        "Exit status 1 when anything would stop the ending, leave a scene black or silent,\n"
        "or turn an unchanged picture to other colours (below 30 dB).\n"
        "Example: veskakit check --game mygame --base demo-game");
    // The check runs only when the subcommand is picked, after all options have been parsed.
    cmd->callback([args, &result] { result = check_command(*args); });
}

}  // namespace tools
