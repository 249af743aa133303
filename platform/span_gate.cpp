/*
 * Passes the machine's frames, audio and end on to the outputs behind it, trimmed to [start,
 * until). Frames are judged by their time; audio is judged by counting chip samples since power-on
 * against the sample indexes that set_span derives. The gate registers as a presenter when built
 * and removes itself when destroyed.
 */
#include "platform/span_gate.h"

#include <algorithm>

namespace platform {

SpanGate::SpanGate(Machine& m) : m_(m) {
    m_.add_presenter(this);
}

void SpanGate::set_span(OscTicks start, OscTicks until) {
    start_ = std::max<OscTicks>(start, 0);
    until_ = std::max<OscTicks>(until, 0);
    // For example, start 1000 gives first sample ceil(1000 / 288) = 4.
    first_sample_ = first_sample_at(start_);
    end_sample_ = until_ > 0 ? first_sample_at(until_) : 0;
    if (until_ > 0) m_.schedule(until_, [this] { m_.request_exit(0); });
}

SpanGate::~SpanGate() {
    m_.remove_presenter(this);
}

void SpanGate::remove(Presenter* p) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), p), outputs_.end());
}

void SpanGate::on_frame(const Frame& frame) {
    if (closed_ || frame.time < start_ || (until_ > 0 && frame.time >= until_)) return;
    frames_++;
    for (Presenter* p : outputs_) p->on_frame(frame);
}

void SpanGate::on_audio(const int16_t* samples, size_t count, OscTicks end_time) {
    const uint64_t first = samples_seen_, last = samples_seen_ + count;
    // The count advances even when the block is dropped or the gate is closed, so later blocks
    // keep their power-on positions.
    samples_seen_ = last;
    const uint64_t from = std::max(first, first_sample_);
    const uint64_t to = end_sample_ ? std::min(last, end_sample_) : last;
    if (from >= to || closed_) return;
    for (Presenter* p : outputs_)
        p->on_audio(samples + (from - first), size_t(to - from), end_time);
}

void SpanGate::on_end(OscTicks end_time) {
    if (closed_) return;
    for (Presenter* p : outputs_) p->on_end(end_time);
}

}  // namespace platform
