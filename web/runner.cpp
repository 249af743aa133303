// The ending in a browser page: runs the program on the emulated PC inside the page's
// event loop, and hands every frame, sample and message to the page's script.
//
// The program busy-waits on its own clock and never returns to its caller until it ends,
// so it cannot run on a browser's main thread as it is. This build is compiled with the
// asynchronous transform: at each vertical retrace the page sink may *yield*, which
// unwinds the whole call stack (program, interrupt handlers, machine) to the browser and
// rewinds it when the page's timer fires. Virtual time does not move while the program
// is suspended, so frames and samples are those of the native build at the same virtual
// times; only the wall-clock moments at which they are computed change.
//
// The page talks to the runner through its `host` object (web/page/veska.js); the runner
// asks it for work, the page never calls into a suspended program:
//
//   host.nextRun()          -> a promise, resolved when a run is asked for
//   host.takeRun()          -> a run to start: { startAt, paced, captures[], scan } or null
//                              (scan: the silent pre-scan, which only measures the run)
//   host.stopRequested()    -> true: end the running program through its exit path
//   host.paused()           -> true: hold virtual time where it is
//   host.takeStep()         -> true: while paused, go on to the next retrace
//   host.speed()            -> virtual seconds per wall second of a paced run (1, 2, 4, 8)
//   host.takeKey()          -> { name, down } or null: a key for the keyboard controller
//   host.frame(...)         <- the newest retrace's picture (mode, pixels, DAC, text)
//   host.audio(...)         <- chip samples at 49,716 Hz up to a virtual time
//   host.capture(...)       <- the screen at a requested virtual time (for tests)
//   host.ended(...)         <- the run's exit status, console output and end time
//   host.scanned(...)       <- a pre-scan's end time, exit status and scene starts
//   host.wantFile(name)     <- the program is about to open `name`: the page may fetch it
//                              into the drive first (the run waits for it)
#include "run/runner.h"

#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "host/pacer.h"
#include "outputs/contact_sheet.h"
#include "platform/dos/open_hook.h"
#include "platform/keys.h"
#include "platform/machine.h"
#include "tools/launch_record.h"

namespace {

// clang-format off
EM_JS(int, host_take_run, (), { return Module.host.takeRun() ? 1 : 0; });
EM_JS(double, host_run_start_at, (), { return Module.host.run.startAt; });
EM_JS(int, host_run_paced, (), { return Module.host.run.paced ? 1 : 0; });
EM_JS(int, host_run_scan, (), { return Module.host.run.scan ? 1 : 0; });
EM_JS(int, host_run_captures, (), { return Module.host.run.captures.length; });
EM_JS(double, host_run_capture, (int i), { return Module.host.run.captures[i]; });
EM_JS(int, host_stop_requested, (), { return Module.host.stopRequested() ? 1 : 0; });
EM_JS(int, host_paused, (), { return Module.host.paused() ? 1 : 0; });
EM_JS(int, host_take_step, (), { return Module.host.takeStep() ? 1 : 0; });
EM_JS(double, host_speed, (), { return Module.host.speed(); });
EM_JS(int, host_take_key, (char* name, int size), {
    const k = Module.host.takeKey();
    if (!k) return 0;
    stringToUTF8(k.name, name, size);
    return k.down ? 1 : 2;
});
EM_JS(void, host_frame, (double t, int mode, const uint8_t* pixels, const uint8_t* dac,
                         const char* text), {
    Module.host.frame(t, mode, HEAPU8.subarray(pixels, pixels + 64000),
                      HEAPU8.subarray(dac, dac + 768), HEAPU8.subarray(text, text + 2000));
});
EM_JS(void, host_audio, (const int16_t* samples, int count, double end_t), {
    Module.host.audio(HEAP16.subarray(samples >> 1, (samples >> 1) + count), end_t);
});
EM_JS(void, host_capture, (double t, int mode, const uint8_t* pixels, const uint8_t* dac), {
    Module.host.capture(t, mode, HEAPU8.slice(pixels, pixels + 64000), HEAPU8.slice(dac, dac + 768));
});
EM_JS(void, host_ended, (int status, const char* console, double end_t), {
    Module.host.ended(status, UTF8ToString(console), end_t);
});
EM_JS(void, host_scanned, (double end_t, int status, const double* starts, int count), {
    Module.host.scanned(end_t, status, Array.from(HEAPF64.subarray(starts >> 3, (starts >> 3) + count)));
});
EM_ASYNC_JS(void, host_wait_run, (), { await Module.host.nextRun(); });
EM_ASYNC_JS(void, host_want_file, (const char* name), {
    await Module.host.wantFile(UTF8ToString(name));
});
// clang-format on

constexpr const char* kGameDir = "/game";

// Shows pictures at most this often when the machine runs faster than real time.
constexpr double kPublishEveryMs = 15;
// Returns to the browser at least this often, so the page stays responsive.
constexpr double kYieldEveryMs = 30;

struct RunRequest {
    double start_at_s = 0;
    bool paced = true;
    bool scan = false;
    std::vector<double> captures_s;
};

// Acts as the game, as `veskakit launch` does: the launch record in the game folder (the
// ending is due, drive C:), the title in the game's memory.
std::vector<uint8_t> launch_files() {
    const std::vector<uint8_t> record =
        tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2);
    if (std::FILE* f = std::fopen((std::string(kGameDir) + "/MURDOL.DAT").c_str(), "wb")) {
        std::fwrite(record.data(), 1, record.size(), f);
        std::fclose(f);
    }
    return tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
}

