#include "anim/backfli.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "anim/fli_decode.h"
#include "anim/open_dac.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"

// The headers are read straight into their structs, as the original did on its
// little-endian machine.
static_assert(std::endian::native == std::endian::little);

PROGRAM_STATE(BackFliState, backfli_state);

namespace {

constexpr uint32_t kFrameBytes = uint32_t(anim::kFliFrameBytes);
constexpr uint32_t kReadBuffer = uint32_t(anim::kFliReadBuffer);
constexpr size_t kNameMax = sizeof _fli_name - 1;

// The data of a frame after its header: none when the size field is below 16.
uint32_t frame_data_bytes() {
    return _fli_frame.size >= anim::kFliFrameHeaderBytes
               ? _fli_frame.size - uint32_t(anim::kFliFrameHeaderBytes)
               : 0;
}

// Positions the archive at animation n's offset plus `extra`. Numbers outside the index
// table select no animation: the archive goes to its end and the reads that follow come
// back empty.
void seek_animation(int16_t n, long extra) {
    if (n < 0 || n >= int16_t(sizeof Dac_Index / sizeof Dac_Index[0])) {
        dos_lseek(_fli_handle, 0, SEEK_END);
        return;
    }
    dos_lseek(_fli_handle, long(Dac_Index[n]) + extra, SEEK_SET);
}

void decode_chunk(const uint8_t* data, uint32_t n) {
    switch (anim::ChunkType(fli_chunk.type)) {
        case anim::ChunkType::colours:
            frame_color.count = n >= 2 ? anim::le16(data) : 0;
            // QUIRK: a packet past colour 255 is sent as it is; the DAC takes the index's
            // low byte and wraps from 255 to 0, so those colours land from entry 0 on.
            anim::for_each_colour_run(
                data, n, [](unsigned first, unsigned count, const uint8_t* rgb) {
                    frame_color.skip = rgb[-2];
                    frame_color.number = rgb[-1];
                    set_palette(rgb, int16_t(first), int16_t(first + count - 1));
                });
            break;
        case anim::ChunkType::delta:
            fli_unlccomp(data, mcga1, n);
            break;
        case anim::ChunkType::black:
            std::memset(mcga1, 0, kFrameBytes);
            charge_copy(mcga1, kFrameBytes);
            break;
        case anim::ChunkType::byte_run:
            fli_unbrun(data, mcga1, anim::kFliHeight, n);
            break;
        case anim::ChunkType::copy: {
            const uint32_t bytes = std::min(n, kFrameBytes);
            movew(data, mcga1, uint16_t(bytes / 2));
            if (bytes & 1) mcga1[bytes - 1] = data[bytes - 1];
            break;
        }
        default:  // any other type (14 included) is skipped by its size
            break;
    }
}

// A frame whose chunks exceed the read buffer: each chunk is read on its own, and the
// archive ends up at the next frame whatever the chunks say.
void next_frame_by_chunks(uint32_t data_bytes) {
    const long start = dos_lseek(_fli_handle, 0, SEEK_CUR);
    uint32_t p = 0;
    for (int i = 0; i < _fli_frame.chunks; i++) {
        if (data_bytes - p < anim::kFliChunkHeaderBytes) break;
        dos_read(_fli_handle, &fli_chunk, sizeof fli_chunk);
        const uint32_t size = uint32_t(fli_chunk.size_low) | (uint32_t(fli_chunk.size_high) << 16);
        if (size < anim::kFliChunkHeaderBytes) break;
        const uint32_t declared = size - uint32_t(anim::kFliChunkHeaderBytes);
        const uint32_t in_data = data_bytes - p - uint32_t(anim::kFliChunkHeaderBytes);
        const uint32_t take = std::min({declared, in_data, kReadBuffer});
        dos_read(_fli_handle, _fli_work_buf, take);
        decode_chunk(_fli_work_buf, take);
        if (declared > in_data) break;
        p += size;
        dos_lseek(_fli_handle, start + long(p), SEEK_SET);
    }
    dos_lseek(_fli_handle, start + long(data_bytes), SEEK_SET);
}

}  // namespace

