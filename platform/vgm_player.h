// Reads VGM files and plays their YM3812 writes through the chip alone.
//
//   header (little-endian 32-bit fields; a field past the data offset counts as 0)
//   0x00  "Vgm "                    0x08  version (BCD, e.g. 0x151)
//   0x04  end-of-file offset (+4)   0x18  total samples (44,100 Hz)
//   0x1C  loop offset (+0x1C)       0x34  data offset (+0x34; 0 before 1.50: data at 0x40)
//   0x50  YM3812 clock (bit 30: a second chip, ignored)
//
//   commands                                      bytes
//   0x5A rr vv    YM3812 register write           3
//   0x61 nn nn    wait nnnn samples               3
//   0x62 / 0x63   wait 735 / 882 samples          1
//   0x70-0x7F     wait n + 1 samples              1
//   0x80-0x8F     (another chip) wait n samples   1
//   0x66          end of data                     1
//   0x67 0x66 tt ss ss ss ss  data block          7 + size
//   other chips' commands are skipped by their lengths:
//   0x30-0x3F 2, 0x40-0x4E 3, 0x4F-0x50 2, 0x51-0x5F 3, 0x68 12,
//   0x90 5, 0x91 5, 0x92 6, 0x93 11, 0x94 2, 0x95 5, 0xA0-0xBF 3, 0xC0-0xDF 4, 0xE0-0xFF 5
//
// Everything is bounds-checked: a malformed file gives a message, never a read outside
// the buffer. The loop offset is not followed: a song plays once, to its end.
//
//     platform::VgmSong song;
//     std::string error;
//     if (!platform::parse_vgm(bytes, song, error)) fail(error);
//     platform::render_vgm(song, [&](const int16_t* s, size_t n) { wav.write(s, n); });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct VgmWrite {
    uint64_t position;  // in 44,100 Hz samples from the start
    uint8_t reg, value;
};

struct VgmSong {
    uint32_t version = 0;
    uint32_t clock_hz = 0;         // the YM3812's master clock
    uint64_t length = 0;           // 44,100 Hz samples up to the end-of-data command
    std::vector<VgmWrite> writes;  // in file order
};

// Longest song rendered: one hour.
constexpr uint64_t kVgmMaxSamples = 3600ull * 44'100;

bool parse_vgm(const std::vector<uint8_t>& file, VgmSong& song, std::string& error);

// The chip's sample rate for the song's clock (49,716 Hz at 3,579,545 Hz), rounded.
uint32_t vgm_chip_rate_hz(const VgmSong& song);
// Number of chip samples the song renders to.
uint64_t vgm_chip_samples(const VgmSong& song);

// Plays the writes at their times through a fresh chip and hands the samples, at the
// chip's own rate, to `sink` in blocks. A write at 44,100 Hz position p takes effect
// from chip sample ceil(p * clock / (72 * 44,100)).
void render_vgm(const VgmSong& song, const std::function<void(const int16_t*, size_t)>& sink);

}  // namespace platform
