#include "anim/fli_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define FLI_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLI_ADDRESS_CHECKS 1
#endif
#endif

#ifdef FLI_ADDRESS_CHECKS
#include <sanitizer/asan_interface.h>
#endif

namespace anim {

namespace {

// Writes n copies of v at pos, the part inside the frame only.
size_t fill_clipped(uint8_t* dst, size_t dst_bytes, size_t pos, size_t n, uint8_t v) {
    if (pos >= dst_bytes) return 0;
    n = std::min(n, dst_bytes - pos);
    std::memset(dst + pos, v, n);
    return n;
}

size_t copy_clipped(uint8_t* dst, size_t dst_bytes, size_t pos, const uint8_t* src, size_t n) {
    if (pos >= dst_bytes) return 0;
    n = std::min(n, dst_bytes - pos);
    std::memcpy(dst + pos, src, n);
    return n;
}

// The most one packet can take of the source and move the position by. As long as a
// packet of that size fits on both sides, a packet needs no check: the decoders run that
// many packets at once unchecked, and again as long as any fit, then check the rest one by
// one. A stale or hostile run of tens of thousands of packets costs a loop count and a sign
// test per packet.
constexpr size_t kBrunPacketSrc = 1 + 128;  // size byte, 128 literal bytes
constexpr size_t kBrunPacketAdvance = 128;
constexpr size_t kDeltaPacketSrc = 2 + 127;        // skip and size bytes, 127 literal bytes
constexpr size_t kDeltaPacketAdvance = 255 + 128;  // skip 255, then 128 repeats

// Under the address checker the unchecked runs are not checked per packet: a stale or
// fuzzed chunk decodes tens of thousands of packets per frame, and the checks of their
// small fills and copies were half of an animation fuzz target's time. Each decoder
// instead checks, as it returns, the span from the first to the last byte its unchecked
// runs read of the source and the one they wrote of the frame. Every byte they touched
// lies in those spans, and both lie in one buffer each when the decoder is right, so a
// byte out of bounds is reported as a checked access to it would report it.
#ifdef FLI_ADDRESS_CHECKS
#if defined(__clang__)
// Plain loops: calls to memset and memcpy would be checked again by the checker's own
// versions of them. Nor does a fuzzing build count their loops' edges or check their
// pointer steps per byte; the checked loop after a run tells the same packet kinds apart.
// clang-format off
#define UNCHECKED_RUN \
    __attribute__((no_sanitize("address", "coverage", "undefined"), no_builtin("memset", "memcpy")))
// clang-format on
#else
#define UNCHECKED_RUN __attribute__((no_sanitize_address))
#endif
class RunSpans {
  public:
    RunSpans(const uint8_t* src, const uint8_t* dst) : src_(src), dst_(dst) {}
    RunSpans(const RunSpans&) = delete;
    RunSpans& operator=(const RunSpans&) = delete;
    ~RunSpans() {
        check(src_);
        check(dst_);
    }
    [[gnu::always_inline]] void add(size_t src_from, size_t src_to, size_t dst_from,
                                    size_t dst_to) {
        src_.add(src_from, src_to);
        dst_.add(dst_from, dst_to);
    }