// The page as the run's outputs and its pacing clock: pictures and sound to the page,
// real-time pacing, and the moments at which the program yields to the browser.
class Page final : public platform::FrameSink,
                   public platform::AudioSink,
                   public platform::PacingClock {
  public:
    explicit Page(const RunRequest& run) : run_(run) { last_yield_ms_ = emscripten_get_now(); }

    void on_start(platform::Machine& m) override {
        m_ = &m;
        for (double t : run_.captures_s) {
            m.schedule(platform::osc_from_seconds(t), [&m, t] {
                const platform::Frame f = m.vga().current_frame();
                host_capture(t, f.mode, f.pixels, f.dac);
            });
        }
    }

    // Retraces before the run's start moment: nothing is shown, but the page stays
    // responsive and may stop the run.
    bool on_hidden_retrace(platform::OscTicks) override {
        poll();
        if (emscripten_get_now() - last_yield_ms_ >= kYieldEveryMs) yield(0);
        return !stopping_;
    }

    bool on_retrace(platform::OscTicks time) override {
        poll();
        hold(time);
        if (run_.paced && !stopping_) {
            // Sleep until this retrace is due on the wall clock, a little at a time so
            // that a pause, a stop or a key is seen promptly.
            for (;;) {
                const double now_s = emscripten_get_now() / 1000.0;
                const double due_s = schedule_.due_s(time, now_s);
                if (due_s <= now_s || stopping_) break;
                yield(std::min(20.0, (due_s - now_s) * 1000.0));
            }
        } else if (emscripten_get_now() - last_yield_ms_ >= kYieldEveryMs) {
            yield(0);
        }
        return !stopping_;
    }

    // Real time shows every retrace; faster (unpaced, fast forward) shows one now and then.
    void on_frame(const platform::Frame& f) override {
        const double now_ms = emscripten_get_now();
        if ((run_.paced && speed_ == 1) || now_ms - last_publish_ms_ >= kPublishEveryMs) {
            host_frame(platform::seconds_from_osc(f.time), f.mode, f.pixels, f.dac, f.text);
            last_publish_ms_ = now_ms;
        }
    }

    void on_audio(const int16_t* samples, size_t count, platform::OscTicks end_time) override {
        if (count) host_audio(samples, int(count), platform::seconds_from_osc(end_time));
    }

  private:
    void yield(double ms) {
        emscripten_sleep(unsigned(ms));
        last_yield_ms_ = emscripten_get_now();
        poll();
    }

    // While the page pauses: the picture of this retrace is shown at once (a seek while
    // paused shows its moment), then virtual time waits, one retrace at a time on a step.
    void hold(platform::OscTicks time) {
        if (stopping_ || !m_ || !host_paused()) return;
        const platform::Frame f = m_->vga().current_frame();
        host_frame(platform::seconds_from_osc(time), f.mode, f.pixels, f.dac, f.text);
        while (host_paused() && !host_stop_requested()) {
            if (host_take_step()) break;
            emscripten_sleep(15);
            last_yield_ms_ = emscripten_get_now();
            poll();
        }
        schedule_.restart();  // anchored on the wall clock again after the pause
    }

    // Takes what the page asked for: stop, speed, keys.
    void poll() {
        if (stopping_ || !m_) return;
        if (host_stop_requested()) {
            stopping_ = true;
            return;
        }
        const double speed = host_speed();
        if (speed != speed_) {
            speed_ = speed;
            schedule_.set_speed(speed);  // anchored afresh at the new speed
        }
        char name[32];
        while (int k = host_take_key(name, sizeof name)) {
            platform::KeyCode code;
            if (platform::key_by_name(name, code))
                m_->keyboard().queue(m_->now(), platform::key_bytes(code, k == 1));
        }
    }

    RunRequest run_;
    platform::Machine* m_ = nullptr;
    bool stopping_ = false;
    platform::host::PaceSchedule schedule_;
    double speed_ = 1;
    double last_publish_ms_ = -1e9;
    double last_yield_ms_ = 0;
};

