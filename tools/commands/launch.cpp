#include "tools/commands/launch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "formats/image.h"
#include "platform/snapshot.h"
#include "tools/commands/commands.h"
#include "tools/frontend/frontend.h"

extern char** environ;

namespace tools {

namespace fs = std::filesystem;

namespace {

bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

// The folder of the running executable.
fs::path own_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Runs `program` with the environment given and waits for it. The status is the
// program's exit status, or 128 + the signal that ended it.
int run_child(const fs::path& program, const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!overrides.count(name)) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};

    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "veskakit launch: cannot run %s\n", path.c_str());
        return kExitBadInput;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kExitBadInput;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitBadInput;
}

}  // namespace

std::string launch_drives(const std::string& game_dir, int drive) {
    std::string drives = "C=" + game_dir;
    if (drive >= 0 && drive < 26 && drive != 2)
        drives += ";" + std::string(1, char('A' + drive)) + "=" + game_dir;
    return drives;
}

int launch(const LaunchOptions& o) {
    std::error_code ec;
    const fs::path game = fs::canonical(o.game_dir, ec);
    if (ec || !fs::is_directory(game)) {
        std::fprintf(stderr, "veskakit launch: %s is not a folder\n", o.game_dir.c_str());
        return kExitBadInput;
    }
    const fs::path veskaend = own_folder() / "veskaend";
    if (!fs::exists(veskaend)) {
        std::fprintf(stderr, "veskakit launch: %s is missing\n", veskaend.c_str());
        return kExitBadInput;
    }
    std::string error;
    if (!o.start_time.empty()) {
        platform::StartTime t;
        if (!frontend::parse_start_time(o.start_time, t)) {
            std::fprintf(stderr, "veskakit launch: --start-time: expected HH:MM:SS, got \"%s\"\n",
                         o.start_time.c_str());
            return kExitUsage;
        }
    }
    if (!o.snapshots.empty()) {
        platform::SnapshotPlan plan;
        if (!platform::parse_snapshot_plan(o.snapshots, plan, error)) {
            std::fprintf(stderr, "veskakit launch: --%s\n", error.c_str());
            return kExitUsage;
        }
    }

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

    // The game's memory lives outside the game folder, so that the run adds no file there.
    const fs::path tmp_base = fs::temp_directory_path(ec);
    std::string tmpl = (ec ? fs::path("/tmp") : tmp_base).string() + "/veska-launch-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "veskakit launch: cannot make a temporary folder\n");
        return kExitBadInput;
    }
    const fs::path tmp(tmpl);
    const fs::path memory = tmp / "game-memory.img";
    const std::string title = o.title.empty() ? std::string(kGameTitle) : o.title;
    int status = kExitBadInput;
    if (!write_bytes(memory, game_memory_image(title, kTitleSegment, kTitleOffset))) {
        std::fprintf(stderr, "veskakit launch: cannot write %s\n", memory.c_str());
    } else {
        std::map<std::string, std::string> env = {
            {"VESKA_DRIVES", launch_drives(game.string(), o.drive)},
            {"VESKA_GAME_MEMORY", memory.string()},
        };
        if (!o.snapshots.empty()) env["VESKA_SNAPSHOTS"] = o.snapshots;
        if (!o.start_time.empty()) env["VESKA_START_TIME"] = o.start_time;
        if (!o.video.empty()) env["VESKA_VIDEO"] = o.video;
        if (!o.audio.empty()) env["VESKA_AUDIO"] = o.audio;
        for (const auto& [k, v] : o.extra_env) env[k] = v;
        status = run_child(veskaend, env);
    }
    fs::remove_all(tmp, ec);
    return status;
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
                   "Record only START:END (virtual seconds, e.g. 20:25); the run ends at END")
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
    auto absolute = [](const std::string& p) {
        std::error_code ec;
        const fs::path a = fs::absolute(p, ec);
        return ec ? p : a.string();
    };
    if (choice.window) {
        o.video = "window";
        if (o.audio.empty()) o.audio = "device";
    } else if (!choice.record.empty()) {
        o.video = "record:" + absolute(choice.record);
        where += "video: " + absolute(choice.record) + "\n";
    }
    if (!choice.wav.empty()) {
        o.audio = "wav:" + absolute(choice.wav);
        where += "sound: " + absolute(choice.wav) + "\n";
    } else if (o.audio.empty()) {
        o.audio = "none";
    }
    if (!choice.clip.empty() && !choice.record.empty()) o.extra_env["VESKA_CLIP"] = choice.clip;
    if (!choice.contact_sheet.empty()) {
        o.extra_env["VESKA_CONTACT_SHEET"] = absolute(choice.contact_sheet);
        where += "contact sheet: " + absolute(choice.contact_sheet) + "\n";
    }
    if (choice.digest) o.extra_env["VESKA_DIGEST"] = "1";
    return where;
}

void export_presentation(const PresentationChoice& c) {
    if (c.window) {
        setenv("VESKA_VIDEO", "window", 1);
        if (c.wav.empty()) setenv("VESKA_AUDIO", "device", 1);
    } else if (!c.record.empty()) {
        setenv("VESKA_VIDEO", ("record:" + c.record).c_str(), 1);
        if (!c.clip.empty()) setenv("VESKA_CLIP", c.clip.c_str(), 1);
    }
    if (!c.wav.empty()) setenv("VESKA_AUDIO", ("wav:" + c.wav).c_str(), 1);
    if (!c.contact_sheet.empty()) setenv("VESKA_CONTACT_SHEET", c.contact_sheet.c_str(), 1);
    if (c.digest) setenv("VESKA_DIGEST", "1", 1);
}

void register_launch(CLI::App& app, int& result) {
    auto opts = std::make_shared<LaunchOptions>();
    auto* cmd =
        app.add_subcommand("launch", "Act as the game: write the launch record and run the ending");
    cmd->add_option("--game", opts->game_dir, "Game folder (default: the working directory)")
        ->check(CLI::ExistingDirectory);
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
