#include "tools/commands/launch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "formats/image.h"
#include "platform/sinks/snapshot.h"
#include "tools/commands/commands.h"
#include "tools/frontend/frontend.h"
#include "tools/frontend/span.h"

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
        (!o.video.empty() && !frontend::parse_video(o.video, shown, error)) ||
        (!o.audio.empty() && !frontend::parse_audio(o.audio, shown, error))) {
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
    if (!o.audio.empty() && o.shown.wav.empty()) frontend::parse_audio(o.audio, shown, error);

    if (o.demo_media) {
        try {
            demo::write_complete_demo(game.string());
        } catch (const formats::FormatError& e) {
            std::fprintf(stderr, "veskakit launch: demo media: %s\n", e.what());
            return kExitBadInput;
        }
    }
    const fs::path record = game / "MURDOL.DAT";
    if (!write_bytes(record, launch_record(int16_t(o.state), kTitleSegment, kTitleOffset,
                                           uint16_t(o.drive)))) {
        std::fprintf(stderr, "veskakit launch: cannot write %s\n", record.c_str());
        return kExitBadInput;
    }
    session.time_controls = true;
    if (!frontend::add_outputs(session, shown, error)) {
        std::fprintf(stderr, "veskakit launch: %s\n", error.c_str());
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
    return frontend::run_session(session, &veskaend_main);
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
    cmd.add_flag("--digest", c.digest,
                 "At the end, print a digest of every frame and sound sample (to compare runs)");
}

std::string apply_presentation(const PresentationChoice& c, LaunchOptions& o) {
    std::string where;
    PresentationChoice choice = c;
    if (!choice.window && choice.record.empty() && o.video.empty()) {
        if (display_available()) {
            choice.window = true;
        } else {
            choice.record = "ending.mkv";
            if (choice.contact_sheet.empty()) choice.contact_sheet = "contact-sheet.png";
        }
    }
    if (!choice.window && choice.wav.empty() && o.audio.empty()) o.audio = "none";
    if (!choice.record.empty()) {
        choice.record = absolute(choice.record);
        where += "video: " + choice.record + "\n";
    }
    if (!choice.wav.empty()) {
        choice.wav = absolute(choice.wav);
        where += "sound: " + choice.wav + "\n";
    }
    if (!choice.contact_sheet.empty()) {
        choice.contact_sheet = absolute(choice.contact_sheet);
        where += "contact sheet: " + choice.contact_sheet + "\n";
    }
    o.shown = choice;
    return where;
}

void apply_presentation(const PresentationChoice& c, frontend::OutputChoice& out) {
    std::string unused;
    if (c.window) {
        frontend::parse_video("window", out, unused);
        if (c.wav.empty()) out.audio = frontend::OutputChoice::Audio::device;
    } else if (!c.record.empty()) {
        frontend::parse_video("record:" + c.record, out, unused);
        out.clip = c.clip;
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
    cmd->add_option("--audio", opts->audio, "Sound: device, wav:FILE, none");
    cmd->add_flag("--demo-media", opts->demo_media,
                  "First write the demo game's pictures, palettes and sprites into the folder");
    auto choice = std::make_shared<PresentationChoice>();
    add_span_options(*cmd, opts->start_at, opts->until);
    add_watch_option(*cmd, opts->watch);
    add_presentation_options(*cmd, *choice);
    cmd->footer(
        "Example: veskakit launch --game demo-game --record ending.mkv --contact-sheet sheet.png");
    cmd->callback([opts, choice, &result] {
        const std::string where = apply_presentation(*choice, *opts);
        result = launch(*opts);
        if (!where.empty() && result == kExitOk) std::printf("%s", where.c_str());
    });
}

}  // namespace tools
