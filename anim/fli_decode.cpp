#include "anim/fli_decode.h"

#include <cstring>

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
// many packets at once unchecked, then check the rest one by one. A stale or hostile run
// of tens of thousands of packets costs a loop count and a sign test per packet.
constexpr size_t kBrunPacketSrc = 1 + 128;  // size byte, 128 literal bytes
constexpr size_t kBrunPacketAdvance = 128;
constexpr size_t kDeltaPacketSrc = 2 + 127;        // skip and size bytes, 127 literal bytes
constexpr size_t kDeltaPacketAdvance = 255 + 128;  // skip 255, then 128 repeats

// How many of `packets` packets fit unchecked.
inline unsigned unchecked_packets(unsigned packets, size_t src_left, size_t packet_src,
                                  size_t dst_bytes, size_t pos, size_t packet_advance) {
    if (pos >= dst_bytes) return 0;
    const size_t fit = std::min(src_left / packet_src, (dst_bytes - pos) / packet_advance);
    return unsigned(std::min<size_t>(packets, fit));
}

}  // namespace

size_t unbrun(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes, int lines) {
    size_t p = 0, written = 0;
    for (int row = 0; row < lines; row++) {
        size_t pos = size_t(row) * kFliWidth;
        if (p >= src_bytes) return written;
        unsigned packets = src[p++];
        // Packets wholly inside both buffers: sizes only.
        const unsigned fast = unchecked_packets(packets, src_bytes - p, kBrunPacketSrc, dst_bytes,
                                                pos, kBrunPacketAdvance);
        packets -= fast;
        const size_t fast_from = pos;
        for (unsigned k = 0; k < fast; k++) {
            const int s = int8_t(src[p]);
            if (s >= 0) {
                std::memset(dst + pos, src[p + 1], size_t(s));
                p += 2;
                pos += size_t(s);
            } else {
                std::memcpy(dst + pos, src + p + 1, size_t(-s));
                p += 1 + size_t(-s);
                pos += size_t(-s);
            }
        }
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
    size_t row_start = size_t(first) * kFliWidth;
    for (unsigned row = 0; row < lines; row++, row_start += kFliWidth) {
        // Positions only grow from here on: nothing further can land in the frame.
        if (row_start >= dst_bytes) return written;
        size_t pos = row_start;
        if (p >= src_bytes) return written;
        unsigned packets = src[p++];
        // Packets wholly inside both buffers: sizes only.
        const unsigned fast = unchecked_packets(packets, src_bytes - p, kDeltaPacketSrc, dst_bytes,
                                                pos, kDeltaPacketAdvance);
        packets -= fast;
        for (unsigned k = 0; k < fast; k++) {
            pos += src[p];
            const int s = int8_t(src[p + 1]);
            if (s >= 0) {
                std::memcpy(dst + pos, src + p + 2, size_t(s));
                p += 2 + size_t(s);
                pos += size_t(s);
                written += size_t(s);
            } else {
                std::memset(dst + pos, src[p + 2], size_t(-s));
                p += 3;
                pos += size_t(-s);
                written += size_t(-s);
            }
        }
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
