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

// The 128-byte animation header; only `frames` is used.
struct FliHead {
    uint32_t size;
    uint16_t type;
    uint16_t frames;  // N: the frames before the ring frame
    uint16_t width, height, depth, flags, speed;
    uint8_t reserved[110];
};
// The 16-byte header of a frame.
struct FliFrame {
    uint32_t size;  // header included
    uint16_t type;
    int16_t chunks;
    uint8_t reserved[8];
};
// The 6-byte header of a chunk.
struct FliChunk {
    uint16_t size_low, size_high;  // header included
    uint16_t type;
};
// Scratch of the colour chunk: packet count, then the current packet's skip and count.
struct FrameColor {
    uint16_t count;
    uint8_t skip, number;
};
static_assert(sizeof(FliHead) == 128 && sizeof(FliFrame) == 16 && sizeof(FliChunk) == 6);

// Decoder state.
extern int16_t _fli_handle;
extern FliHead _fli_head;
extern FliFrame _fli_frame;
extern FliChunk fli_chunk;
extern FrameColor frame_color;
extern uint8_t* _fli_work_buf;
extern uint16_t _fli_cnt;
extern DosTimeb _last_time;
// Playback state.
extern uint8_t _fli_state;
extern char _fli_name[13];
extern DosTimeb _cur_time;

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

void backfli_reset();
