// Host-side writing and reading of FLI animations and of the animation archive.
//
// The archive is two files: VESKADAC.DAT holds up to 8 FLI animations one after another,
// VESKADAC.IND gives the byte offset of each (8 little-endian u32; unused slots 0).
//
//     anim::FliAnimation a;                       // frames 1..N, each with its palette
//     a.frames.push_back({pixels, palette});
//     auto fli = anim::encode_fli(a);
//     auto archive = anim::build_archive({fli});
//     files::write_file("/games/veska/VESKADAC.DAT", archive.dat);   // and .IND
//
//     anim::DecodedFli d;                         // back again, as the player shows it
//     anim::decode_fli(archive.dat, anim::read_index(archive.ind)[0], d, error);
//
// Encoding: frame 1 is complete (a byte run, or a copy when that is smaller; a black
// chunk when it is all colour 0), with its whole palette. Frames 2..N and the ring frame
// (frame N back to frame 1) carry what changed: a line-compressed delta, or a byte run,
// copy or black chunk when smaller, and a colour chunk with the palette entries that
// changed. No chunk's data exceeds the player's 64,000-byte read buffer.
//
// This is tool code: it uses no service of the emulated machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "anim/fli_decode.h"

namespace anim {

// 256 colours x (red, green, blue), each 0..63 as the DAC takes them.
using Palette = std::array<uint8_t, 768>;

struct FliPicture {
    std::vector<uint8_t> pixels;  // 64,000 palette indexes, row after row
    Palette palette{};
};

struct FliAnimation {
    std::vector<FliPicture> frames;  // frames 1..N (N >= 1); the ring frame is added
    uint16_t speed = 5;              // header speed in 1/70 s (the player ignores it)
};

struct EncodeOptions {
    bool first_frame_copy = false;  // frame 1 as a copy chunk even when a byte run is smaller
};

// Encodes the animation as an FLI file. Throws std::invalid_argument on no frames or a
// picture that is not 64,000 bytes.
std::vector<uint8_t> encode_fli(const FliAnimation& animation, const EncodeOptions& options = {});

// Chunk encoders (each returns a whole chunk, header included).
std::vector<uint8_t> encode_colour_chunk(const Palette* before, const Palette& after);
std::vector<uint8_t> encode_byte_run_chunk(const uint8_t* pixels);
std::vector<uint8_t> encode_copy_chunk(const uint8_t* pixels);
std::vector<uint8_t> encode_black_chunk();
// The delta from `before` to `after`; empty when nothing changed, or when some line would
// need more than 255 packets.
std::vector<uint8_t> encode_delta_chunk(const uint8_t* before, const uint8_t* after);

// ---- Archive ---------------------------------------------------------------------------
constexpr int kArchiveSlots = 8;
constexpr const char* kArchiveName = "VESKADAC.DAT";
constexpr const char* kIndexName = "VESKADAC.IND";

struct Archive {
    std::vector<uint8_t> dat;
    std::vector<uint8_t> ind;  // 32 bytes
};

// Up to 8 animations; throws std::invalid_argument on more.
Archive build_archive(const std::vector<std::vector<uint8_t>>& animations);
// Reads both files from a path pair. False with a message.
bool read_archive(const std::string& dat_path, const std::string& ind_path, Archive& archive,
                  std::string& error);

// The offsets of the index; a short index leaves the missing entries 0.
std::array<uint32_t, kArchiveSlots> read_index(const std::vector<uint8_t>& ind);

// ---- Reading ---------------------------------------------------------------------------
struct FrameInfo {
    uint32_t offset = 0;  // in the archive
    uint32_t size = 0;    // header included
    int16_t chunks = 0;
    std::vector<uint16_t> chunk_types;
    std::vector<uint32_t> chunk_sizes;  // header included, as declared
};

struct DecodedFli {
    uint32_t offset = 0;
    uint32_t size = 0;    // header field
    uint16_t frames = 0;  // N
    uint16_t width = 0, height = 0, speed = 0;
    std::vector<FrameInfo> frame_info;  // N + 1 entries when the file is whole
    std::vector<FliPicture> pictures;   // each frame as shown: frame 1..N, then the ring frame
};

// Decodes the animation that starts at `offset` of the archive the way the player does:
// 320 x 200, chunks as its decoder reads them, nothing outside the file read. The picture
// starts all colour 0 and the palette all black. False with a message when the header or
// a frame header lies outside the file (the frames decoded so far are kept).
bool decode_fli(const std::vector<uint8_t>& dat, uint32_t offset, DecodedFli& out,
                std::string& error);

// Applies one frame's chunk data to a picture, as the player does.
// Records each chunk's type and size in `info` when given.
void apply_frame(const uint8_t* data, size_t bytes, int16_t chunks, FliPicture& picture,
                 FrameInfo* info = nullptr);

}  // namespace anim
