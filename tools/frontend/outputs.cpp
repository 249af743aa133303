/*
 * Turns the output variables into presenters on a session's machine: window, sound device with a
 * real-time pacer, WAV file, recording, FM capture, contact sheet, replay digest and a Ctrl+C
 * watcher. add_outputs reads VESKA_VIDEO and its companions through plan_video, then VESKA_AUDIO,
 * and adds presenters in a fixed order, the pacer before the window and sound device and the
 * interrupt watcher last. The session owns each presenter while the machine holds a raw pointer,
 * so a presenter lives as long as the session. The signal handler and InterruptWatch share
 * g_interrupted to turn Ctrl+C into a normal exit.
 */
#include "tools/frontend/outputs.h"

#include <csignal>
#include <cstdio>

#include "platform/contact_sheet.h"
#include "platform/replay_digest.h"
#include "platform/vgm_capture.h"
#include "platform/wav_sink.h"
#include "tools/frontend/frontend.h"
#ifdef VESKA_HAVE_HOST
#include "platform/host/pacer.h"
#include "platform/host/record/recorder.h"
#include "platform/host/sdl/audio_device.h"
#include "platform/host/sdl/window.h"
#endif

namespace frontend {

namespace {
void add(Session& session, std::unique_ptr<platform::Presenter> p) {
    // The machine gets the raw pointer first; moving the unique_ptr afterwards leaves the object,
    // and so that pointer, where it is.
    session.machine->add_presenter(p.get());
    session.presenters.push_back(std::move(p));
}

// ---- Ctrl+C and termination ---------------------------------------------------------
// A signal only sets a flag; at the next retrace the program is asked to end through its
// normal exit path (exit hooks run, recordings are finished). A second Ctrl+C kills.
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) {
    // Only a sig_atomic_t store happens in the handler; the exit request is made later, outside
    // signal context.
    g_interrupted = 1;
}

class InterruptWatch final : public platform::Presenter {
  public:
    explicit InterruptWatch(platform::Machine& m) : m_(m) {
        // Cleared so a signal left over from an earlier run does not end this one at its first
        // frame.
        g_interrupted = 0;
        struct sigaction sa = {};
        sa.sa_handler = &on_signal;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND restores the default action after the first delivery, which is what lets a
        // second Ctrl+C kill the process.
        sa.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~InterruptWatch() override {
        // The handlers saved by the constructor are put back when the session drops the watcher.
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    void on_frame(const platform::Frame&) override {
        // Checked once per frame, so an interrupt takes effect at the next retrace, with exit
        // status 0.
        if (g_interrupted) m_.request_exit(0);
    }

  private:
    platform::Machine& m_;
    struct sigaction old_int_ = {}, old_term_ = {};
};

// ---- VESKA_DIGEST=1: the run's replay digest on standard output at the end ------------
class DigestPrinter final : public platform::ReplayDigest {
  public:
    void on_end(platform::OscTicks) override {
        std::printf("digest: %s\n", text().c_str());
        std::fflush(stdout);
    }
};

// ---- Pictures: VESKA_VIDEO, VESKA_WINDOW, VESKA_FULLSCREEN, VESKA_EXPECTED_SECONDS --------
struct VideoPlan {
    enum class Kind { none, window, record } kind = Kind::none;
    // True when VESKA_VIDEO was set at all; a chosen output that then fails to open is an error
    // instead of a warning.
    bool explicit_choice = false;
    std::string record_path;
    bool square = false;
    bool fullscreen = false;
    double expected_s = 0;
    // Both stay 0 when VESKA_CLIP is unset or the build has no host support.
    double clip_from_s = 0, clip_to_s = 0;
};

bool plan_video(VideoPlan& plan, std::string& error) {
    const std::string video = env_value("VESKA_VIDEO");
    plan.explicit_choice = !video.empty();
    if (video == "window") {
        plan.kind = VideoPlan::Kind::window;
    } else if (video.rfind("record:", 0) == 0 && video.size() > 7) {
        plan.kind = VideoPlan::Kind::record;
        plan.record_path = video.substr(7);
    } else if (video == "none") {
        plan.kind = VideoPlan::Kind::none;
    } else if (!video.empty()) {
        error = "VESKA_VIDEO: expected window, record:FILE or none, got \"" + video + "\"";
        return false;
    }
    const std::string shape = env_value("VESKA_WINDOW");
    if (shape == "square") {
        plan.square = true;
    } else if (!shape.empty() && shape != "crt") {
        error = "VESKA_WINDOW: expected crt or square, got \"" + shape + "\"";
        return false;
    }
    const std::string full = env_value("VESKA_FULLSCREEN");
    if (full == "1") {
        plan.fullscreen = true;
    } else if (!full.empty() && full != "0") {
        error = "VESKA_FULLSCREEN: expected 1 or 0, got \"" + full + "\"";
        return false;
    }
    const std::string expected = env_value("VESKA_EXPECTED_SECONDS");
    if (!expected.empty()) {
        char* end = nullptr;
        plan.expected_s = std::strtod(expected.c_str(), &end);
        if (*end || plan.expected_s < 0) {
            error = "VESKA_EXPECTED_SECONDS: expected seconds, got \"" + expected + "\"";
            return false;
        }
    }
#ifdef VESKA_HAVE_HOST
    const std::string clip = env_value("VESKA_CLIP");
    if (!clip.empty() && !platform::host::parse_clip(clip, plan.clip_from_s, plan.clip_to_s)) {
        error = "VESKA_CLIP: expected START:END in seconds, got \"" + clip + "\"";
        return false;
    }
    // Only an unset VESKA_VIDEO opens a window by default, and only when a display is present.
    if (!plan.explicit_choice && platform::host::display_available())
        plan.kind = VideoPlan::Kind::window;
#else
    // Without host support only none or unset is accepted; an explicit window or record is an
    // error.
    if (plan.kind != VideoPlan::Kind::none) {
        error = "VESKA_VIDEO: \"" + video + "\" is not available in this build";
        return false;
    }
#endif
    return true;
}

// ---- Sound to the host's device: VESKA_AUDIO=device -----------------------------------------
struct DevicePlan {
    bool wanted = false;
    // True when VESKA_AUDIO said device, so a device that fails to open is an error rather than a
    // warning.
    bool explicit_choice = false;
};

}  // namespace

bool add_outputs(Session& session, std::string& error) {
    platform::Machine& m = *session.machine;

    VideoPlan video;
    if (!plan_video(video, error)) return false;

    // ---- Sound: VESKA_AUDIO ------------------------------------------------------------
    DevicePlan device;
    const std::string audio = env_value("VESKA_AUDIO");
    if (audio == "device") {
        device.wanted = device.explicit_choice = true;
    } else if (audio.empty()) {
        // An unset VESKA_AUDIO follows the video choice: sound with a window, silence otherwise.
        device.wanted = video.kind == VideoPlan::Kind::window;
    } else if (audio.rfind("wav:", 0) == 0) {
        const std::string path = audio.substr(4);
        if (path.empty()) {
            error = "VESKA_AUDIO: wav: needs a file name (wav:FILE)";
            return false;
        }
        auto wav = std::make_unique<platform::WavSink>(path);
        if (!wav->ok()) {
            error = "VESKA_AUDIO: " + wav->error();
            return false;
        }
        // The WAV sink is added at once, ahead of the pacer, window and recorder.
        add(session, std::move(wav));
    } else if (audio != "none") {
        error = "VESKA_AUDIO: expected device, wav:FILE or none, got \"" + audio + "\"";
        return false;
    }

#ifdef VESKA_HAVE_HOST
    // ---- Window, sound device and real-time pacing ----------------------------------------
    // Watching or listening runs the machine at wall-clock speed; the pacer comes first so
    // that each retrace is shown at its time.
    std::unique_ptr<platform::host::Window> window;
    if (video.kind == VideoPlan::Kind::window) {
        platform::host::WindowOptions o;
        o.aspect = video.square ? platform::host::Aspect::square : platform::host::Aspect::crt;
        o.fullscreen = video.fullscreen;
        std::string why;
        window = platform::host::Window::open(m, o, why);
        if (!window) {
            if (video.explicit_choice) {
                error = "VESKA_VIDEO: " + why;
                return false;
            }
            std::fprintf(stderr, "veska: no window (%s); running without pictures\n", why.c_str());
            // A window that failed to open also drops the default sound, unless device was asked
            // for by name.
            if (!device.explicit_choice) device.wanted = false;
        }
    }
    std::unique_ptr<platform::host::AudioDevice> sound;
    if (device.wanted) {
        std::string why;
        sound = platform::host::AudioDevice::open({}, why);
        if (!sound) {
            if (device.explicit_choice) {
                error = "VESKA_AUDIO: " + why;
                return false;
            }
            std::fprintf(stderr, "veska: no sound (%s)\n", why.c_str());
        }
    }
    // Pacing is added only when something must keep wall-clock speed; files and recordings alone
    // run as fast as the host computes.
    if (window || sound) add(session, std::make_unique<platform::host::RealTimePacer>());
    if (window) add(session, std::move(window));
    if (sound) add(session, std::move(sound));

    // ---- Recording: VESKA_VIDEO=record:FILE ------------------------------------------------
    if (video.kind == VideoPlan::Kind::record) {
        platform::host::RecordOptions o;
        o.path = video.record_path;
        o.expected_s = video.expected_s;
        o.from_s = video.clip_from_s;
        o.to_s = video.clip_to_s;
        // A clip ends the run where it ends.
        o.on_complete = [&m] { m.request_exit(0); };
        auto rec = platform::host::Recorder::open(o, error);
        if (!rec) return false;
        platform::host::Recorder* r = rec.get();
        // r stays valid because the session owns the recorder; the lambda is asked only after the
        // run.
        session.failures.push_back([r] { return r->ok() ? std::string() : r->error(); });
        add(session, std::move(rec));
    }
#else
    // Without host support, device is an error only when asked for by name; the default just plays
    // nothing.
    if (device.wanted && device.explicit_choice) {
        error = "VESKA_AUDIO: \"device\" is not available in this build";
        return false;
    }
#endif

    // ---- FM register capture: VESKA_FM_CAPTURE=FILE.vgm ------------------------------------
    const std::string capture = env_value("VESKA_FM_CAPTURE");
    if (!capture.empty()) {
        auto vgm = std::make_unique<platform::VgmCapture>(m, capture);
        if (!vgm->ok()) {
            error = "VESKA_FM_CAPTURE: " + vgm->error();
            return false;
        }
        // Owned by the session but not passed to add, so add_presenter is not called for it; it
        // was given the machine in its constructor.
        session.presenters.push_back(std::move(vgm));
    }

    // ---- Contact sheet: VESKA_CONTACT_SHEET=FILE -------------------------------------------
    const std::string sheet = env_value("VESKA_CONTACT_SHEET");
    if (!sheet.empty()) add(session, std::make_unique<platform::ContactSheet>(sheet));

    const std::string digest = env_value("VESKA_DIGEST");
    if (digest == "1") {
        add(session, std::make_unique<DigestPrinter>());
    } else if (!digest.empty() && digest != "0") {
        error = "VESKA_DIGEST: expected 1 or 0, got \"" + digest + "\"";
        return false;
    }

    // Added last, after every other presenter.
    add(session, std::make_unique<InterruptWatch>(m));
    return true;
}

}  // namespace frontend
