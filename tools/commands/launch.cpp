#include "tools/commands/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "formats/image.h"
#include "formats/temp_folder.h"
#include "outputs/snapshot.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "frontend/frontend.h"
#include "frontend/span.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

std::string absolute(const std::string& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? p : a.string();
}

}  // namespace

std::map<char, std::string> launch_drives(const std::string& game_dir, int drive) {
    std::map<char, std::string> drives = {{'C', game_dir}};
    drive &= 0xFF;  // the select-disk call reads the low byte only
    if (drive >= 0 && drive < 26) drives[char('A' + drive)] = game_dir;
    return drives;
}

int launch(const LaunchOptions& o) {
    std::error_code ec;
    const fs::path game = fs::canonical(o.game_dir, ec);
    if (ec || !fs::is_directory(game)) {
        std::fprintf(stderr, "veskakit launch: %s is not a folder\n", o.game_dir.c_str());
        return kExitBadInput;
    }
    std::string error;
    platform::StartTime start;
    if (!o.start_time.empty() && !frontend::parse_start_time(o.start_time, start)) {
        std::fprintf(stderr, "veskakit launch: --start-time: expected HH:MM:SS, got \"%s\"\n",
                     o.start_time.c_str());
        return kExitUsage;
    }
    if (!check_span_options("launch", o.start_at, o.until)) return kExitUsage;
    if (!o.snapshots.empty()) {
        platform::SnapshotPlan plan;
        if (!platform::parse_snapshot_plan(o.snapshots, plan, error)) {
            std::fprintf(stderr, "veskakit launch: --%s\n", error.c_str());
            return kExitUsage;
        }
    }

    // The machine and outputs as the environment says, with the launch's own on top.
    frontend::Session session;
    platform::MachineConfig& cfg = session.options.machine;
    frontend::OutputChoice shown;
    if (!frontend::config_from_env(cfg, error) || !frontend::output_choice_from_env(shown, error) ||
        (!o.video.empty() && !frontend::parse_video(o.video, shown, error))) {
        std::fprintf(stderr, "veskakit launch: %s\n", error.c_str());
        return kExitBadInput;
    }
    cfg.drives = launch_drives(game.string(), o.drive);
    cfg.current_drive = 'C';
    cfg.game_memory = game_memory_image(o.title.empty() ? std::string(kGameTitle) : o.title,
                                        kTitleSegment, kTitleOffset);
    if (!o.start_time.empty()) cfg.start = start;
    if (!o.snapshots.empty()) shown.snapshots = o.snapshots;
    if (o.expected_s > 0) shown.expected_s = o.expected_s;
    apply_presentation(o.shown, shown);

    if (o.demo_media) {
        try {
            write_demo_media(game.string(), o.force);
        } catch (const formats::FormatError& e) {
            std::fprintf(stderr, "veskakit launch: %s\n", e.what());
            return kExitBadInput;
        }
    }
    const fs::path record = game / "MURDOL.DAT";
    if (!write_bytes(record, launch_record(int16_t(o.state), kTitleSegment, kTitleOffset,
                                           uint16_t(o.drive)))) {
        std::fprintf(stderr, "veskakit launch: %s\n",
                     file_message(record.string(), "cannot write", std::strerror(errno)).c_str());
        return kExitBadInput;
    }
    if (!o.memory_image.empty() && !write_bytes(o.memory_image, cfg.game_memory)) {
        std::fprintf(stderr, "veskakit launch: %s\n",
                     file_message(o.memory_image, "cannot write", std::strerror(errno)).c_str());
        return kExitBadInput;
    }
    if (o.no_play) {
        std::printf("launch record: %s\n", record.c_str());
        if (!o.memory_image.empty()) std::printf("game memory: %s\n", o.memory_image.c_str());
        return kExitOk;
    }
    session.time_controls = true;
    if (!frontend::add_outputs(session, shown, error)) {
        std::fprintf(stderr, "veskakit launch: %s\n",
                     name_options(error, o.shown, o.snapshots).c_str());
        return kExitBadInput;
    }
    if (o.watch) {
        if (!session.live) {
            std::fprintf(stderr, "veskakit launch: --watch needs a window (--window)\n");
            return kExitUsage;
        }
        session.watch_dir = game.string();
    }
    session.start_at = o.start_at;
    session.until = o.until;
    const int status = frontend::run_session(session, &veskaend_main);
    for (const std::string& line : frontend::written_files(session))
        std::printf("%s\n", line.c_str());
    return status;
}

