// Pure decoding steps of the FLI animation format, bounded on both sides.
//
// The animation player (anim/backfli) and the host-side reader (anim/fli_format) share
// these steps, so a file decodes the same way in both. Nothing here touches the emulated
// machine: each step reads only `src_bytes` bytes of its source and writes only inside
// `dst_bytes` bytes of its frame, whatever the data say.
//
// Layout (all fields little-endian):
//
//   animation header  128 bytes   +0 u32 file size, +4 u16 type mark 0xAF11,
//                                 +6 u16 frame count N, +8 u16 width, +10 u16 height,
//                                 +12 u16 depth, +14 u16 flags, +16 u16 speed
//   frame header      16 bytes    +0 u32 frame size (header included), +4 u16 mark
//                                 0xF1FA, +6 i16 chunk count, +8 8 bytes unused
//   chunk header      6 bytes     +0 u32 chunk size (header included), +4 u16 type
//
//   type 11 colours   u16 packets; per packet: skip u8, count u8 (0 = all 256 colours
//                     from colour 0), count x (r, g, b) 0..63
//   type 12 delta     u16 first line, u16 lines; per line: packets u8; per packet:
//                     skip u8, size i8 (>= 0: size literal bytes; < 0: one byte -size times)
//   type 13 black     no data: the frame becomes colour 0
//   type 15 byte run  per line (200): packets u8; per packet: size i8 (>= 0: one byte
//                     size times; < 0: -size literal bytes)
//   type 16 copy      64,000 pixel bytes
//
// An animation holds N + 1 frames: frame 1 is complete, frames 2..N change the previous
// one, and the last (the ring frame) changes frame N back into frame 1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace anim {

constexpr int kFliWidth = 320;
constexpr int kFliHeight = 200;
constexpr size_t kFliFrameBytes = 64000;
constexpr size_t kFliHeaderBytes = 128;
constexpr size_t kFliFrameHeaderBytes = 16;
constexpr size_t kFliChunkHeaderBytes = 6;
// The player reads a frame's chunks into one buffer of this size.
constexpr size_t kFliReadBuffer = 64000;

constexpr uint16_t kFliMark = 0xAF11;
constexpr uint16_t kFliFrameMark = 0xF1FA;

enum class ChunkType : uint16_t {
    colours = 11,
    delta = 12,
    black = 13,
    byte_run = 15,
    copy = 16,
};

inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Decodes byte-run data into `lines` rows of 320 bytes at dst. A row's packets are not
// held to its width: they run on into the next row, as the format's decoders always did.
// Writes past dst_bytes are dropped; decoding stops at the first packet whose bytes are
// not all in the source. Returns the number of bytes written.
size_t unbrun(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes, int lines);

// Applies line-compressed delta data to the frame at dst (320 bytes a row). Writes outside
// dst_bytes are dropped; decoding stops at the first packet whose bytes are not all in the
// source. Returns the number of bytes written.
size_t unlccomp(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes);

// Walks the packets of a colour chunk and calls fn(first, count, rgb) for each run of
// colours to send, with rgb pointing at `count` triples. `first` is the packet's colour
// index in 16 bits and may lie past 255: the DAC takes its low byte as the write index and
// wraps from 255 to 0, so colour k of the run lands in entry (first + k) & 255. The walk
// stops at the first packet whose bytes are not all in the source.
template <class Fn>
void for_each_colour_run(const uint8_t* src, size_t src_bytes, Fn&& fn) {
    if (src_bytes < 2) return;
    const unsigned packets = le16(src);
    size_t p = 2;
    unsigned index = 0;
    for (unsigned k = 0; k < packets; k++) {
        if (src_bytes - p < 2) return;
        index += src[p];
        const unsigned count = src[p + 1];
        p += 2;
        const size_t n = count == 0 ? 256 : count;
        if (src_bytes - p < n * 3) return;
        // A count of 0 loads all 256 colours from colour 0, wherever the index stands.
        const unsigned first = count == 0 ? 0 : index & 0xFFFF;
        fn(first, unsigned(n), src + p);
        p += n * 3;
        index += count;
    }
}

// Walks the chunks of a frame's data (`count` chunks, compared signed) and calls
// fn(header, data, data_bytes) for each: header is its 6-byte header, data its data cut
// to what lies in `bytes` and to the read buffer. A chunk larger than the read buffer
// decodes its first 64,000 bytes and the walk goes on after it; a chunk shorter than its
// own header, or one that runs past the frame's data, ends the walk.
template <class Fn>
void for_each_chunk(const uint8_t* data, size_t bytes, int16_t count, Fn&& fn) {
    size_t p = 0;
    for (int i = 0; i < count; i++) {
        if (bytes - p < kFliChunkHeaderBytes) return;
        const uint8_t* header = data + p;
        const uint32_t size = le32(header);
        if (size < kFliChunkHeaderBytes) return;
        const size_t declared = size - kFliChunkHeaderBytes;
        const size_t in_data = bytes - p - kFliChunkHeaderBytes;
        fn(header, data + p + kFliChunkHeaderBytes, std::min({declared, in_data, kFliReadBuffer}));
        if (declared > in_data) return;
        p += size;
    }
}

}  // namespace anim