// The pre-scan's clock: no waiting, only a return to the browser now and then (so the
// page stays responsive) and a stop when the page asks for another run.
class Scan final : public platform::PacingClock {
  public:
    Scan() { last_yield_ms_ = emscripten_get_now(); }
    bool on_retrace(platform::OscTicks) override {
        if (emscripten_get_now() - last_yield_ms_ >= kYieldEveryMs) {
            emscripten_sleep(0);
            last_yield_ms_ = emscripten_get_now();
        }
        return !host_stop_requested();
    }
    bool on_hidden_retrace(platform::OscTicks t) override { return on_retrace(t); }

  private:
    double last_yield_ms_ = 0;
};

// Every run starts from power-on with a fresh machine and fresh program state.
run::Runner g_runner;

run::RunOptions run_options() {
    run::RunOptions o;
    o.machine.drives['C'] = kGameDir;
    o.machine.game_memory = launch_files();
    o.machine.watchdog = platform::osc_from_seconds(3600);
    o.machine.echo_console = false;
    return o;
}

// The silent pre-scan: the program run unpaced, with no sound and no picture shown, for
// its length and its scenes as `veskakit scenes` finds them (the contact sheet's scene
// finder), so that the page knows them before the first picture.
void scan_once() {
    run::RunOptions o = run_options();
    platform::ContactSheet sheet("");
    Scan clock;
    o.frame_sinks = {&sheet};
    o.pacing = &clock;
    const run::RunResult r = g_runner.run(o, &veskaend_main);
    std::vector<double> starts;
    for (const auto& th : sheet.thumbnails()) starts.push_back(platform::seconds_from_osc(th.start));
    host_scanned(platform::seconds_from_osc(r.end_time), r.stopped ? -1 : r.status, starts.data(),
                 int(starts.size()));
}

int run_once(const RunRequest& request) {
    run::RunOptions o = run_options();
    o.start_at = platform::osc_from_seconds(request.start_at_s);
    Page page(request);
    o.frame_sinks = {&page};
    o.audio_sinks = {&page};
    o.pacing = &page;
    const run::RunResult r = g_runner.run(o, &veskaend_main);
    host_ended(r.status, g_runner.machine()->dos().console().c_str(),
               platform::seconds_from_osc(r.end_time));
    return r.status;
}

}  // namespace

// Waits for the page to ask for a run, runs it, and waits again: every run starts from
// power-on with a fresh machine and fresh program state.
int main() {
    platform::set_before_open([](const char* name) { host_want_file(name); });
    for (;;) {
        if (!host_take_run()) {
            host_wait_run();
            continue;
        }
        RunRequest run;
        run.start_at_s = host_run_start_at();
        run.paced = host_run_paced() != 0;
        if (host_run_scan()) {
            scan_once();
            continue;
        }
        for (int i = 0, n = host_run_captures(); i < n; i++)
            run.captures_s.push_back(host_run_capture(i));
        run_once(run);
    }
}
