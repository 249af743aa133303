// The outputs of a run at the host edge: VESKA_VIDEO, VESKA_AUDIO and the capture files,
// and the pacing clock (wall-clock pacing, Ctrl+C).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
// kills.
volatile std::sig_atomic_t g_interrupted = 0;  // the signal's number

void on_signal(int signal) {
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
        sa.sa_flags = SA_RESETHAND;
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
        error = "VESKA_VIDEO: expected window, record:FILE or none, got \"" + video + "\"";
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
            error = "VESKA_AUDIO: wav: needs a file name (wav:FILE)";
            return false;
        }
        c.audio = OutputChoice::Audio::wav;
    } else if (audio == "none") {
        c.audio = OutputChoice::Audio::none;
    } else if (is_sound_driver(audio)) {
        c.audio = OutputChoice::Audio::device;
        c.audio_driver = audio;
    } else {
        error = "VESKA_AUDIO: expected device, wav:FILE, none or a sound driver (" +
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

bool add_outputs(Session& session, const OutputChoice& choice, std::string& error) {
    session.choice = choice;
    run::RunOptions& o = session.options;
    OutputChoice::Video video = choice.video;
#ifdef VESKA_HAVE_HOST
    double clip_from_s = 0, clip_to_s = 0;
    if (!choice.clip.empty() && !platform::host::parse_clip(choice.clip, clip_from_s, clip_to_s)) {
        error = "VESKA_CLIP: expected START:END in seconds, got \"" + choice.clip + "\"";
        return false;
    }
    session.clip = choice.clip;
    if (!choice.video_chosen && platform::host::display_available())
        video = OutputChoice::Video::window;
#else
    if (video != OutputChoice::Video::none) {
        error = "VESKA_VIDEO: \"" +
                std::string(video == OutputChoice::Video::window ? "window" : "record:") +
                "\" is not available in this build";
        return false;
    }
#endif
    bool device =
        choice.audio == OutputChoice::Audio::device ||
        (choice.audio == OutputChoice::Audio::unset && video == OutputChoice::Video::window);

    // The file outputs written at the end are checked before anything is made.
    if (!choice.contact_sheet.empty() && !can_create(choice.contact_sheet, error)) {
        error = "VESKA_CONTACT_SHEET: " + error;
        return false;
    }
    if (!choice.snapshots.empty()) {
        platform::SnapshotPlan plan;
        if (!platform::parse_snapshot_plan(choice.snapshots, plan, error)) return false;
        std::vector<std::string> made;
        if (!prepare_folder(plan.dir, made, error)) {
            error = "VESKA_SNAPSHOTS: " + error;
            return false;
        }
        platform::SnapshotWriter* w =
            keep(session, std::make_unique<platform::SnapshotWriter>(plan));
        o.captures.push_back(w);
        session.failures.push_back([w] { return w->error(); });
        session.tidy.push_back([w, made] {
            // Nothing taken: the folders made for them go again (only while empty).
            std::error_code ec;
            if (w->written().empty())
                for (const std::string& level : made) std::filesystem::remove(level, ec);
        });
        session.written.push_back([w, dir = plan.dir] {
            if (w->written().empty()) return std::string();
            return "snapshots: " + std::to_string(w->written().size()) + " in " + dir;
        });
    }
    if (choice.audio == OutputChoice::Audio::wav) {
        auto wav = std::make_unique<platform::WavSink>(choice.wav_path);
        if (!wav->ok()) {
            error = "VESKA_AUDIO: " + wav->error();
            return false;
        }
        platform::WavSink* w = keep(session, std::move(wav));
        o.audio_sinks.push_back(w);
        session.failures.push_back([w] { return w->ok() ? std::string() : w->error(); });
        session.written.push_back(
            [w, path = choice.wav_path] { return w->ok() ? "sound: " + path : std::string(); });
    }

    std::unique_ptr<platform::PacingClock> wall;
#ifdef VESKA_HAVE_HOST
    // ---- Window, sound device and real-time pacing ----------------------------------------
    // Watching or listening runs the machine at wall-clock speed.
    bool watched = false;
    platform::host::Window* window_shown = nullptr;
    platform::host::AudioDevice* speaker_shown = nullptr;
    if (video == OutputChoice::Video::window) {
        platform::host::WindowOptions wo;
        wo.aspect = choice.square ? platform::host::Aspect::square : platform::host::Aspect::crt;
        wo.fullscreen = choice.fullscreen;
        std::string why;
        auto window = platform::host::Window::open(wo, why);
        if (window) {
            platform::host::Window* w = keep(session, std::move(window));
            window_shown = w;
            if (session.time_controls) {
                session.live = std::make_unique<Relay>();
                session.live->add(w);
                o.frame_sinks.push_back(session.live.get());
                o.audio_sinks.push_back(session.live.get());
                session.controls.set_timeline = [w](platform::OscTicks total,
                                                    std::vector<platform::OscTicks> scenes) {
                    w->set_timeline(total, std::move(scenes));
                };
                session.controls.take_seek = [w](platform::OscTicks& t) { return w->take_seek(t); };
                session.controls.go_to = [w](platform::OscTicks t) { w->go_to(t); };
                session.controls.shown_at = [w] { return w->shown_at(); };
                session.controls.closed = [w] { return w->closed(); };
                session.controls.wait = [w](const std::string& message,
                                            const std::function<bool()>& poll) {
                    switch (w->wait(message, poll)) {
                        case platform::host::Window::Wake::closed:
                            return TimeControls::Wake::closed;
                        case platform::host::Window::Wake::seek:
                            return TimeControls::Wake::seek;
                        default:
                            return TimeControls::Wake::poll;
                    }
                };
            } else {
                o.frame_sinks.push_back(w);
            }
            watched = true;
        } else {
            if (choice.video_chosen) {
                error = "VESKA_VIDEO: " + why;
                return false;
            }
            std::fprintf(stderr, "veska: no window (%s); running without pictures\n", why.c_str());
            if (choice.audio != OutputChoice::Audio::device) device = false;
        }
    }
    if (device) {
        std::string why;
        platform::host::AudioDeviceOptions ao;
        ao.driver = choice.audio_driver;
        auto speaker = platform::host::AudioDevice::open(ao, why);
        if (speaker) {
            platform::host::AudioDevice* d = keep(session, std::move(speaker));
            if (session.live) {
                session.live->add(d);
                speaker_shown = d;
            } else {
                o.audio_sinks.push_back(d);
            }
            watched = true;
        } else if (choice.audio == OutputChoice::Audio::device) {
            // Asked for by name: no sound is a failure.
            error = "VESKA_AUDIO: " + why + " (sound drivers: " + sound_driver_list() + ")";
            return false;
        } else {
            // The default beside a window: the pictures go on, silent.
            std::fprintf(stderr,
                         "veska: warning: no sound device (%s); playing without sound "
                         "(--audio DRIVER tries another driver, --no-sound silences this)\n",
                         why.c_str());
        }
    }
    if (watched) wall = std::make_unique<platform::host::RealTimePacer>();
    if (session.live && window_shown) {
        // A seek: the run left behind shows and sounds no more, and the queued sound fades
        // out at once (5 ms) with nothing stale left for the next run.
        Relay* live = session.live.get();
        window_shown->set_on_seek([live, speaker_shown] {
            live->close();
            if (speaker_shown) speaker_shown->restart();
        });
    }

    // ---- Recording: VESKA_VIDEO=record:FILE ------------------------------------------------
    if (video == OutputChoice::Video::record) {
        platform::host::RecordOptions ro;
        ro.path = choice.record_path;
        ro.expected_s = choice.expected_s;
        // A clip is the run's span (see run_session): the recording starts with the first
        // frame shown and ends at the run's `until`.
        auto rec = platform::host::Recorder::open(ro, error);
        if (!rec) return false;
        platform::host::Recorder* r = keep(session, std::move(rec));
        session.failures.push_back([r] { return r->ok() ? std::string() : r->error(); });
        session.written.push_back(
            [r, path = choice.record_path] { return r->ok() ? "video: " + path : std::string(); });
        o.frame_sinks.push_back(r);
        o.audio_sinks.push_back(r);
    }
#else
    if (device && choice.audio == OutputChoice::Audio::device) {
        error = "VESKA_AUDIO: \"device\" is not available in this build";
        return false;
    }
#endif

    // ---- FM register capture: VESKA_FM_CAPTURE=FILE.vgm ------------------------------------
    if (!choice.fm_capture.empty()) {
        auto vgm = std::make_unique<platform::VgmCapture>(choice.fm_capture);
        if (!vgm->ok()) {
            error = "VESKA_FM_CAPTURE: " + vgm->error();
            return false;
        }
        platform::VgmCapture* v = keep(session, std::move(vgm));
        o.captures.push_back(v);
        session.failures.push_back([v] { return v->ok() ? std::string() : v->error(); });
        session.written.push_back([v, path = choice.fm_capture] {
            return v->ok() ? "FM register log: " + path : std::string();
        });
    }

    // ---- Contact sheet: VESKA_CONTACT_SHEET=FILE -------------------------------------------
    if (!choice.contact_sheet.empty()) {
        platform::ContactSheet* sheet =
            keep(session, std::make_unique<platform::ContactSheet>(choice.contact_sheet));
        o.frame_sinks.push_back(sheet);
        session.failures.push_back([sheet] { return sheet->error(); });
        session.written.push_back([sheet, path = choice.contact_sheet] {
            return sheet->written() ? "contact sheet: " + path : std::string();
        });
    }

    if (choice.digest) {
        platform::ReplayDigest* d = keep(session, std::make_unique<DigestPrinter>());
        o.frame_sinks.push_back(d);
        o.audio_sinks.push_back(d);
    }

    session.pacing = std::make_unique<FrontClock>(std::move(wall));
    o.pacing = session.pacing.get();
    return true;
}

}  // namespace frontend
