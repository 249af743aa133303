/*
 * Implements `veskakit launch` and the presentation options other commands share. launch checks
 * the game folder, start time, span and outputs before anything is written, then builds a
 * frontend::Session from the environment with the command line on top, writes the demo media, the
 * launch record and the memory image, and runs veskaend_main. The order of calls matters:
 * add_presentation_options fills a PresentationChoice, apply_presentation(choice, LaunchOptions)
 * picks a default window or recording and makes its paths absolute, and launch then lays that
 * choice over the environment with apply_presentation(choice, OutputChoice). Default recording
 * names are claimed by creating their files exclusively, and any still empty at exit are removed.
 */
#include "tools/commands/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "files/output_file.h"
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

// Whole or not at all; false with "PATH: cannot write: REASON" in `error`.
bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // The && chain stops at the first step that fails, and out.error() holds that step's message.
    files::OutputFile out;
    if (out.open(path.string()) && out.write(bytes) && out.commit()) return true;
    error = out.error();
    return false;
}

// When the path cannot be resolved, it is returned as given instead of failing.
std::string absolute(const std::string& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? p : a.string();
}

}  // namespace

std::map<char, std::string> launch_drives(const std::string& game_dir, int drive) {
    std::map<char, std::string> drives = {{'C', game_dir}};
    drive &= 0xFF;  // the select-disk call reads the low byte only
    // For example, drive 0 maps A: and C: to the game folder, and drive 2 leaves only C:. Drive
    // 0x101 keeps the low byte 1 and maps B:, while 26 to 255 add no letter.
    if (drive >= 0 && drive < 26) drives[char('A' + drive)] = game_dir;
    return drives;
}

