#include "platform/outputs.h"

#include <algorithm>

namespace platform {

namespace {
template <typename T>
void erase(std::vector<T*>& list, Output* output) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [output](T* o) { return static_cast<Output*>(o) == output; }),
               list.end());
}
}  // namespace

void Outputs::remove(Output* output) {
    erase(frame_sinks_, output);
    erase(audio_sinks_, output);
    erase(captures_, output);
}

bool Outputs::frame(const Frame& f) {
    if (f.time < start_) return !pacing_ || pacing_->on_hidden_retrace(f.time);
    const bool go_on = !pacing_ || pacing_->on_retrace(f.time);
    for (FrameSink* s : frame_sinks_) s->on_frame(f);
    return go_on;
}

void Outputs::audio(const int16_t* samples, size_t count, OscTicks end_time) {
    // Sample k belongs to time k * kOscPerFmSample; those before the start are dropped.
    const uint64_t first = uint64_t((start_ + kOscPerFmSample - 1) / kOscPerFmSample);
    const uint64_t at = samples_seen_;
    samples_seen_ += count;
    if (samples_seen_ <= first) return;
    const size_t skip = at < first ? size_t(first - at) : 0;
    for (AudioSink* s : audio_sinks_) s->on_audio(samples + skip, count - skip, end_time);
}

// Every output once, even one that is both a frame and an audio sink.
template <typename Fn>
void Outputs::each(Fn fn) const {
    std::vector<Output*> seen;
    auto visit = [&](Output* o) {
        if (std::find(seen.begin(), seen.end(), o) != seen.end()) return;
        seen.push_back(o);
        fn(o);
    };
    for (FrameSink* s : frame_sinks_) visit(s);
    for (AudioSink* s : audio_sinks_) visit(s);
    for (Capture* c : captures_) visit(c);
}

void Outputs::start_run(Machine& machine) {
    samples_seen_ = 0;
    each([&](Output* o) { o->on_start(machine); });
}

void Outputs::end_run(OscTicks end_time) {
    each([&](Output* o) { o->on_end(end_time); });
}

}  // namespace platform