// ---- Decoding --------------------------------------------------------------------------

void read_fli(const char* name, int16_t n) {
    close_fli();
    const int handle = name ? dos_open(name, DOS_O_RDONLY | DOS_O_BINARY) : -1;
    if (handle == -1) {
        dos_printf("File open error\n");
        dos_exit(0);
    }
    _fli_handle = int16_t(handle);
    backfli_state.archive_open = true;
    seek_animation(n, 0);
    dos_read(_fli_handle, &_fli_head, sizeof _fli_head);
}

void close_fli() {
    if (!backfli_state.archive_open) return;
    dos_close(_fli_handle);
    backfli_state.archive_open = false;
}

void next_fli() {
    if (!_fli_work_buf || !mcga1) {
        dos_printf("Memory error.\n");
        dos_exit(0);
    }
    // Short reads are not checked: the buffers keep what they held and decoding goes on
    // within them.
    dos_read(_fli_handle, &_fli_frame, sizeof _fli_frame);
    const uint32_t data_bytes = frame_data_bytes();
    if (data_bytes <= kReadBuffer) {
        dos_read(_fli_handle, _fli_work_buf, data_bytes);
        anim::for_each_chunk(_fli_work_buf, data_bytes, _fli_frame.chunks,
                             [](const uint8_t* header, const uint8_t* data, size_t n) {
                                 std::memcpy(&fli_chunk, header, sizeof fli_chunk);
                                 decode_chunk(data, uint32_t(n));
                             });
    } else {
        next_frame_by_chunks(data_bytes);
    }
    dos_ftime(&_last_time);
    _fli_cnt++;
}

void fli_unbrun(const uint8_t* src, uint8_t* dst, uint16_t lines, uint32_t src_bytes) {
    const size_t written =
        anim::unbrun(src, src_bytes, dst, size_t(lines) * anim::kFliWidth, lines);
    spend(Work::frame_work, uint32_t(written));
}

void fli_unlccomp(const uint8_t* src, uint8_t* dst, uint32_t src_bytes) {
    const size_t written = anim::unlccomp(src, src_bytes, dst, kFrameBytes);
    spend(Work::frame_work, uint32_t(written));
}

void set_palette(const uint8_t* data, int16_t first, int16_t last) {
    outportb(0x3C8, uint8_t(first));
    if (last >= first) outportsb(0x3C9, data, size_t(last - first + 1) * 3);
}

// ---- Playback --------------------------------------------------------------------------

void init_fli() {
    _fli_work_buf = mcga2;
    if (!mcga2 || !mcga1) {
        dos_printf("Memory error.\n");
        dos_exit(0);
    }
    _fli_state = 0;
}

void display_fli(const char* name, int16_t n) {
    if (_fli_state == 0 || !name || std::strcmp(name, _fli_name) != 0) {
        // A DOS file name has at most 12 characters; a longer one names no archive.
        if (!name || std::strlen(name) > kNameMax) {
            dos_printf("File open error\n");
            dos_exit(0);
        }
        read_fli(name, n);
        std::strcpy(_fli_name, name);
        _fli_state = 1;
        _fli_cnt = 0;
        next_fli();
        return;
    }
    dos_ftime(&_cur_time);
    // Elapsed milliseconds in 32-bit signed arithmetic, as the time stamps allow.
    const int32_t elapsed = int32_t((uint32_t(_cur_time.time) - uint32_t(_last_time.time)) * 1000u +
                                    uint32_t(_cur_time.millitm) - uint32_t(_last_time.millitm));
    if (elapsed <= 0) return;
    if (_fli_cnt > _fli_head.frames) skip_first_frame(n);
    next_fli();
}

void skip_first_frame(int16_t n) {
    seek_animation(n, long(anim::kFliHeaderBytes));
    dos_read(_fli_handle, &_fli_frame, sizeof _fli_frame);
    dos_lseek(_fli_handle, long(frame_data_bytes()), SEEK_CUR);
    _fli_cnt = 1;
}

void fli_to_screen() {
    if (!mcga1) return;
    movew(mcga1, mcga, 32000);
}

void end_fli() {
    close_fli();
}
