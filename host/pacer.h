// Real-time pacing: keeps the virtual clock in step with the wall clock while a person
// watches or listens.
//
// The machine runs as fast as the host computes; a RealTimePacer as its pacing clock
// sleeps at every retrace until that retrace's wall time, so virtual time advances at
// wall-clock speed, a small lead ahead of it (the lead is the sound queued for the audio
// device). When the host falls behind by more than `max_late_s` (a stalled process, a
// debugger), the pacer starts again from the present instead of racing to catch up.
//
//     platform::host::RealTimePacer pacer;   // system clock, 50 ms lead
//     machine.outputs().set_pacing(&pacer);  // called before any frame sink
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace platform::host {

// How far virtual time may run ahead of the wall clock: the sound queued for the device.
constexpr double kDefaultLeadS = 0.05;

// The host's clock, seconds on a monotonic scale. Tests pass a fake one.
class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual double now_s() = 0;
    virtual void sleep_until_s(double t) = 0;
};
WallClock& system_wall_clock();

// The pure schedule: the wall time at which virtual time `t` is due.
class PaceSchedule {
  public:
    explicit PaceSchedule(double lead_s = kDefaultLeadS, double max_late_s = 0.25)
        : lead_s_(lead_s), max_late_s_(max_late_s) {}
    // Wall time at which virtual time t is due, given the wall time now. The first call
    // anchors the schedule `lead_s` in the past; a call later than `max_late_s` re-anchors.
    double due_s(OscTicks t, double wall_now_s);
    uint64_t resyncs() const { return resyncs_; }
    // Forgets the anchor: the next call anchors afresh (not counted as a resync).
    void restart() { anchored_ = false; }
    // Virtual seconds per wall second from the next call on (fast forward: 2, 4, 8).
    void set_speed(double speed) {
        speed_ = speed > 0 ? speed : 1;
        anchored_ = false;
    }
    double speed() const { return speed_; }

  private:
    double lead_s_, max_late_s_;
    double speed_ = 1;
    bool anchored_ = false;
    double base_wall_s_ = 0;
    OscTicks base_virtual_ = 0;
    uint64_t resyncs_ = 0;
};

class RealTimePacer : public PacingClock {
  public:
    explicit RealTimePacer(WallClock& clock = system_wall_clock(), double lead_s = kDefaultLeadS)
        : clock_(clock), schedule_(lead_s) {}
    bool on_retrace(OscTicks time) override;
    // A new run: the next retrace shown anchors the schedule again.
    void on_run_start(OscTicks) override { schedule_.restart(); }
    // Fast forward: `speed` virtual seconds per wall second (1: real time).
    void set_speed(double speed) { schedule_.set_speed(speed); }
    uint64_t resyncs() const { return schedule_.resyncs(); }

  private:
    WallClock& clock_;
    PaceSchedule schedule_;
};

}  // namespace platform::host
