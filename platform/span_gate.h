// Outputs that cover only a span of a run: [start, until) in virtual time.
//
// The machine always runs from power-on, invisibly up to `start`; a SpanGate stands
// between it and the outputs (window, pacer, sound, recordings, contact sheet) and hands
// on only the retraces at or after `start` and the chip samples whose time (sample k lies
// at k * kOscPerFmSample) is at or after it, and nothing from `until` on. So an output of
// a run gated at T holds exactly what the same output of a full run holds from T on.
//
//     platform::SpanGate gate(machine);
//     gate.set_span(start, until);    // before the run; until 0: no end
//     gate.add(&recorder);            // instead of machine.add_presenter
//
// At `until` the gate asks the program to end through its normal exit path.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace platform {

// The first chip sample at or after virtual time t.
inline uint64_t first_sample_at(OscTicks t) {
    return t <= 0 ? 0 : uint64_t((t + kOscPerFmSample - 1) / kOscPerFmSample);
}

class SpanGate final : public Presenter {
  public:
    explicit SpanGate(Machine& m);
    ~SpanGate() override;
    SpanGate(const SpanGate&) = delete;
    SpanGate& operator=(const SpanGate&) = delete;

    // Sets the span; call it once, before the program runs.
    void set_span(OscTicks start, OscTicks until);
    // Outputs behind the gate, called in the order added.
    void add(Presenter* p) { outputs_.push_back(p); }
    void remove(Presenter* p);

    // From now on nothing more is handed on, not even the end (the run is being left).
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

    OscTicks start() const { return start_; }
    OscTicks until() const { return until_; }
    // Frames handed on so far.
    uint64_t frames_passed() const { return frames_; }

    void on_frame(const Frame& frame) override;
    void on_audio(const int16_t* samples, size_t count, OscTicks end_time) override;
    void on_end(OscTicks end_time) override;

  private:
    Machine& m_;
    OscTicks start_ = 0, until_ = 0;
    uint64_t first_sample_ = 0, end_sample_ = 0;  // end_sample_ 0: no end
    uint64_t samples_seen_ = 0;                   // chip samples since power-on
    uint64_t frames_ = 0;
    bool closed_ = false;
    std::vector<Presenter*> outputs_;
};

}  // namespace platform
