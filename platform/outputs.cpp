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
    if (until_ > 0 && f.time >= until_) return true;
    const bool go_on = !pacing_ || pacing_->on_retrace(f.time);
    for (FrameSink* s : frame_sinks_) s->on_frame(f);
    return go_on;
}

void Outputs::audio(const int16_t* samples, size_t count, OscTicks end_time) {
    // Sample k belongs to time k * kOscPerFmSample; those before the start are dropped.
    // and so are those from the end moment on.
    const uint64_t first = uint64_t((start_ + kOscPerFmSample - 1) / kOscPerFmSample);
    const uint64_t last =
        until_ > 0 ? uint64_t((until_ + kOscPerFmSample - 1) / kOscPerFmSample) : UINT64_MAX;
    const uint64_t at = samples_seen_;
    samples_seen_ += count;
    if (samples_seen_ <= first || at >= last) return;
    const size_t skip = at < first ? size_t(first - at) : 0;
    const size_t cut = samples_seen_ > last ? size_t(samples_seen_ - last) : 0;
    end_time -= OscTicks(cut) * kOscPerFmSample;  // the block's end, as sample times go
    for (AudioSink* s : audio_sinks_) s->on_audio(samples + skip, count - skip - cut, end_time);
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
    if (pacing_) pacing_->on_run_start(start_);
    each([&](Output* o) { o->on_start(machine); });
}

void Outputs::end_run(OscTicks end_time) {
    if (until_ > 0) end_time = std::min(end_time, until_);
    each([&](Output* o) { o->on_end(end_time); });
}

}  // namespace platform
