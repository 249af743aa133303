/*
 * Parses a snapshot plan and takes PNG snapshots at virtual times scheduled on the machine.
 * on_start schedules each listed time at or after the outputs' start and, for a periodic plan, the
 * first period not before it; each periodic take then schedules the next one. take converts the
 * current frame to RGB, makes the folder and writes the file, keeping only the first failure,
 * after which later takes do nothing, including the periodic rescheduling.
 */
#include "outputs/snapshot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "outputs/png.h"

namespace platform {

bool parse_snapshot_plan(const std::string& text, SnapshotPlan& plan, std::string& error) {
    // The folder is whatever follows the last colon, so it cannot itself hold a colon; an empty
    // folder after the colon is rejected.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) {
        error = "snapshots: expected T1,T2,...:DIR or every=S:DIR, got \"" + text + "\"";
        return false;
    }
    plan = {};
    plan.dir = text.substr(colon + 1);
    const std::string spec = text.substr(0, colon);
    auto number = [&](const std::string& s, double& out) {
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        // Rejected here: an empty item (as in "3,,4"), trailing characters (as in "1.5s"),
        // infinity or NaN, and negative times.
        if (s.empty() || *end || !std::isfinite(out) || out < 0) {
            error = "snapshots: \"" + s + "\" is not a time in seconds";
            return false;
        }
        return true;
    };
    // A prefix test: it matches only when "every=" begins the text.
    if (spec.rfind("every=", 0) == 0) {
        if (!number(spec.substr(6), plan.every_s)) return false;
        // This also rejects every=0, which would otherwise leave a plan with neither times nor a
        // period.
        if (plan.every_s < 0.001) {
            error = "snapshots: the period must be at least 0.001 s";
            return false;
        }
        return true;
    }
    std::stringstream ss(spec);
    std::string item;
    while (std::getline(ss, item, ',')) {
        double t;
        if (!number(item, t)) return false;
        plan.times_s.push_back(t);
    }
    if (plan.times_s.empty()) {
        error = "snapshots: no times given";
        return false;
    }
    return true;
}

std::string SnapshotWriter::file_name(double t_s) {
    // Rounded to milliseconds: 3.5 gives 3500 and "t003.500.png", 12 gives "t012.000.png"; %03 is
    // a minimum width, so 1234.5 gives "t1234.500.png".
    const long long ms = std::llround(t_s * 1000.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "t%03lld.%03lld.png", ms / 1000, ms % 1000);
    return buf;
}

SnapshotWriter::SnapshotWriter(SnapshotPlan plan) : plan_(std::move(plan)) {}

void SnapshotWriter::on_start(Machine& m) {
    m_ = &m;
    const OscTicks start = m.outputs().start();
    for (double t : plan_.times_s) {
        // A listed time before the start is skipped rather than moved to the start.
        if (osc_from_seconds(t) >= start) m.schedule(osc_from_seconds(t), [this, t] { take(t); });
    }
    if (plan_.every_s > 0) {
        // The first period at or after the start.
        double first = plan_.every_s;
        // With a period of 0.5 s and a start at 1.2 s: 0.5 is before the start, ceil(1.2 / 0.5) is
        // 3, so the first snapshot is at 1.5 s; the loop below covers a converted time that rounds
        // to just below the start. With a start at 0, the first snapshot comes after one period,
        // not at 0.
        if (osc_from_seconds(first) < start)
            first = plan_.every_s * std::ceil(seconds_from_osc(start) / plan_.every_s);
        while (osc_from_seconds(first) < start) first += plan_.every_s;
        m.schedule(osc_from_seconds(first), [this, first] { take(first); });
    }
}

void SnapshotWriter::take(double t_s) {
    // After a failure (a full disk) no more files: the first one failed says why.
    if (!error_.empty()) return;
    // The frame the adapter shows when this scheduled call runs.
    const Frame f = m_->vga().current_frame();
    const std::vector<uint8_t> rgb = frame_to_rgb(f);
    // The folder is made with the first snapshot, so a run that ends before it leaves
    // nothing behind. The first failure is kept for the front end to report.
    std::error_code ec;
    std::filesystem::create_directories(plan_.dir, ec);
    const std::string path = plan_.dir + "/" + file_name(t_s);
    std::string why;
    if (ec) {
        if (error_.empty()) error_ = plan_.dir + ": cannot create the folder: " + ec.message();
    } else if (write_png_rgb(path, 320, 200, rgb.data(), &why)) {
        written_.push_back(path);
    } else if (error_.empty()) {
        error_ = path + ": cannot write the snapshot: " + why;
    }
    if (plan_.every_s > 0) {
        // The next time is this one plus the period, not the machine's current time plus the
        // period.
        const double next = t_s + plan_.every_s;
        m_->schedule(osc_from_seconds(next), [this, next] { take(next); });
    }
}

}  // namespace platform
