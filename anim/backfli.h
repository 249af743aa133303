// FLI animations from the archive: opening, frame decoding and stepped playback (module
// backfli).
//
// A playback decodes each frame into the work buffer mcga1 and the VGA palette, using the
// back buffer mcga2 as its read buffer (so the back buffer's picture is lost):
//
//     Open_Dac();                              // once: the archive's index
//     init_fli();                              // read buffer := mcga2, state: closed
//     while (playing) {
//         display_fli("VESKADAC.DAT", 2);      // opens on the first call, then decodes
//         fli_to_screen();                     //   a frame whenever the clock moved on
//     }
//     end_fli();
//
// Stepped on and on, an animation of N frames shows 1, 2, ..., N, the ring frame (which
// turns frame N back into frame 1), then 2, 3, ... again.
//
// Frames up to 64,000 bytes of chunks are read whole into the read buffer and decoded in
// place. A larger frame (a copy chunk alone takes 64,006) is read and decoded one chunk at
// a time; a single chunk beyond 64,000 bytes of data decodes its first 64,000. Run data
// never writes outside the frame, and colours past entry 255 are not sent.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "timing/autodela.h"

// The 128-byte animation header; only `frames` is used.
struct FliHead {
    uint32_t size;
    uint16_t type;
    uint16_t frames;  // N: the frames before the ring frame
    uint16_t width, height, depth, flags, speed;
    uint8_t reserved[110];
    bool operator==(const FliHead&) const = default;
};
// The 16-byte header of a frame.
struct FliFrame {
    uint32_t size;  // header included
    uint16_t type;
    int16_t chunks;
    uint8_t reserved[8];
    bool operator==(const FliFrame&) const = default;
};
// The 6-byte header of a chunk.
struct FliChunk {
    uint16_t size_low, size_high;  // header included
    uint16_t type;
    bool operator==(const FliChunk&) const = default;
};
// Scratch of the colour chunk: packet count, then the current packet's skip and count.
struct FrameColor {
    uint16_t count;
    uint8_t skip, number;
    bool operator==(const FrameColor&) const = default;
};
static_assert(sizeof(FliHead) == 128 && sizeof(FliFrame) == 16 && sizeof(FliChunk) == 6);

// The module's state as at program start (all zero); each start of the program resets it.
struct BackFliState {
    // Decoder state.
    int16_t _fli_handle = 0;
    FliHead _fli_head{};
    FliFrame _fli_frame{};
    FliChunk fli_chunk{};
    FrameColor frame_color{};
    uint8_t* _fli_work_buf = nullptr;
    uint16_t _fli_cnt = 0;
    DosTimeb _last_time{};
    // Playback state.
    uint8_t _fli_state = 0;
    char _fli_name[13]{};
    DosTimeb _cur_time{};
    // Whether _fli_handle holds an open archive. Opening another closes it first, so a
    // switch of archive (or a new init_fli without end_fli) leaves no handle behind.
    bool archive_open = false;
    bool operator==(const BackFliState&) const = default;
};
extern ProgramState<BackFliState> backfli_state;

inline constexpr auto& _fli_handle = backfli_state._fli_handle;
inline constexpr auto& _fli_head = backfli_state._fli_head;
inline constexpr auto& _fli_frame = backfli_state._fli_frame;
inline constexpr auto& fli_chunk = backfli_state.fli_chunk;
inline constexpr auto& frame_color = backfli_state.frame_color;
inline constexpr auto& _fli_work_buf = backfli_state._fli_work_buf;
inline constexpr auto& _fli_cnt = backfli_state._fli_cnt;
inline constexpr auto& _last_time = backfli_state._last_time;
inline constexpr auto& _fli_state = backfli_state._fli_state;
inline constexpr auto& _fli_name = backfli_state._fli_name;
inline constexpr auto& _cur_time = backfli_state._cur_time;

// Opens animation n of the archive `name` and reads its header; the archive then stands
// at frame 1. A failed open ends the program ("File open error\n", status 0).
void read_fli(const char* name, int16_t n);
void close_fli();
// Reads and decodes the next frame: pixels into mcga1, colours into the DAC.
void next_fli();
// Decodes byte-run data into `lines` rows of 320 bytes at dst. `src_bytes` bounds what is
// read of src (a chunk's data never exceeds the read buffer).
void fli_unbrun(const uint8_t* src, uint8_t* dst, uint16_t lines, uint32_t src_bytes = 64000);
// Applies line-compressed delta data to the 64,000-byte frame at dst.
void fli_unlccomp(const uint8_t* src, uint8_t* dst, uint32_t src_bytes = 64000);
// Sends colours first..last (none if last < first) to the DAC, three bytes each.
void set_palette(const uint8_t* data, int16_t first, int16_t last);

// Prepares a playback. Unallocated mcga1 or mcga2 end the program ("Memory error.\n").
void init_fli();
// One playback step for animation n of the archive `name`.
void display_fli(const char* name, int16_t n);
// Puts the archive at frame 2 of animation n; _fli_cnt becomes 1.
void skip_first_frame(int16_t n);
void fli_to_screen();
void end_fli();
