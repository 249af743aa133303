// The runner: runs a program entry on a fresh emulated PC with fresh program state, as
// many times as asked in one process, each run from exactly the same state.
//
// A run is described by one RunOptions: the machine (drives, time of day at power-on,
// the launching game's memory, profile, scripted keys, watchdog, FM card), where its
// output goes (frame sinks, audio sinks, captures; none are owned), the pacing clock,
// and two virtual times:
//
//   start_at  the machine runs invisibly from power-on to this moment: no output sees a
//             frame or a sample of an earlier time and the pacing clock is not called;
//             from then on the outputs see exactly what a full run shows there.
//   until     at this moment the program is asked to end through its normal exit path,
//             as Ctrl+C does (its exit hooks run, the outputs end). 0: no such moment.
//
// The pacing clock is the front end's hand on a run: it is called at every retrace the
// outputs see (a window's clock waits for the wall clock there, a browser's yields) and
// returns false to end the run. Runner::stop() does the same from anywhere else during a
// run (a sink, a key handler). Seeking is a new run with another start_at; the program's
// behaviour never depends on how it is watched, so what a seek shows is what a full run
// shows at that moment.
//
//     run::RunOptions o;
//     o.machine.drives['C'] = "/games/veska";
//     o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
//     o.frame_sinks.push_back(&window);
//     o.audio_sinks.push_back(&speaker);
//     o.pacing = &wall_clock;
//     run::Runner runner;
//     run::RunResult r = runner.run(o, &veskaend_main);    // the whole ending
//     o.start_at = platform::osc_from_seconds(30);
//     r = runner.run(o, &veskaend_main);                   // again, shown from 30 s on
//
// The runner uses no host library (no window, no files of its own): a WebAssembly build
// uses it as it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {
class FmCheckpoints;  // platform/fm/checkpoints.h
}

namespace run {

struct RunOptions {
    platform::MachineConfig machine;
    std::vector<platform::FrameSink*> frame_sinks;
    std::vector<platform::AudioSink*> audio_sinks;
    std::vector<platform::Capture*> captures;
    platform::PacingClock* pacing = nullptr;  // none: as fast as the host computes
    platform::OscTicks start_at = 0;
    platform::OscTicks until = 0;  // 0: the program ends on its own (or by the watchdog)
    // Where the FM chip's checkpoints are kept and found (none: the runner's own, which
    // serve every later run of this runner). The chip computes no sound that no audio
    // sink hears: none at all without audio sinks, none before start_at with them.
    platform::FmCheckpoints* fm_checkpoints = nullptr;
};

struct RunResult {
    int status = 0;                   // the program's exit status; 3 after a machine fault
    platform::OscTicks end_time = 0;  // virtual time at which the program ended
    bool stopped = false;             // asked to end (stop(), the pacing clock, `until`)
};

// The program's code: a function without arguments, returning its exit status.
using Entry = std::function<int()>;

class Runner {
  public:
    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Powers on a new machine, puts every program module back to its start state, runs
    // the entry to its end and tells the outputs. Not reentrant.
    RunResult run(const RunOptions& options, const Entry& entry);
    // Asks the run in progress to end through its normal exit path at the next moment
    // virtual time passes. Nothing between runs.
    void stop();
    // The machine of the run in progress, or of the last run until the next one starts
    // (to read what the program left: its console, the clock, the card's log).
    platform::Machine* machine() const { return machine_.get(); }
    // The FM chip's checkpoints this runner's runs leave and use (thread-safe).
    platform::FmCheckpoints& checkpoints() { return *checkpoints_; }

  private:
    std::unique_ptr<platform::Machine> machine_;
    std::unique_ptr<platform::FmCheckpoints> checkpoints_;
    bool running_ = false;
};

// One run with a runner of its own.
RunResult run_once(const RunOptions& options, const Entry& entry);

}  // namespace run
