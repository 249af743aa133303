/*
 * Turns a VGM file's bytes into a VgmSong and renders it through a Ym3812. parse_vgm checks the
 * header, finds the data start and end, then walks the commands by their lengths, keeping YM3812
 * writes stamped with the running 44,100 Hz position and adding up waits until 0x66. render_vgm
 * steps a fresh chip in blocks of up to 4,096 samples. It converts each write's position to a chip
 * sample and applies the write once output reaches that sample, then renders on to the song's
 * length.
 */
#include "platform/vgm_player.h"

#include <algorithm>
#include <cstdio>

#include "platform/fm/ym3812.h"

namespace platform {

namespace {

// Little-endian. Each caller keeps at + 3 inside f: header reads follow the size checks, and data
// block reads follow the check that at least 7 bytes remain.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Length in bytes of the command starting with `op`, 0 for none known. Data blocks
// (0x67) have their own length and are handled apart.
size_t command_length(uint8_t op) {
    // Returns 0 for 0x67 and for gaps such as 0x60, 0x64, 0x65, 0x69 to 0x6F and 0x96 to 0x9F. The
    // parser treats 0 as an unknown command.
    if (op >= 0x30 && op <= 0x3F) return 2;
    if (op >= 0x40 && op <= 0x4E) return 3;
    if (op == 0x4F || op == 0x50) return 2;
    if (op >= 0x51 && op <= 0x5F) return 3;
    if (op == 0x61) return 3;
    if (op == 0x62 || op == 0x63 || op == 0x66) return 1;
    if (op == 0x68) return 12;
    if (op >= 0x70 && op <= 0x8F) return 1;
    switch (op) {
        case 0x90:
        case 0x91:
        case 0x95:
            return 5;
        case 0x92:
            return 6;
        case 0x93:
            return 11;
        case 0x94:
            return 2;
        default:
            break;
    }
    if (op >= 0xA0 && op <= 0xBF) return 3;
    if (op >= 0xC0 && op <= 0xDF) return 4;
    if (op >= 0xE0) return 5;
    return 0;
}

// The chip sample from which a write at 44,100 Hz position p acts: ceil(p * clock / 3,175,200).
uint64_t chip_sample(uint64_t p, uint32_t clock_hz) {
    // For example, p = 44,100 at 3,579,545 Hz gives 3,579,545 / 72 = 49,715.9, rounded up to
    // 49,716.
    const unsigned __int128 num = (unsigned __int128)p * clock_hz;
    const uint64_t den = 72ull * 44'100;
    return uint64_t((num + den - 1) / den);
}

}  // namespace

bool parse_vgm(const std::vector<uint8_t>& f, VgmSong& song, std::string& error) {
    song = VgmSong{};
    // 0x1F 0x8B opens a gzip stream.
    if (f.size() >= 2 && f[0] == 0x1F && f[1] == 0x8B) {
        error = "compressed VGM (.vgz): decompress it first (gunzip)";
        return false;
    }
    if (f.size() < 0x40) {
        error = "too short for a VGM header (" + std::to_string(f.size()) + " bytes)";
        return false;
    }
    if (f[0] != 'V' || f[1] != 'g' || f[2] != 'm' || f[3] != ' ') {
        error = "not a VGM file (no \"Vgm \" at the start)";
        return false;
    }
    song.version = get32(f, 0x08);
    size_t data = 0x40;
    // From version 1.50 a nonzero field is relative to 0x34 itself. For example, 0x0C puts the
    // data at 0x40, as in older files.
    if (song.version >= 0x150 && get32(f, 0x34) != 0) data = 0x34 + size_t(get32(f, 0x34));
    if (data < 0x40 || data >= f.size()) {
        error = "data offset " + hex(data) + " lies outside the file (" + std::to_string(f.size()) +
                " bytes)";
        return false;
    }
    size_t end = f.size();
    // The end offset counts from 0x04 and can only shorten the range; a value at or past the
    // file's size leaves end at the file's size.
    if (const uint32_t eof = get32(f, 0x04); eof != 0 && size_t(eof) + 4 < end)
        end = size_t(eof) + 4;
    if (data >= end) {
        error = "end-of-file offset " + hex(end) + " comes before the data at " + hex(data);
        return false;
    }
    // Header fields that lie in the data (short headers of older versions) read as 0.
    const uint32_t clock = data >= 0x54 ? get32(f, 0x50) & 0x3FFFFFFF : 0;
    if (clock == 0) {
        error = "no YM3812 in this VGM file (version " + hex(song.version) + ")";
        return false;
    }
    if (clock < 1'000'000 || clock > 20'000'000) {
        error = "YM3812 clock of " + std::to_string(clock) + " Hz is not plausible";
        return false;
    }
    song.clock_hz = clock;

    uint64_t pos = 0;
    size_t at = data;
    while (true) {
        if (at >= end) {
            error = "the data ends at " + hex(at) + " without an end-of-data command (0x66)";
            return false;
        }
        const uint8_t op = f[at];
        size_t len = command_length(op);
        if (op == 0x67) {
            // A block needs its 7-byte header in range and 0x66 as its second byte. Its 32-bit
            // size at at + 3 follows a type byte.
            if (end - at < 7 || f[at + 1] != 0x66) {
                error = "malformed data block at " + hex(at);
                return false;
            }
            len = 7 + size_t(get32(f, at + 3));
        }
        if (len == 0) {
            error = "unknown command " + hex(op) + " at " + hex(at);
            return false;
        }
        // Written as a difference so that at + len cannot overflow.
        if (len > end - at) {
            error = "command " + hex(op) + " at " + hex(at) + " runs past the end of the data";
            return false;
        }
        uint64_t wait = 0;
        if (op == 0x5A) {
            // Only 0x5A writes are kept; every other command just moves time or is skipped.
            song.writes.push_back({pos, f[at + 1], f[at + 2]});
        } else if (op == 0x61) {
            wait = uint64_t(f[at + 1]) | uint64_t(f[at + 2]) << 8;
        } else if (op == 0x62) {
            wait = 735;
        } else if (op == 0x63) {
            wait = 882;
        } else if (op >= 0x70 && op <= 0x7F) {
            wait = uint64_t(op & 15) + 1;
        } else if (op >= 0x80 && op <= 0x8F) {
            wait = uint64_t(op & 15);  // another chip's sample write, then a wait
        } else if (op == 0x66) {
            break;
        }
        pos += wait;
        // Each wait adds at most 65,535, so the position is checked long before it could overflow.
        if (pos > kVgmMaxSamples) {
            error = "the song runs longer than one hour (at " + hex(at) + ")";
            return false;
        }
        at += len;
    }
    song.length = pos;
    return true;
}

uint32_t vgm_chip_rate_hz(const VgmSong& song) {
    // Rounds clock / 72 to nearest: (3,579,545 + 36) / 72 = 49,716.
    return uint32_t((uint64_t(song.clock_hz) + 36) / 72);
}

uint64_t vgm_chip_samples(const VgmSong& song) {
    return chip_sample(song.length, song.clock_hz);
}

void render_vgm(const VgmSong& song, const std::function<void(const int16_t*, size_t)>& sink) {
    Ym3812 chip;
    std::vector<int16_t> buf(4096);
    uint64_t done = 0;
    // A target at or below done renders nothing, so writes landing on the same chip sample take
    // effect together.
    auto render_to = [&](uint64_t target) {
        while (done < target) {
            const size_t n = size_t(std::min<uint64_t>(buf.size(), target - done));
            chip.generate(buf.data(), n);
            sink(buf.data(), n);
            done += n;
        }
    };
    // Positions never decrease in file order, so output only moves forward.
    for (const VgmWrite& w : song.writes) {
        render_to(chip_sample(w.position, song.clock_hz));
        chip.write(w.reg, w.value);
    }
    render_to(vgm_chip_samples(song));
}

}  // namespace platform
