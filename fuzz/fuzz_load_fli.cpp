// The animation archive on the emulated machine: its index loaded, one animation opened,
// its frames decoded one after another (read_fli + next_fli), then played step by step
// through display_fli past its end, so that it loops. Input: the animation number (low
// 3 bits of the first byte), the 32-byte index file, then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "anim/backfli.h"
#include "anim/open_dac.h"
#include "display/scr_eft.h"
#include "fuzz/support/program_run.h"
#include "platform/machine.h"
#include "platform/pc.h"

// The watch below is the harness's own bookkeeping: left out of the coverage the fuzzer
// steers by (its branches say nothing about the input, and tracing its comparisons of the
// player's state cost a tenth of the target's time).
#if defined(__clang__)
#define HARNESS_ONLY __attribute__((no_sanitize("coverage")))
// Nor are its frame comparisons checked per byte, for addresses or pointer steps: they
// read only the buffers and copies below, and the checks kept them from running as
// vector compares.
#define NO_ADDRESS_CHECKS __attribute__((no_sanitize("address", "undefined")))
#else
#define HARNESS_ONLY
#define NO_ADDRESS_CHECKS
#endif

namespace {
int16_t g_animation = 0;

// Bounds decoding that only repeats itself. Frames cut off by the end of the archive keep
// the read buffer's old contents and their old headers (short reads are not checked), so
// one such frame may decode the same chunk over those contents thousands of times, and the
// next frames again: nothing changes but virtual time, until the watchdog. Every 25 ms of
// virtual time the watch compares the player's state (headers, counters, the frame and the
// read buffer) with what it was. Once nothing has changed for 100 ms:
//   - while frames are decoded back to back (the frame counter and its time stamp are left
//     out then: only playback reads them), the frames after the current one would decode
//     the same again: they are skipped (repeating()) and playback starts. Should the
//     current frame still stand still 25 ms later, the run ends;
//   - in playback, the run ends (status 3, as at the watchdog).
// Ordinary runs change the state at least every 56 ms (a playback step); the 128,000
// buffer bytes are compared only once the headers and counters have stood still for 75 ms.
class RepeatWatch {
  public:
    static constexpr platform::OscTicks kPeriod = platform::osc_from_seconds(0.025);
    static constexpr platform::OscTicks kSpan = platform::osc_from_seconds(0.100);
    // The buffers are copied once the headers and counters have stood still this long
    // (longer than a playback step), and compared for the rest of the span.
    static constexpr platform::OscTicks kStill = platform::osc_from_seconds(0.075);

    HARNESS_ONLY void start(platform::Machine& m) {
        m_ = &m;
        counters_matter_ = false;
        repeating_ = false;
        std::memset(state_, 0, sizeof state_);
        since_ = m.now();
        snapshot_at_ = -1;
        schedule();
    }
    // From here on (playback) the frame counter and its time stamp count as state.
    HARNESS_ONLY void counters_matter() {
        counters_matter_ = true;
        since_ = m_->now();
        snapshot_at_ = -1;
    }
    // Whether the frames decoded back to back have been repeating themselves.
    HARNESS_ONLY bool repeating() const { return repeating_; }

  private:
    HARNESS_ONLY void schedule() {
        m_->schedule(m_->now() + kPeriod, [this]() HARNESS_ONLY { check(); });
    }
    HARNESS_ONLY void check() {
        const platform::OscTicks now = m_->now();
        // The state's bytes, padding included; while frames are decoded back to back, the
        // frame counter and its time stamp read as zero.
        uint8_t state[sizeof(BackFliState)];
        std::memcpy(state, static_cast<const BackFliState*>(&backfli_state), sizeof state);
        if (!counters_matter_) {
            std::memset(state + offsetof(BackFliState, _fli_cnt), 0, sizeof _fli_cnt);
            std::memset(state + offsetof(BackFliState, _last_time), 0, sizeof _last_time);
        }
        if (!same_bytes(state, state_, sizeof state)) {
            std::memcpy(state_, state, sizeof state);
            since_ = now;
            snapshot_at_ = -1;
        } else if (now - since_ >= kStill && mcga1 && mcga2) {
            if (snapshot_at_ < 0) {
                take_snapshot(now);
            } else if (now - snapshot_at_ >= kSpan - kStill) {
                if (same_bytes(buffers_.data(), mcga1, kFrame) &&
                    same_bytes(buffers_.data() + kFrame, mcga2, kFrame)) {
                    if (!counters_matter_ && (!repeating_ || _fli_cnt != repeating_frame_)) {
                        // Decoding after the current frame is skipped; should the frame
                        // itself still stand still a span later, the run ends.
                        repeating_ = true;
                        repeating_frame_ = _fli_cnt;
                    } else {
                        // Status 3, as at the watchdog, through the program's ordinary exit.
                        m_->request_exit(3);
                        return;
                    }
                }
                take_snapshot(now);
            }
        }
        schedule();
    }
    // Without an early exit or a library call, so that nothing of it reaches the fuzzer's
    // table of compared bytes.
    HARNESS_ONLY NO_ADDRESS_CHECKS static bool same_bytes(const void* a, const void* b, size_t n) {
        const auto* x = static_cast<const uint8_t*>(a);
        const auto* y = static_cast<const uint8_t*>(b);
        uint8_t diff = 0;
        for (size_t i = 0; i < n; i++) diff |= uint8_t(x[i] ^ y[i]);
        return diff == 0;
    }
    HARNESS_ONLY void take_snapshot(platform::OscTicks now) {
        buffers_.resize(2 * kFrame);
        std::memcpy(buffers_.data(), mcga1, kFrame);
        std::memcpy(buffers_.data() + kFrame, mcga2, kFrame);
        snapshot_at_ = now;
    }

    static constexpr size_t kFrame = 64000;
    platform::Machine* m_ = nullptr;
    bool counters_matter_ = false;
    uint8_t state_[sizeof(BackFliState)] = {};  // the player's state as last seen
    platform::OscTicks since_ = 0;
    platform::OscTicks snapshot_at_ = -1;
    bool repeating_ = false;
    uint16_t repeating_frame_ = 0;  // the frame counter when repeating_ was set
    std::vector<uint8_t> buffers_;
};
RepeatWatch g_watch;

int play() {
    g_watch.start(platform::machine());
    Open_Dac();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    init_fli();
    read_fli("VESKADAC.DAT", g_animation);
    const int frames = std::min<int>(_fli_head.frames, 20) + 2;
    for (int i = 0; i < frames && !g_watch.repeating(); i++) next_fli();
    close_fli();
    init_fli();
    g_watch.counters_matter();
    for (int i = 0; i < 12; i++) {  // a short animation loops
        display_fli("VESKADAC.DAT", g_animation);
        fli_to_screen();
        delay_ms(56);  // a DOS clock step
    }
    end_fli();
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_animation = int16_t(data[0] & 7);
    const size_t index = std::min<size_t>(32, size - 1);
    fuzzsupport::put_file("VESKADAC.IND", data + 1, index);
    fuzzsupport::put_file("VESKADAC.DAT", data + 1 + index, size - 1 - index);
    // Most runs take under a second of virtual time (the corpus: 0.8 s, a few 1.03 s). A
    // run that only repeats itself ends early (RepeatWatch); any other still running at
    // 1.5 s is cut there.
    platform::MachineConfig config = fuzzsupport::machine_config();
    config.watchdog = platform::osc_from_seconds(1.5);
    fuzzsupport::run(std::move(config), &play, true);
    return 0;
}