  private:
    struct Span {
        explicit Span(const uint8_t* b) : base(b) {}
        [[gnu::always_inline]] void add(size_t from, size_t to) {
            if (to <= from) return;
            if (from < lo) lo = from;
            if (to > hi) hi = to;
        }
        const uint8_t* base;
        size_t lo = SIZE_MAX, hi = 0;
    };
    static void check(const Span& s) {
        if (s.hi <= s.lo) return;
        void* first = const_cast<uint8_t*>(s.base + s.lo);
        if (void* bad = __asan_region_is_poisoned(first, s.hi - s.lo)) {
            [[maybe_unused]] const uint8_t touched = *static_cast<volatile const uint8_t*>(bad);
        }
    }
    Span src_, dst_;
};
#else
#define UNCHECKED_RUN
struct RunSpans {
    RunSpans(const uint8_t*, const uint8_t*) {}
    void add(size_t, size_t, size_t, size_t) {}
};
#endif

// How many of `packets` packets fit unchecked.
template <size_t packet_src, size_t packet_advance>
UNCHECKED_RUN inline unsigned unchecked_packets(unsigned packets, size_t src_left, size_t dst_bytes,
                                                size_t pos) {
    if (pos >= dst_bytes) return 0;
    // No std::min: an instrumented library function would not be inlined into the runs.
    const size_t by_src = src_left / packet_src, by_dst = (dst_bytes - pos) / packet_advance;
    const size_t fit = by_src < by_dst ? by_src : by_dst;
    return fit < packets ? unsigned(fit) : packets;
}

UNCHECKED_RUN inline void fill_run(uint8_t* dst, uint8_t v, size_t n) {
    for (size_t i = 0; i < n; i++) dst[i] = v;
}
UNCHECKED_RUN inline void copy_run(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i++) dst[i] = src[i];
}

// Decodes byte-run packets from src[p] to dst[pos] while they surely fit: as many at a time
// as fit whatever their sizes, and again with what those left of both buffers. Returns how
// many of `packets` are left for the checked loop.
UNCHECKED_RUN unsigned brun_unchecked(const uint8_t* src, size_t src_bytes, size_t& p_io,
                                      uint8_t* dst, size_t dst_bytes, size_t& pos_io,
                                      unsigned packets) {
    // In locals: the frame's bytes could alias the callers' variables.
    size_t p = p_io, pos = pos_io;
    while (packets > 0) {
        const unsigned fast = unchecked_packets<kBrunPacketSrc, kBrunPacketAdvance>(
            packets, src_bytes - p, dst_bytes, pos);
        if (fast == 0) break;
        packets -= fast;
        for (unsigned k = 0; k < fast; k++) {
            const int s = int8_t(src[p]);
            if (s >= 0) {
                fill_run(dst + pos, src[p + 1], size_t(s));
                p += 2;
                pos += size_t(s);
            } else {
                copy_run(dst + pos, src + p + 1, size_t(-s));
                p += 1 + size_t(-s);
                pos += size_t(-s);
            }
        }
    }
    p_io = p;
    pos_io = pos;
    return packets;
}

// The same for delta packets; `written` counts the bytes written (skips write nothing).
UNCHECKED_RUN unsigned delta_unchecked(const uint8_t* src, size_t src_bytes, size_t& p_io,
                                       uint8_t* dst, size_t dst_bytes, size_t& pos_io,
                                       unsigned packets, size_t& written) {
    size_t p = p_io, pos = pos_io, w = 0;
    while (packets > 0) {
        const unsigned fast = unchecked_packets<kDeltaPacketSrc, kDeltaPacketAdvance>(
            packets, src_bytes - p, dst_bytes, pos);
        if (fast == 0) break;
        packets -= fast;
        for (unsigned k = 0; k < fast; k++) {
            pos += src[p];
            const int s = int8_t(src[p + 1]);
            if (s >= 0) {
                copy_run(dst + pos, src + p + 2, size_t(s));
                p += 2 + size_t(s);
                pos += size_t(s);
                w += size_t(s);
            } else {
                fill_run(dst + pos, src[p + 2], size_t(-s));
                p += 3;
                pos += size_t(-s);
                w += size_t(-s);
            }
        }
    }
    p_io = p;
    pos_io = pos;
    written += w;
    return packets;
}

}  // namespace

size_t unbrun(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes, int lines) {
    size_t p = 0, written = 0;
    RunSpans spans(src, dst);
    for (int row = 0; row < lines; row++) {
        size_t pos = size_t(row) * kFliWidth;
        if (p >= src_bytes) return written;
        unsigned packets = src[p++];
        // Packets wholly inside both buffers: sizes only.
        const size_t fast_src = p, fast_from = pos;
        packets = brun_unchecked(src, src_bytes, p, dst, dst_bytes, pos, packets);
        spans.add(fast_src, p, fast_from, pos);
        written += pos - fast_from;
        for (unsigned k = 0; k < packets; k++) {
            if (p >= src_bytes) return written;
            const int s = int8_t(src[p++]);
            if (s >= 0) {
                if (p >= src_bytes) return written;
                written += fill_clipped(dst, dst_bytes, pos, size_t(s), src[p++]);
                pos += size_t(s);
            } else {
                const size_t n = size_t(-s);
                if (src_bytes - p < n) return written;
                written += copy_clipped(dst, dst_bytes, pos, src + p, n);
                p += n;
                pos += n;
            }
        }
    }
    return written;
}

size_t unlccomp(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes) {
    if (src_bytes < 4) return 0;
    const unsigned first = le16(src);
    const unsigned lines = le16(src + 2);
    size_t p = 4, written = 0;
    RunSpans spans(src, dst);
    size_t row_start = size_t(first) * kFliWidth;
    for (unsigned row = 0; row < lines; row++, row_start += kFliWidth) {
        // Positions only grow from here on: nothing further can land in the frame.
        if (row_start >= dst_bytes) return written;
        size_t pos = row_start;
        if (p >= src_bytes) return written;
        unsigned packets = src[p++];
        // Packets wholly inside both buffers: sizes only.
        const size_t fast_src = p, fast_from = pos;
        packets = delta_unchecked(src, src_bytes, p, dst, dst_bytes, pos, packets, written);
        spans.add(fast_src, p, fast_from, pos);
        for (unsigned k = 0; k < packets; k++) {
            if (src_bytes - p < 2) return written;
            pos += src[p];
            const int s = int8_t(src[p + 1]);
            p += 2;
            if (s >= 0) {
                const size_t n = size_t(s);
                if (src_bytes - p < n) return written;
                written += copy_clipped(dst, dst_bytes, pos, src + p, n);
                p += n;
                pos += n;
            } else {
                if (p >= src_bytes) return written;
                const size_t n = size_t(-s);
                written += fill_clipped(dst, dst_bytes, pos, n, src[p++]);
                pos += n;
            }
        }
    }
    return written;
}

}  // namespace anim