std::vector<std::string> write_demo_media(const std::string& dir, bool force) {
    // The demo is made aside first, so that nothing is written when it would replace work.
    const std::string fresh = formats::make_temp_folder("veskakit-demo");
    if (fresh.empty()) throw formats::FormatError("cannot create a temporary folder");
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{fresh};
    const std::vector<std::string> names = demo::write_complete_demo(fresh);
    std::vector<std::string> differing;
    std::error_code ec;
    for (const std::string& name : names) {
        const fs::path there = fs::path(dir) / name;
        if (name == "MURDOL.DAT" || !fs::exists(there, ec)) continue;
        if (fs::is_directory(there, ec) ||
            formats::read_file(there.string()) != formats::read_file(fresh + "/" + name))
            differing.push_back(name);
    }
    if (!differing.empty() && !force) {
        std::string list;
        for (const std::string& n : differing) list += (list.empty() ? "" : ", ") + n;
        throw formats::FormatError(file_message(
            dir, "will not overwrite",
            std::to_string(differing.size()) + " file(s) differ from the demo's (" + list +
                "); --force replaces them, launch --game " + dir + " plays them as they are"));
    }
    fs::create_directories(dir, ec);
    if (ec) fail(dir, "cannot create the folder", ec.message());
    for (const std::string& name : names) {
        const fs::path there = fs::path(dir) / name;
        if (fs::exists(there, ec) && !fs::is_directory(there, ec) &&
            formats::read_file(there.string()) == formats::read_file(fresh + "/" + name))
            continue;
        formats::write_file(there.string(), formats::read_file(fresh + "/" + name));
    }
    return names;
}

void add_span_options(CLI::App& cmd, std::string& start_at, std::string& until) {
    cmd.add_option("--start-at", start_at,
                   "Show and play from this moment on: virtual seconds (36.5) or scene:N "
                   "(numbered as in the contact sheet)");
    cmd.add_option("--until", until,
                   "End the ending at this moment (seconds or scene:N), through its normal exit");
}

void add_watch_option(CLI::App& cmd, bool& watch) {
    cmd.add_flag("--watch", watch,
                 "In the window: when a file in the game folder changes, run the ending again "
                 "to the moment shown and go on (the folder is only read)");
}

bool check_span_options(const char* command, const std::string& start_at,
                        const std::string& until) {
    frontend::When w;
    std::string error;
    for (const auto& [name, value] : {std::pair{"--start-at", &start_at}, {"--until", &until}}) {
        if (!value->empty() && !frontend::parse_when(*value, w, error)) {
            std::fprintf(stderr, "veskakit %s: %s: %s\n", command, name, error.c_str());
            return false;
        }
    }
    return true;
}

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