int launch(const LaunchOptions& o) {
    // Everything is checked before anything is written: the options, the span's form and
    // every output's file.
    std::error_code ec;
    // canonical fails on a missing path, and it resolves links, so the inputs built from `game`
    // below name real paths for the same_file checks.
    const fs::path game = fs::canonical(o.game_dir, ec);
    if (ec || !fs::is_directory(game)) {
        report(o.game_dir + ": not a folder (--game)");
        return kExitBadInput;
    }
    std::string error;
    platform::StartTime start;
    // `start` is used only when --start-time was given, at the cfg.start assignment below.
    if (!o.start_time.empty() && !frontend::parse_start_time(o.start_time, start)) {
        report("--start-time: expected HH:MM:SS or YYYY-MM-DD HH:MM:SS, got \"" + o.start_time +
               "\"");
        return kExitUsage;
    }
    // check_span_options has already reported the message, so only the status is returned here.
    if (!check_span_options(o.start_at, o.until, o.shown.clip)) return kExitUsage;

    // The machine and outputs as the environment says, with the launch's own on top.
    frontend::Session session;
    session.program = "veskakit";
    platform::MachineConfig& cfg = session.options.machine;
    frontend::OutputChoice shown;
    // The note that --video set VESKA_VIDEO goes in before parse_video runs, so messages name the
    // option rather than the variable.
    if (!o.video.empty()) shown.named["VESKA_VIDEO"] = "--video";
    // The environment is read first, then --video overrides it; any failure leaves its message in
    // `error`.
    if (!frontend::config_from_env(cfg, error) || !frontend::output_choice_from_env(shown, error) ||
        (!o.video.empty() && !frontend::parse_video(o.video, shown, error))) {
        report(error);
        return kExitBadInput;
    }
    // These replace whatever drives the environment configured: the record is always read from C:.
    cfg.drives = launch_drives(game.string(), o.drive);
    cfg.current_drive = 'C';
    // The title's segment and offset here are the same ones the launch record carries below, so
    // the ending finds the title where the record points.
    cfg.game_memory = game_memory_image(o.title.empty() ? std::string(kGameTitle) : o.title,
                                        kTitleSegment, kTitleOffset);
    if (!o.start_time.empty()) cfg.start = start;
    if (!o.snapshots.empty()) {
        shown.snapshots = o.snapshots;
        shown.named["VESKA_SNAPSHOTS"] = "--snapshots";
    }
    if (o.expected_s > 0) shown.expected_s = o.expected_s;
    // Runs after output_choice_from_env, so the command line wins over the environment.
    apply_presentation(o.shown, shown);
    session.choice = shown;
    session.time_controls = true;
    session.start_at = o.start_at;
    session.until = o.until;

    // The game's files (those the demo media is about to write too) and the launch record
    // are the run's inputs: no output may replace them.
    session.inputs = frontend::ending_inputs(cfg);
    // The record is an input, so check_outputs refuses any output that would replace it.
    session.inputs.push_back((game / "MURDOL.DAT").string());
    if (o.demo_media)
        for (const char* name : kEndingFiles) session.inputs.push_back((game / name).string());
    for (const std::string& input : session.inputs) {
        // The memory image is not one of the outputs in `shown`, so it is compared with each input
        // here on its own.
        if (!o.memory_image.empty() && frontend::same_file(o.memory_image, input)) {
            report("--memory-image: " + o.memory_image + " is one of the run's inputs (" + input +
                   ")");
            return kExitUsage;
        }
    }
    bool usage = false;
    // `usage` tells a usage error (bad option values) apart from bad input.
    if (!frontend::check_outputs(shown, session.inputs, usage, error)) {
        report(error);
        return usage ? kExitUsage : kExitBadInput;
    }
    // --watch is refused when no window is chosen and either another video output was chosen or no
    // display exists; with nothing chosen and a display, the window is the default.
    if (o.watch && shown.video != frontend::OutputChoice::Video::window &&
        (shown.video_chosen || !display_available())) {
        report("--watch needs a window (--window)");
        return kExitUsage;
    }
    if (o.watch) session.watch_dir = game.string();

    // The demo media also includes MURDOL.DAT, so it is written before the record, and the
    // launch's own record overwrites it.
    if (o.demo_media) {
        try {
            write_demo_media(game.string(), o.force);
        } catch (const formats::FormatError& e) {
            report(e.what());
            return kExitBadInput;
        }
    }
    const fs::path record = game / "MURDOL.DAT";
    std::string write_error;
    // --state is range-checked to fit int16_t and --drive to fit uint16_t, so these casts keep the
    // values.
    if (!write_bytes(record, launch_record(int16_t(o.state), kTitleSegment, kTitleOffset,
                                           uint16_t(o.drive)), write_error)) {
        report(write_error);
        return kExitBadInput;
    }
    // These are the same bytes the emulated machine gets as game memory.
    if (!o.memory_image.empty() && !write_bytes(o.memory_image, cfg.game_memory, write_error)) {
        report(write_error);
        return kExitBadInput;
    }
    // With --no-play, only the written paths are printed and the exit status is kExitOk.
    if (o.no_play) {
        std::printf("launch record: %s\n", record.c_str());
        if (!o.memory_image.empty()) std::printf("game memory: %s\n", o.memory_image.c_str());
        return kExitOk;
    }
    // The files are listed after the run, whatever its status.
    const int status = frontend::run_session(session, &veskaend_main);
    for (const std::string& line : frontend::written_files(session))
        std::printf("%s\n", line.c_str());
    return status;
}

