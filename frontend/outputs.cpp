// The outputs of a run at the host edge: VESKA_VIDEO, VESKA_AUDIO and the capture files,
// and the pacing clock (wall-clock pacing, Ctrl+C).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/output_file.h"
#include "outputs/replay_digest.h"
#include "outputs/contact_sheet.h"
#include "outputs/snapshot.h"
#include "outputs/vgm_capture.h"
#include "outputs/wav_sink.h"
#include "frontend/frontend.h"
#ifdef VESKA_HAVE_HOST
#include "host/pacer.h"
#include "host/record/recorder.h"
#include "host/sdl/audio_device.h"
#include "host/sdl/window.h"
#endif

namespace frontend {

namespace {

// ---- Ctrl+C and termination ---------------------------------------------------------
// A signal only sets a flag; at the next retrace the pacing clock asks the program to end
// through its normal exit path (exit hooks run, recordings are finished). A second Ctrl+C
// ends the process at once, its temporary files removed.
volatile std::sig_atomic_t g_interrupted = 0;  // the signal's number

void on_signal(int signal) {
    if (g_interrupted) files::end_now(signal);
    g_interrupted = signal;
}

// The front end's pacing clock: waits for the wall clock when a person watches or
// listens, and ends the run on Ctrl+C (SIGINT, SIGTERM).
class FrontClock final : public platform::PacingClock {
  public:
    explicit FrontClock(std::unique_ptr<platform::PacingClock> wall) : wall_(std::move(wall)) {
        g_interrupted = 0;
        struct sigaction sa = {};
        sa.sa_handler = &on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~FrontClock() override {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    bool on_retrace(platform::OscTicks time) override {
        const bool go_on = !wall_ || wall_->on_retrace(time);
        return go_on && !g_interrupted;
    }
    bool on_hidden_retrace(platform::OscTicks) override { return !g_interrupted; }
    void on_run_start(platform::OscTicks start) override {
        if (wall_) wall_->on_run_start(start);
    }

  private:
    std::unique_ptr<platform::PacingClock> wall_;
    struct sigaction old_int_ = {}, old_term_ = {};
};

// VESKA_DIGEST=1: the run's replay digest on standard output at the end.
class DigestPrinter final : public platform::ReplayDigest {
  public:
    void on_end(platform::OscTicks) override {
        std::printf("digest: %s\n", text().c_str());
        std::fflush(stdout);
    }
};

template <class T>
T* keep(Session& s, std::unique_ptr<T> output) {
    T* p = output.get();
    s.outputs.push_back(std::move(output));
    return p;
}

// The host's sound drivers, for VESKA_AUDIO=DRIVER.
std::vector<std::string> sound_drivers() {
#ifdef VESKA_HAVE_HOST
    return platform::host::audio_drivers();
#else
    return {};
#endif
}

bool is_sound_driver(const std::string& name) {
    for (const std::string& d : sound_drivers())
        if (d == name) return true;
    return false;
}

// A file output can be made at `path`: its folder exists and takes new files, and it is no
// folder itself. False with "PATH: cannot write: REASON".
bool can_create(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::string why;
    if (fs::is_directory(path, ec)) {
        why = "it is a folder";
    } else if (!fs::is_directory(folder, ec)) {
        why = "no folder " + folder.string();
    } else if (access(folder.c_str(), W_OK) != 0) {
        why = std::strerror(errno);
    } else {
        return true;
    }
    error = path + ": cannot write: " + why;
    return false;
}

// Makes the snapshots' folder (and the folders above it), so that one that cannot be
// made or written fails before the run. The levels made here are listed in `made`, so
// that a run that took no snapshot can take them away again.
bool prepare_folder(const std::string& dir, std::vector<std::string>& made, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::path p = fs::absolute(dir, ec); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
        made.push_back(p.string());
        if (p == p.parent_path()) break;
    }
    if (!fs::create_directories(dir, ec) && ec) {
        error = dir + ": cannot create the folder: " + ec.message();
        made.clear();
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = dir + ": cannot write snapshots there: it is not a folder";
        return false;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        error = dir + ": cannot write snapshots there: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool parse_flag(const char* name, bool& out, std::string& error) {
    const std::string v = env_value(name);
    if (v == "1") {
        out = true;
    } else if (v.empty() || v == "0") {
        out = false;
    } else {
        error = std::string(name) + ": expected 1 or 0, got \"" + v + "\"";
        return false;
    }
    return true;
}

}  // namespace

std::string sound_driver_list() {
    std::string list;
    for (const std::string& d : sound_drivers()) list += (list.empty() ? "" : ", ") + d;
    return list.empty() ? "none in this build" : list;
}

int interrupting_signal() {
    return int(g_interrupted);
}

std::unique_ptr<platform::PacingClock> make_interrupt_watch() {
    return std::make_unique<FrontClock>(nullptr);
}

bool interrupted() {
    return g_interrupted != 0;
}

template <typename Fn>
void Relay::each(Fn fn) {
    std::vector<platform::Output*> seen;
    auto visit = [&](platform::Output* o) {
        if (std::find(seen.begin(), seen.end(), o) != seen.end()) return;
        seen.push_back(o);
        fn(o);
    };
    for (platform::FrameSink* s : frames_) visit(s);
    for (platform::AudioSink* s : audio_) visit(s);
}

void Relay::remove(platform::Output* output) {
    std::erase_if(frames_, [&](platform::FrameSink* s) { return s == output; });
    std::erase_if(audio_, [&](platform::AudioSink* s) { return s == output; });
}

void Relay::on_start(platform::Machine& machine) {
    open_ = true;
    each([&](platform::Output* o) { o->on_start(machine); });
}

void Relay::on_frame(const platform::Frame& frame) {
    if (!open_) return;
    for (platform::FrameSink* s : frames_) {
        s->on_frame(frame);
        if (!open_) return;  // a seek asked for by this frame: the others see no more
    }
}

void Relay::on_audio(const int16_t* samples, size_t count, platform::OscTicks end_time) {
    if (!open_) return;
    for (platform::AudioSink* s : audio_) s->on_audio(samples, count, end_time);
}

void Relay::on_end(platform::OscTicks end_time) {
    if (open_) each([&](platform::Output* o) { o->on_end(end_time); });
    open_ = false;
}

std::string OutputChoice::said(const std::string& variable) const {
    const auto it = named.find(variable);
    return it == named.end() ? variable : it->second;
}

bool parse_video(const std::string& video, OutputChoice& c, std::string& error) {
    c.video_chosen = !video.empty();
    if (video == "window") {
        c.video = OutputChoice::Video::window;
    } else if (video.rfind("record:", 0) == 0 && video.size() > 7) {
        c.video = OutputChoice::Video::record;
        c.record_path = video.substr(7);
    } else if (video == "none" || video.empty()) {
        c.video = OutputChoice::Video::none;
    } else {
        error = c.said("VESKA_VIDEO") + ": expected window, record:FILE or none, got \"" + video +
                "\"";
        return false;
    }
    return true;
}

bool parse_audio(const std::string& audio, OutputChoice& c, std::string& error) {
    if (audio == "device") {
        c.audio = OutputChoice::Audio::device;
    } else if (audio.empty()) {
        c.audio = OutputChoice::Audio::unset;
    } else if (audio.rfind("wav:", 0) == 0) {
        c.wav_path = audio.substr(4);
        if (c.wav_path.empty()) {
            error = c.said("VESKA_AUDIO") + ": wav: needs a file name (wav:FILE)";
            return false;
        }
        c.audio = OutputChoice::Audio::wav;
    } else if (audio == "none") {
        c.audio = OutputChoice::Audio::none;
    } else if (is_sound_driver(audio)) {
        c.audio = OutputChoice::Audio::device;
        c.audio_driver = audio;
    } else {
        error = c.said("VESKA_AUDIO") + ": expected device, wav:FILE, none or a sound driver (" +
                sound_driver_list() + "), got \"" + audio + "\"";
        return false;
    }
    return true;
}

bool output_choice_from_env(OutputChoice& c, std::string& error) {
    if (!parse_video(env_value("VESKA_VIDEO"), c, error)) return false;
    const std::string shape = env_value("VESKA_WINDOW");
    if (shape == "square") {
        c.square = true;
    } else if (!shape.empty() && shape != "crt") {
        error = "VESKA_WINDOW: expected crt or square, got \"" + shape + "\"";
        return false;
    }
    if (!parse_flag("VESKA_FULLSCREEN", c.fullscreen, error)) return false;
    const std::string expected = env_value("VESKA_EXPECTED_SECONDS");
    if (!expected.empty()) {
        char* end = nullptr;
        c.expected_s = std::strtod(expected.c_str(), &end);
        if (*end || c.expected_s < 0) {
            error = "VESKA_EXPECTED_SECONDS: expected seconds, got \"" + expected + "\"";
            return false;
        }
    }
    c.clip = env_value("VESKA_CLIP");
    if (!parse_audio(env_value("VESKA_AUDIO"), c, error)) return false;
    c.snapshots = env_value("VESKA_SNAPSHOTS");
    c.contact_sheet = env_value("VESKA_CONTACT_SHEET");
    c.fm_capture = env_value("VESKA_FM_CAPTURE");
    return parse_flag("VESKA_DIGEST", c.digest, error);
}

namespace {

// ---- The table of outputs -----------------------------------------------------------
// Each kind of output is one entry: what it is, how a person asks for it, the file it
// writes (checked before anything is made), whether this run wants it, and how it is
// made. add_outputs walks the table in order; an entry may use what earlier ones made
// (the sound device follows the window into its seeks).

// What the entries share while the outputs are made.
struct Build {
    Session& session;
    const OutputChoice& choice;
    run::RunOptions& options;
    OutputChoice::Video video;  // the choice, with the default window filled in
    bool device = false;        // the sound device is wanted
    bool watched = false;       // a person watches or listens: wall-clock pacing
#ifdef VESKA_HAVE_HOST
    platform::host::Window* window = nullptr;
    platform::host::AudioDevice* speaker = nullptr;
#endif
};

struct TableEntry {
    OutputKind kind;
    const char* variable;  // the variable whose option names this output in messages
    // The file it writes (for snapshots: their plan, naming a folder); empty when not
    // asked for.
    std::string (*target)(const OutputChoice&);
    bool plan = false;  // the target is a snapshot plan
    bool (*wanted)(const Build&);
    bool (*make)(Build&, std::string& error);
};

std::string no_target(const OutputChoice&) {
    return {};
}

// Registers a file output's failure and "what: PATH" line with the session.
template <class T>
void report_file(Build& b, T* out, const std::string& what, const std::string& path) {
    b.session.failures.push_back([out] { return out->ok() ? std::string() : out->error(); });
    b.session.written.push_back(
        [out, what, path] { return out->ok() ? what + ": " + path : std::string(); });
}

bool make_snapshots(Build& b, std::string& error) {
    platform::SnapshotPlan plan;
    platform::parse_snapshot_plan(b.choice.snapshots, plan, error);  // checked before
    std::vector<std::string> made;
    if (!prepare_folder(plan.dir, made, error)) {
        error = b.choice.said("VESKA_SNAPSHOTS") + ": " + error;
        return false;
    }
    platform::SnapshotWriter* w = keep(b.session, std::make_unique<platform::SnapshotWriter>(plan));
    b.options.captures.push_back(w);
    b.session.failures.push_back([w] { return w->error(); });
    b.session.tidy.push_back([w, made] {
        // Nothing taken: the folders made for them go again (only while empty).
        std::error_code ec;
        if (w->written().empty())
            for (const std::string& level : made) std::filesystem::remove(level, ec);
    });
    b.session.written.push_back([w, dir = plan.dir] {
        if (w->written().empty()) return std::string();
        return "snapshots: " + std::to_string(w->written().size()) + " in " + dir;
    });
    return true;
}

bool make_wav(Build& b, std::string& error) {
    auto wav = std::make_unique<platform::WavSink>(b.choice.wav_path);
    if (!wav->ok()) {
        error = b.choice.said("VESKA_AUDIO") + ": " + wav->error();
        return false;
    }
    platform::WavSink* w = keep(b.session, std::move(wav));
    b.options.audio_sinks.push_back(w);
    report_file(b, w, "sound", b.choice.wav_path);
    return true;
}

bool make_fm_capture(Build& b, std::string& error) {
    auto vgm = std::make_unique<platform::VgmCapture>(b.choice.fm_capture);
    if (!vgm->ok()) {
        error = b.choice.said("VESKA_FM_CAPTURE") + ": " + vgm->error();
        return false;
    }
    platform::VgmCapture* v = keep(b.session, std::move(vgm));
    b.options.captures.push_back(v);
    report_file(b, v, "FM register log", b.choice.fm_capture);
    return true;
}

bool make_contact_sheet(Build& b, std::string&) {
    platform::ContactSheet* sheet =
        keep(b.session, std::make_unique<platform::ContactSheet>(b.choice.contact_sheet));
    b.options.frame_sinks.push_back(sheet);
    b.session.failures.push_back([sheet] { return sheet->error(); });
    b.session.written.push_back([sheet, path = b.choice.contact_sheet] {
        return sheet->written() ? "contact sheet: " + path : std::string();
    });
    return true;
}

bool make_digest(Build& b, std::string&) {
    platform::ReplayDigest* d = keep(b.session, std::make_unique<DigestPrinter>());
    b.options.frame_sinks.push_back(d);
    b.options.audio_sinks.push_back(d);
    return true;
}

#ifdef VESKA_HAVE_HOST
// ---- Window, sound device and recording (the host's libraries) ----------------------

// The window's time controls, for the ending's own commands: seeks, scenes, timeline.
void connect_time_controls(Session& session, platform::host::Window* w) {
    session.controls.set_timeline = [w](platform::OscTicks total,
                                        std::vector<platform::OscTicks> scenes) {
        w->set_timeline(total, std::move(scenes));
    };
    session.controls.take_seek = [w](platform::OscTicks& t) { return w->take_seek(t); };
    session.controls.go_to = [w](platform::OscTicks t) { w->go_to(t); };
    session.controls.shown_at = [w] { return w->shown_at(); };
    session.controls.closed = [w] { return w->closed(); };
    session.controls.notice = [w](const std::string& text) { w->notice(text); };
    session.controls.wait = [w](const std::string& message, const std::function<bool()>& poll) {
        switch (w->wait(message, poll)) {
            case platform::host::Window::Wake::closed:
                return TimeControls::Wake::closed;
            case platform::host::Window::Wake::seek:
                return TimeControls::Wake::seek;
            default:
                return TimeControls::Wake::poll;
        }
    };
}

bool make_window(Build& b, std::string& error) {
    platform::host::WindowOptions wo;
    wo.aspect = b.choice.square ? platform::host::Aspect::square : platform::host::Aspect::crt;
    wo.fullscreen = b.choice.fullscreen;
    std::string why;
    auto window = platform::host::Window::open(wo, why);
    if (!window) {
        if (b.choice.video_chosen) {
            error = b.choice.said("VESKA_VIDEO") + ": " + why;
            return false;
        }
        std::fprintf(stderr, "%s: no window (%s); running without pictures\n",
                     b.session.program.c_str(), why.c_str());
        if (b.choice.audio != OutputChoice::Audio::device) b.device = false;
        return true;
    }
    platform::host::Window* w = keep(b.session, std::move(window));
    b.window = w;
    if (b.session.time_controls) {
        b.session.live = std::make_unique<Relay>();
        b.session.live->add(w);
        b.options.frame_sinks.push_back(b.session.live.get());
        b.options.audio_sinks.push_back(b.session.live.get());
        connect_time_controls(b.session, w);
    } else {
        b.options.frame_sinks.push_back(w);
    }
    b.watched = true;
    return true;
}

bool make_sound_device(Build& b, std::string& error) {
    std::string why;
    platform::host::AudioDeviceOptions ao;
    ao.driver = b.choice.audio_driver;
    auto speaker = platform::host::AudioDevice::open(ao, why);
    if (speaker) {
        platform::host::AudioDevice* d = keep(b.session, std::move(speaker));
        if (b.session.live)
            b.session.live->add(d);
        else
            b.options.audio_sinks.push_back(d);
        b.speaker = d;
        b.watched = true;
    } else if (b.choice.audio == OutputChoice::Audio::device) {
        // Asked for by name: no sound is a failure.
        error = b.choice.said("VESKA_AUDIO") + ": " + why + " (sound drivers: " +
                sound_driver_list() + ")";
        return false;
    } else {
        // The default beside a window: the pictures go on, silent, with one line.
        const bool kit = !b.choice.named.empty() || b.session.program != "veskaend";
        std::fprintf(stderr, "%s: warning: no sound device (%s); playing without sound (%s)\n",
                     b.session.program.c_str(), why.c_str(),
                     kit ? "--audio DRIVER tries another driver, --no-sound silences this"
                         : "VESKA_AUDIO=DRIVER tries another driver, VESKA_AUDIO=none "
                           "silences this");
    }
    return true;
}

bool make_recording(Build& b, std::string& error) {
    platform::host::RecordOptions ro;
    ro.path = b.choice.record_path;
    ro.expected_s = b.choice.expected_s;
    // A clip is the run's span (see prepare_session): the recording starts with the first
    // frame shown and ends at the run's `until`.
    auto rec = platform::host::Recorder::open(ro, error);
    if (!rec) {
        error = b.choice.said("VESKA_VIDEO") + ": " + error;
        return false;
    }
    platform::host::Recorder* r = keep(b.session, std::move(rec));
    report_file(b, r, "video", b.choice.record_path);
    b.options.frame_sinks.push_back(r);
    // A GIF or WebP clip has no sound: the chip then computes none.
    platform::host::RecordKind kind = platform::host::RecordKind::lossless;
    platform::host::record_kind_from_path(b.choice.record_path, kind);
    if (kind == platform::host::RecordKind::lossless ||
        kind == platform::host::RecordKind::shareable)
        b.options.audio_sinks.push_back(r);
    return true;
}
#else
bool not_in_this_build(const Build& b, const char* variable, std::string& error) {
    error = b.choice.said(variable) + ": not available in this build (no window, sound device "
                                      "or video recorder)";
    return false;
}
bool make_window(Build& b, std::string& error) {
    return not_in_this_build(b, "VESKA_VIDEO", error);
}
bool make_sound_device(Build& b, std::string& error) {
    return not_in_this_build(b, "VESKA_AUDIO", error);
}
bool make_recording(Build& b, std::string& error) {
    return not_in_this_build(b, "VESKA_VIDEO", error);
}
#endif

const TableEntry kTable[] = {
    {{"snapshots", "--snapshots T1,T2,...:DIR | every=S:DIR", "VESKA_SNAPSHOTS", ""},
     "VESKA_SNAPSHOTS",
     [](const OutputChoice& c) { return c.snapshots; },
     true,
     [](const Build& b) { return !b.choice.snapshots.empty(); },
     make_snapshots},
    {{"WAV file", "--wav FILE, --audio wav:FILE", "VESKA_AUDIO=wav:FILE", ""},
     "VESKA_AUDIO",
     [](const OutputChoice& c) {
         return c.audio == OutputChoice::Audio::wav ? c.wav_path : std::string();
     },
     false,
     [](const Build& b) { return b.choice.audio == OutputChoice::Audio::wav; },
     make_wav},
    {{"window", "--window, --video window", "VESKA_VIDEO=window", "a display"},
     "VESKA_VIDEO",
     no_target,
     false,
     [](const Build& b) { return b.video == OutputChoice::Video::window; },
     make_window},
    {{"sound device", "--audio device|DRIVER (with a window by default), --no-sound",
      "VESKA_AUDIO=device|DRIVER", "a sound device"},
     "VESKA_AUDIO",
     no_target,
     false,
     [](const Build& b) { return b.device; },
     make_sound_device},
    {{"recording", "--record FILE (.mkv .mp4 .gif .webp), --video record:FILE",
      "VESKA_VIDEO=record:FILE", "the video encoders"},
     "VESKA_VIDEO",
     [](const OutputChoice& c) {
         return c.video == OutputChoice::Video::record ? c.record_path : std::string();
     },
     false,
     [](const Build& b) { return b.video == OutputChoice::Video::record; },
     make_recording},
    {{"FM capture", "(the variable only)", "VESKA_FM_CAPTURE=FILE.vgm", ""},
     "VESKA_FM_CAPTURE",
     [](const OutputChoice& c) { return c.fm_capture; },
     false,
     [](const Build& b) { return !b.choice.fm_capture.empty(); },
     make_fm_capture},
    {{"contact sheet", "--contact-sheet FILE.png", "VESKA_CONTACT_SHEET=FILE.png", ""},
     "VESKA_CONTACT_SHEET",
     [](const OutputChoice& c) { return c.contact_sheet; },
     false,
     [](const Build& b) { return !b.choice.contact_sheet.empty(); },
     make_contact_sheet},
    {{"digest", "--digest", "VESKA_DIGEST=1", ""},
     "VESKA_DIGEST",
     no_target,
     false,
     [](const Build& b) { return b.choice.digest; },
     make_digest},
};

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}


namespace {

// Whether two names differ only in case in one folder: the emulated DOS finds files without
// regard to case, so such an output would stand in for the input on the next run.
bool same_dos_name(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    auto upper = [](std::string t) {
        for (char& ch : t) ch = char(std::toupper(uint8_t(ch)));
        return t;
    };
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(a, ec), pb = fs::weakly_canonical(b, ec);
    return pa.parent_path() == pb.parent_path() &&
           upper(pa.filename().string()) == upper(pb.filename().string());
}

}  // namespace

std::vector<OutputKind> output_kinds() {
    std::vector<OutputKind> kinds;
    for (const TableEntry& e : kTable) kinds.push_back(e.kind);
    return kinds;
}

bool check_outputs(const OutputChoice& choice, const std::vector<std::string>& inputs,
                   bool& usage, std::string& error) {
    usage = false;
#ifndef VESKA_HAVE_HOST
    if (choice.video != OutputChoice::Video::none || choice.audio == OutputChoice::Audio::device) {
        error = choice.said(choice.video != OutputChoice::Video::none ? "VESKA_VIDEO"
                                                                       : "VESKA_AUDIO") +
                ": not available in this build (no window, sound device or video recorder)";
        usage = true;
        return false;
    }
#endif
    std::vector<std::pair<const TableEntry*, std::string>> files;
    for (const TableEntry& e : kTable) {
        const std::string target = e.target(choice);
        if (target.empty()) continue;
        const std::string name = choice.said(e.variable);
        if (e.plan) {
            // Snapshots: the plan's form now, the folder when they are made.
            platform::SnapshotPlan plan;
            if (!platform::parse_snapshot_plan(target, plan, error)) {
                const std::string prefix = "snapshots: ";
                if (error.rfind(prefix, 0) == 0) error = error.substr(prefix.size());
                error = name + ": " + error;
                usage = true;
                return false;
            }
            files.push_back({&e, plan.dir});
            continue;
        }
        if (!can_create(target, error)) {
            error = name + ": " + error;
            return false;
        }
        files.push_back({&e, target});
    }
    // An output must not replace what the run reads, nor another output.
    for (size_t i = 0; i < files.size(); i++) {
        const std::string name = choice.said(files[i].first->variable);
        for (const std::string& input : inputs) {
            if (!input.empty() && (same_file(files[i].second, input) ||
                                   same_dos_name(files[i].second, input))) {
                error = name + ": " + files[i].second + " is one of the run's inputs (" + input +
                        ")";
                usage = true;
                return false;
            }
        }
        for (size_t j = 0; j < i; j++) {
            if (same_file(files[i].second, files[j].second)) {
                error = name + ": " + files[i].second + " is also the output of " +
                        choice.said(files[j].first->variable);
                usage = true;
                return false;
            }
        }
    }
    return true;
}

bool add_outputs(Session& session, const OutputChoice& choice, std::string& error) {
    session.choice = choice;
    Build b{session, choice, session.options, choice.video};
#ifdef VESKA_HAVE_HOST
    if (!choice.video_chosen && platform::host::display_available())
        b.video = OutputChoice::Video::window;
#endif
    b.device = choice.audio == OutputChoice::Audio::device ||
               (choice.audio == OutputChoice::Audio::unset && b.video == OutputChoice::Video::window);
    for (const TableEntry& e : kTable)
        if (e.wanted(b) && !e.make(b, error)) return false;

    std::unique_ptr<platform::PacingClock> wall;
#ifdef VESKA_HAVE_HOST
    // Watching or listening runs the machine at wall-clock speed.
    if (b.watched) {
        auto pacer = std::make_unique<platform::host::RealTimePacer>();
        platform::host::RealTimePacer* p = pacer.get();
        if (b.window) b.window->set_on_speed([p](double speed) { p->set_speed(speed); });
        wall = std::move(pacer);
    }
    if (b.window && b.speaker) {
        platform::host::AudioDevice* d = b.speaker;
        b.window->set_on_volume([d](double gain) { d->set_volume(gain); });
    }
    if (session.live && b.window) {
        // A seek: the run left behind shows and sounds no more, and the queued sound fades
        // out at once (5 ms) with nothing stale left for the next run.
        Relay* live = session.live.get();
        platform::host::AudioDevice* speaker = session.live && b.speaker ? b.speaker : nullptr;
        b.window->set_on_seek([live, speaker] {
            live->close();
            if (speaker) speaker->restart();
        });
    }
#endif
    session.pacing = std::make_unique<FrontClock>(std::move(wall));
    session.options.pacing = session.pacing.get();
    return true;
}

}  // namespace frontend
