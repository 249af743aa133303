/*
 * Virtual times are mapped by due_s onto steady_clock seconds, and on_retrace sleeps until each
 * retrace is due; system_wall_clock hands out one shared clock.
 */
#include "host/pacer.h"

#include <chrono>
#include <thread>

namespace platform::host {

namespace {
class SystemClock final : public WallClock {
  public:
    double now_s() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_until_s(double t) override {
        const double wait = t - now_s();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
};
}  // namespace

WallClock& system_wall_clock() {
    static SystemClock clock;
    return clock;
}

double PaceSchedule::due_s(OscTicks t, double wall_now_s) {
    const auto due = [&] { return base_wall_s_ + seconds_from_osc(t - base_virtual_) / speed_; };
    // Lateness past max_late_s_ re-anchors, pairing t with lead_s_ before now, so the run resumes
    // from the present instead of catching up; the first anchor is no resync.
    if (!anchored_ || wall_now_s - due() > max_late_s_) {
        if (anchored_) resyncs_++;
        anchored_ = true;
        base_virtual_ = t;
        base_wall_s_ = wall_now_s - lead_s_;
    }
    return due();
}

bool RealTimePacer::on_retrace(OscTicks time) {
    const double now = clock_.now_s();
    const double due = schedule_.due_s(time, now);
    // A retrace already due returns at once.
    if (due > now) clock_.sleep_until_s(due);
    return true;
}

}  // namespace platform::host