std::string check_audio_value(const std::string& value) {
    frontend::OutputChoice scratch;
    std::string error;
    if (frontend::parse_audio(value, scratch, error)) return {};
    const std::string prefix = "VESKA_AUDIO: ";
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

void add_presentation_options(CLI::App& cmd, PresentationChoice& c) {
    auto* window = cmd.add_flag("--window", c.window, "Play in a window with sound");
    auto* record = cmd.add_option("--record", c.record,
                                  "Record to a file: .mkv (lossless), .mp4 (to share), .gif or "
                                  ".webp (a short looping clip)");
    window->excludes(record);
    cmd.add_option("--clip", c.clip,
                   "Record only START:END (virtual seconds, e.g. 20:25): the same as --start-at "
                   "START --until END")
        ->needs(record)
        ->check([](const std::string& v) {
            // Seconds on either side (either may be empty), the end after the start.
            const auto colon = v.find(':');
            if (colon == std::string::npos) return std::string("expected START:END in seconds");
            double t[2] = {0, 0};
            const std::string part[2] = {v.substr(0, colon), v.substr(colon + 1)};
            for (int i = 0; i < 2; i++) {
                char* end = nullptr;
                if (!part[i].empty()) t[i] = std::strtod(part[i].c_str(), &end);
                if ((end && *end) || !(t[i] >= 0))
                    return std::string("expected START:END in seconds");
            }
            if (!part[1].empty() && t[1] <= t[0]) return std::string("END must come after START");
            return std::string();
        });
    cmd.add_option("--contact-sheet", c.contact_sheet,
                   "Write a contact sheet PNG: one thumbnail per scene change");
    cmd.add_option("--wav", c.wav, "Write the FM sound to a WAV file");
    auto* audio =
        cmd.add_option("--audio", c.audio,
                       "Sound: device, a sound driver (" + frontend::sound_driver_list() +
                           "), wav:FILE or none (default: the sound device with a window; "
                           "without one, a warning and silence)")
            ->check(check_audio_value);
    cmd.add_flag("--no-sound", c.no_sound, "No sound device (a window plays silent)")
        ->excludes(audio);
    cmd.add_flag("--digest", c.digest,
                 "At the end, print a digest of every frame and sound sample (to compare runs)");
}

namespace {

// The default recording of a headless run: ending.mkv and contact-sheet.png, or the
// first ending-N.mkv / contact-sheet-N.png of which neither file exists. Returns a note
// when the names had to change.
std::string choose_default_recording(PresentationChoice& choice) {
    const bool sheet = choice.contact_sheet.empty();
    std::error_code ec;
    for (int n = 1;; n++) {
        const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
        const std::string video = "ending" + suffix + ".mkv";
        const std::string picture = "contact-sheet" + suffix + ".png";
        if (fs::exists(video, ec) || (sheet && fs::exists(picture, ec))) continue;
        choice.record = video;
        if (sheet) choice.contact_sheet = picture;
        if (n == 1) return {};
        return std::string(fs::exists("ending.mkv", ec) ? "ending.mkv" : "contact-sheet.png") +
               " is there already: this run writes " + video +
               (sheet ? " and " + picture : std::string()) + " (--record FILE names the video)";
    }
}

}  // namespace

std::string apply_presentation(const PresentationChoice& c, LaunchOptions& o) {
    std::string note;
    PresentationChoice choice = c;
    if (!choice.window && choice.record.empty() && o.video.empty() &&
        frontend::env_value("VESKA_VIDEO").empty()) {
        if (display_available())
            choice.window = true;
        else
            note = choose_default_recording(choice);
    }
    for (std::string* path : {&choice.record, &choice.wav, &choice.contact_sheet})
        if (!path->empty()) *path = absolute(*path);
    o.shown = choice;
    return note;
}

std::string name_options(const std::string& message, const PresentationChoice& c,
                         const std::string& snapshots) {
    const std::pair<const char*, const char*> names[] = {
        {"VESKA_SNAPSHOTS: ", snapshots.empty() ? nullptr : "--snapshots: "},
        {"VESKA_CONTACT_SHEET: ", c.contact_sheet.empty() ? nullptr : "--contact-sheet: "},
        {"VESKA_VIDEO: ", c.window            ? "--window: "
                          : !c.record.empty() ? "--record: "
                                              : nullptr},
        {"VESKA_AUDIO: ", !c.wav.empty()     ? "--wav: "
                          : !c.audio.empty() ? "--audio: "
                                             : nullptr}};
    for (const auto& [variable, option] : names) {
        const std::string v = variable;
        if (option && message.rfind(v, 0) == 0) return option + message.substr(v.size());
    }
    return message;
}

void apply_presentation(const PresentationChoice& c, frontend::OutputChoice& out) {
    std::string unused;
    if (c.window) {
        frontend::parse_video("window", out, unused);
    } else if (!c.record.empty()) {
        frontend::parse_video("record:" + c.record, out, unused);
        out.clip = c.clip;
    }
    if (!c.audio.empty()) frontend::parse_audio(c.audio, out, unused);
    if (c.no_sound) {
        out.audio = frontend::OutputChoice::Audio::none;
        out.audio_driver.clear();
    }
    if (!c.wav.empty()) frontend::parse_audio("wav:" + c.wav, out, unused);
    if (!c.contact_sheet.empty()) out.contact_sheet = c.contact_sheet;
    if (c.digest) out.digest = true;
}

void register_launch(CLI::App& app, int& result) {
    auto opts = std::make_shared<LaunchOptions>();
    auto* cmd =
        app.add_subcommand("launch", "Act as the game: write the launch record and run the ending");
    cmd->add_option("--game", opts->game_dir, "Game folder (default: the working directory)");
    cmd->add_option("--state", opts->state, "State word of the record; 4 = the ending is due")
        ->check(CLI::Range(-32768, 32767))
        ->capture_default_str();
    cmd->add_option("--title", opts->title,
                    std::string("Title string in the game's memory (default ") + kGameTitle + ")");
    cmd->add_option("--drive", opts->drive, "Drive number of the record: 0 = A:, 2 = C: ...")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->add_option("--snapshots", opts->snapshots,
                    "PNG snapshots: T1,T2,...:DIR or every=S:DIR (virtual seconds)");
    cmd->add_option("--start-time", opts->start_time,
                    "Time of day at power-on: HH:MM:SS or YYYY-MM-DD HH:MM:SS");
    cmd->add_option("--video", opts->video, "Pictures: window, record:FILE, none");
    cmd->add_flag("--demo-media", opts->demo_media,
                  "First write the demo game's pictures, palettes and sprites into the folder");
    cmd->add_flag("--force", opts->force,
                  "With --demo-media: replace files that differ from the demo's");
    cmd->add_option("--memory-image", opts->memory_image,
                    "Also write the game's memory image (holding the title) to this file, for "
                    "VESKA_GAME_MEMORY");
    cmd->add_flag("--no-play", opts->no_play,
                  "Only write the launch record (and the memory image); run nothing");
    auto choice = std::make_shared<PresentationChoice>();
    add_span_options(*cmd, opts->start_at, opts->until);
    add_watch_option(*cmd, opts->watch);
    add_presentation_options(*cmd, *choice);
    cmd->footer(
        "Example: veskakit launch --game demo-game --record ending.mkv --contact-sheet sheet.png");
    cmd->callback([opts, choice, &result] {
        const std::string note = apply_presentation(*choice, *opts);
        if (!note.empty() && !opts->no_play) std::printf("%s\n", note.c_str());
        result = launch(*opts);
    });
}

}  // namespace tools
