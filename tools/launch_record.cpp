/*
 * Builds the launch record and the launching game's memory image as plain byte vectors:
 * launch_record writes four little-endian words into a zeroed 45-byte record, and
 * game_memory_image places the title and its NUL in a zeroed real-mode image.
 */
#include "tools/launch_record.h"

namespace tools {

namespace {
void put_word(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t(v >> 8);
}
}  // namespace

std::vector<uint8_t> launch_record(int16_t state, uint16_t segment, uint16_t offset,
                                   uint16_t drive) {
    std::vector<uint8_t> r(45, 0);
    put_word(r, 0, uint16_t(state));
    put_word(r, 23, offset);
    put_word(r, 25, segment);
    put_word(r, 41, drive);
    return r;
}

std::vector<uint8_t> game_memory_image(const std::string& title, uint16_t segment,
                                       uint16_t offset) {
    std::vector<uint8_t> mem(kGameMemoryBytes, 0);
    // Real-mode address: segment 0x1F3A with offset 0x0042 gives 0x1F3A0 + 0x42 = 0x1F3E2. The
    // loop's `<=` writes the NUL too, and stops at the image's end.
    const size_t at = size_t(segment) * 16 + offset;
    for (size_t i = 0; i <= title.size() && at + i < mem.size(); i++)
        mem[at + i] = i < title.size() ? uint8_t(title[i]) : 0;
    return mem;
}

}  // namespace tools