std::vector<std::string> write_demo_media(const std::string& dir, bool force) {
    // The demo is made aside first, so that nothing is written when it would replace work.
    const std::string fresh = formats::make_temp_folder("veskakit-demo");
    // An empty name means no temporary folder could be made.
    if (fresh.empty()) throw formats::FormatError("cannot create a temporary folder");
    // The destructor removes the scratch folder on every way out, including the FormatError thrown
    // below.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{fresh};
    // Covers the same folder when the process is ended by a signal instead of returning.
    const files::RemoveOnSignal on_signal(fresh);
    const std::vector<std::string> names = demo::write_complete_demo(fresh);
    std::vector<std::string> differing;
    std::error_code ec;
    for (const std::string& name : names) {
        const fs::path there = fs::path(dir) / name;
        // MURDOL.DAT is never compared, and names absent from `dir` cannot be lost.
        if (name == "MURDOL.DAT" || !fs::exists(there, ec)) continue;
        // A folder with a demo file's name counts as differing, like a file whose bytes differ.
        if (fs::is_directory(there, ec) ||
            formats::read_file(there.string()) != formats::read_file(fresh + "/" + name))
            differing.push_back(name);
    }
    // With `force`, the differing files are simply overwritten by the second loop.
    if (!differing.empty() && !force) {
        std::string list;
        for (const std::string& n : differing) list += (list.empty() ? "" : ", ") + n;
        throw formats::FormatError(file_message(
            dir, "will not overwrite",
            std::to_string(differing.size()) + " file(s) differ from the demo's (" + list +
                "); --force replaces them, launch --game " + dir + " plays them as they are"));
    }
    // Failures are reported through fail with the system's message.
    fs::create_directories(dir, ec);
    if (ec) fail(dir, "cannot create the folder", ec.message());
    for (const std::string& name : names) {
        const fs::path there = fs::path(dir) / name;
        // Files already identical to the demo's are left untouched; everything else, MURDOL.DAT
        // included, is copied from the scratch folder.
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

// The option names travel with the text so span_from_text's messages name them; the parsed span
// itself is thrown away, as only its form is checked.
bool check_span_options(const std::string& start_at, const std::string& until,
                        const std::string& clip) {
    frontend::SpanText given;
    given.start = start_at;
    given.until = until;
    given.clip = clip;
    given.start_name = "--start-at";
    given.until_name = "--until";
    given.clip_name = "--clip";
    frontend::SpanRequest span;
    std::string error;
    if (frontend::span_from_text(given, span, error)) return true;
    report(error);
    return false;
}

// An empty variable counts as unset.
bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The value is parsed into a scratch choice. Parse errors are worded for the variable, so
// "VESKA_AUDIO: X" is shortened to "X" for the --audio option.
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
    // CLI rejects a command line that gives both --window and --record.
    window->excludes(record);
    cmd.add_option("--clip", c.clip,
                   "Only START:END (virtual seconds, e.g. 20:25) of every output: the same as "
                   "--start-at START --until END")
        ->check([](const std::string& v) {
            std::string start, until, error;
            return frontend::parse_clip(v, start, until, error) ? std::string() : error;
        });
    cmd.add_option("--contact-sheet", c.contact_sheet,
                   "Write a contact sheet PNG: one thumbnail per scene change");
    cmd.add_option("--wav", c.wav, "Write the FM sound to a WAV file");
    auto* audio =
        cmd.add_option("--audio", c.audio,
                       std::string("Sound: device, a sound driver (") + kSoundDriversHere +
                           "), wav:FILE or none (default: the sound device with a window; "
                           "without one, a warning and silence)")
            ->check(check_audio_value);
    // Giving both --no-sound and --audio is rejected.
    cmd.add_flag("--no-sound", c.no_sound, "No sound device (a window plays silent)")
        ->excludes(audio);
    cmd.add_flag("--digest", c.digest,
                 "At the end, print a digest of every frame and sound sample (to compare runs)");
}

namespace {

// Creates `name` only when no file has it yet (0 bytes, to be replaced by the output).
// False when it is there already, or cannot be made.
bool claim(const std::string& name) {
    // O_EXCL makes the create fail when the name already exists, so of two processes racing for
    // one name only one succeeds.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The names this process claimed; those still empty at exit (a run refused or ended
// before writing them) go again.
std::vector<std::string>& claimed() {
    // A function-local static holding every claimed absolute path for the whole process.
    static std::vector<std::string> names;
    return names;
}

void release_claims() {
    for (const std::string& name : claimed()) {
        std::error_code ec;
        // Only regular files still at 0 bytes are removed; a file the run filled in stays.
        if (fs::is_regular_file(name, ec) && fs::file_size(name, ec) == 0) fs::remove(name, ec);
    }
}

// The default recording of a headless run: ending.mkv and contact-sheet.png, or the
// first ending-N.mkv / contact-sheet-N.png of which neither file exists. Each name is
// taken by creating its file exclusively, so two runs in one folder never pick the same.
// Returns a note when the names had to change.
std::string choose_default_recording(PresentationChoice& choice) {
    // A picture name is claimed only when no contact sheet was chosen.
    const bool sheet = choice.contact_sheet.empty();
    std::error_code ec;
    // Tries up to 9999 pairs; when none is free, the choice stays unchanged and no note is
    // returned.
    for (int n = 1; n < 10000; n++) {
        const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
        const std::string video = "ending" + suffix + ".mkv";
        const std::string picture = "contact-sheet" + suffix + ".png";
        // For example, with ending.mkv present, n = 2 tries ending-2.mkv and contact-sheet-2.png.
        if (fs::exists(video, ec) || (sheet && fs::exists(picture, ec))) continue;
        if (!claim(video)) continue;
        // If the picture cannot be claimed, the video just claimed is removed so that the pair
        // stays together.
        if (sheet && !claim(picture)) {
            fs::remove(video, ec);
            continue;
        }
        // release_claims is registered once, at the first claim.
        if (claimed().empty()) std::atexit(release_claims);
        claimed().push_back(fs::absolute(video, ec).string());
        if (sheet) claimed().push_back(fs::absolute(picture, ec).string());
        choice.record = video;
        if (sheet) choice.contact_sheet = picture;
        if (n == 1) return {};
        // The note names ending.mkv when that file blocked n = 1, otherwise contact-sheet.png.
        return std::string(fs::exists("ending.mkv", ec) ? "ending.mkv" : "contact-sheet.png") +
               " is there already: this run writes " + video +
               (sheet ? " and " + picture : std::string()) + " (--record FILE names the video)";
    }
    return {};
}

}  // namespace

std::string apply_presentation(const PresentationChoice& c, LaunchOptions& o) {
    std::string note;
    PresentationChoice choice = c;
    // The default applies only when neither the command line nor VESKA_VIDEO chose a video.
    if (!choice.window && choice.record.empty() && o.video.empty() &&
        frontend::env_value("VESKA_VIDEO").empty()) {
        if (display_available())
            choice.window = true;
        else
            note = choose_default_recording(choice);
    }
    // Relative output paths are resolved against the working directory at this point, for example
    // out.mkv becomes <cwd>/out.mkv.
    for (std::string* path : {&choice.record, &choice.wav, &choice.contact_sheet})
        if (!path->empty()) *path = absolute(*path);
    o.shown = choice;
    return note;
}

void apply_presentation(const PresentationChoice& c, frontend::OutputChoice& out) {
    std::string unused;
    if (c.window) {
        // Parse errors are dropped into `unused`. The later audio settings (--no-sound, then
        // --wav) overwrite earlier ones, and each records its option under VESKA_AUDIO.
        out.named["VESKA_VIDEO"] = "--window";
        frontend::parse_video("window", out, unused);
    } else if (!c.record.empty()) {
        out.named["VESKA_VIDEO"] = "--record";
        frontend::parse_video("record:" + c.record, out, unused);
    }
    if (!c.clip.empty()) {
        out.clip = c.clip;
        out.named["VESKA_CLIP"] = "--clip";
    }
    if (!c.audio.empty()) {
        out.named["VESKA_AUDIO"] = "--audio";
        frontend::parse_audio(c.audio, out, unused);
    }
    if (c.no_sound) {
        out.named["VESKA_AUDIO"] = "--no-sound";
        out.audio = frontend::OutputChoice::Audio::none;
        out.audio_driver.clear();
    }
    if (!c.wav.empty()) {
        out.named["VESKA_AUDIO"] = "--wav";
        frontend::parse_audio("wav:" + c.wav, out, unused);
    }
    if (!c.contact_sheet.empty()) {
        out.contact_sheet = c.contact_sheet;
        out.named["VESKA_CONTACT_SHEET"] = "--contact-sheet";
    }
    if (c.digest) out.digest = true;
}

void register_launch(CLI::App& app, int& result) {
    // CLI11 binds the options to fields of this object, and the callback holds a shared_ptr to it,
    // so it lives until the command runs.
    auto opts = std::make_shared<LaunchOptions>();
    auto* cmd =
        app.add_subcommand("launch", "Act as the game: write the launch record and run the ending");
    cmd->add_option("--game", opts->game_dir, "Game folder (default: the working directory)");
    // This range keeps int16_t(o.state) in launch exact.
    cmd->add_option("--state", opts->state, "State word of the record; 4 = the ending is due")
        ->check(CLI::Range(-32768, 32767))
        ->capture_default_str();
    cmd->add_option("--title", opts->title,
                    std::string("Title string in the game's memory (default ") + kGameTitle + ")");
    // This range keeps uint16_t(o.drive) exact; launch_drives uses only its low byte.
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
    // apply_presentation runs before launch, and it may claim default file names. The note is
    // shown only when a run will follow; with --no-play, the claimed files stay empty and are
    // removed at exit.
    cmd->callback([opts, choice, &result] {
        const std::string note = apply_presentation(*choice, *opts);
        if (!note.empty() && !opts->no_play) std::printf("%s\n", note.c_str());
        result = launch(*opts);
    });
}

}  // namespace tools
