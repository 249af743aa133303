// What leaves the emulated PC: frames, sound samples, and the moments at which a front
// end may pace the run or stop it.
//
//   FrameSink    sees every vertical retrace: time, mode, picture, palette (a window, a
//                recorder, a contact sheet, a replay digest)
//   AudioSink    sees every FM chip sample, in order, at the chip's rate (the sound
//                device, a WAV file, a recorder)
//   Capture      subscribes to the machine on its own when the run starts (register
//                writes to a VGM file, snapshots at set times) and finishes at its end
//   PacingClock  the one clock that relates virtual time to the outside world: called at
//                every retrace before any frame sink, it may wait (wall-clock pacing) and
//                may end the run (Ctrl+C, a closed window, a browser tab going away)
//
// Every output gets on_start(machine) when a run starts and on_end(time) when the program
// has ended (write out what is buffered). The machine calls them on the program's thread,
// from inside the virtual clock. Outputs see only the run's span [start, until)
// (Outputs::set_start, set_until): no frame outside it, no sample of a time outside it, no
// pacing before it; a run that goes on past `until` (its exit path) does so unseen, and
// the outputs' end comes at `until`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/time.h"

namespace platform {

class Machine;

struct Frame {
    OscTicks time = 0;
    int64_t index = 0;                // retrace number
    uint8_t mode = 0x03;              // video mode in force
    const uint8_t* pixels = nullptr;  // 64,000 palette indexes (mode 0x13)
    const uint8_t* dac = nullptr;     // 256 x (r, g, b), 6-bit values
    const char* text = nullptr;       // 80 x 25 characters (mode 0x03)
};

class Output {
  public:
    virtual ~Output() = default;
    // A run starts on `machine` (fresh at power-on).
    virtual void on_start(Machine& machine) {}
    // The program has ended at `end_time`; write out whatever is buffered.
    virtual void on_end(OscTicks end_time) {}
};

class FrameSink : public virtual Output {
  public:
    virtual void on_frame(const Frame& frame) = 0;
};

class AudioSink : public virtual Output {
  public:
    // Consecutive chip samples; the last one belongs to a time before `end_time`.
    virtual void on_audio(const int16_t* samples, size_t count, OscTicks end_time) = 0;
};

class Capture : public virtual Output {};

class PacingClock {
  public:
    virtual ~PacingClock() = default;
    // A retrace at virtual time `time` is about to be shown. Waits as long as the clock
    // wants; false asks the program to end through its normal exit path.
    virtual bool on_retrace(OscTicks time) = 0;
    // A retrace before the run's start moment, shown to no one: must not wait; a front
    // end may keep itself responsive here, and stop the run with false.
    virtual bool on_hidden_retrace(OscTicks time) { return true; }
    // A run starts; its first retrace shown is at or after `start`. A clock that relates
    // virtual to wall time starts afresh here (a seek is a new run at another moment).
    virtual void on_run_start(OscTicks start) {}
};

// The machine's outputs, in the order they were added within each kind; the pacing clock
// always goes first.
class Outputs {
  public:
    void add(FrameSink* sink) { frame_sinks_.push_back(sink); }
    void add(AudioSink* sink) { audio_sinks_.push_back(sink); }
    void add(Capture* capture) { captures_.push_back(capture); }
    void remove(Output* output);
    void set_pacing(PacingClock* pacing) { pacing_ = pacing; }
    PacingClock* pacing() const { return pacing_; }
    // Outputs see nothing before `time`.
    void set_start(OscTicks time) { start_ = time; }
    OscTicks start() const { return start_; }
    // Outputs see nothing from `time` on (0: no such moment).
    void set_until(OscTicks time) { until_ = time; }
    OscTicks until() const { return until_; }

    // Anyone to show frames to (the machine composes no frame otherwise).
    bool want_frames() const { return pacing_ || !frame_sinks_.empty() || !audio_sinks_.empty(); }
    // A retrace: pacing, then every frame sink. False when the pacing clock ends the run.
    bool frame(const Frame& frame);
    // Samples numbered from the first one after power-on.
    void audio(const int16_t* samples, size_t count, OscTicks end_time);
    void start_run(Machine& machine);
    void end_run(OscTicks end_time);

    const std::vector<FrameSink*>& frame_sinks() const { return frame_sinks_; }
    const std::vector<AudioSink*>& audio_sinks() const { return audio_sinks_; }

  private:
    template <typename Fn>
    void each(Fn fn) const;
    std::vector<FrameSink*> frame_sinks_;
    std::vector<AudioSink*> audio_sinks_;
    std::vector<Capture*> captures_;
    PacingClock* pacing_ = nullptr;
    OscTicks start_ = 0, until_ = 0;
    uint64_t samples_seen_ = 0;
};

}  // namespace platform
