/*
 * Runs the program once per call on a freshly booted machine. The outputs get the span, pacing and
 * sinks from the options; the FM chip gets checkpoints and the time from which sound is heard. The
 * result carries the status, the end time and whether an exit was requested.
 */
#include "run/runner.h"

#include "platform/fm/fm.h"
#include "run/boot.h"

namespace run {

Runner::Runner() : checkpoints_(std::make_unique<platform::FmCheckpoints>()) {}
Runner::~Runner() = default;

RunResult Runner::run(const RunOptions& o, const Entry& entry) {
    // The old machine is destroyed before the new one boots, so two never exist at once.
    machine_.reset();
    machine_ = boot(o.machine);
    platform::Machine& m = *machine_;
    platform::Outputs& out = m.outputs();
    out.set_start(o.start_at);
    out.set_until(o.until);
    out.set_pacing(o.pacing);
    for (platform::FrameSink* s : o.frame_sinks) out.add(s);
    for (platform::AudioSink* s : o.audio_sinks) out.add(s);
    for (platform::Capture* c : o.captures) out.add(c);
    if (o.until > 0) m.schedule(o.until, [&m] { m.request_exit(0); });
    // Sound is computed only where an audio sink hears it; seeks start from checkpoints.
    m.fm().set_checkpoints(o.fm_checkpoints ? o.fm_checkpoints : checkpoints_.get());
    // With no audio sink, the heard-from time is kNever.
    m.fm().set_heard_from(o.audio_sinks.empty() ? platform::kNever : o.start_at);

    RunResult r;
    running_ = true;
    r.status = platform::run_program(m, entry);
    running_ = false;
    r.end_time = m.now();
    r.stopped = m.exit_requested();
    return r;
}

void Runner::stop() {
    // The exit is only requested; run_program returns on its normal path and run then fills in the
    // result.
    if (running_ && machine_) machine_->request_exit(0);
}

RunResult run_once(const RunOptions& options, const Entry& entry) {
    Runner runner;
    return runner.run(options, entry);
}

}  // namespace run
