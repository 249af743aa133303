// What the launching game leaves for the ending: the launch record "MURDOL.DAT" (layout
// in app/veskaend.h) and its title string in its own real-mode memory. Pure functions,
// used by `veskakit launch`, the tests and the web page's runner alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Where the launching game keeps its title: a segment:offset in its data segment.
constexpr uint16_t kTitleSegment = 0x1F3A;
constexpr uint16_t kTitleOffset = 0x0042;
constexpr uint32_t kGameMemoryBytes = 0x100000;

// The 45-byte launch record; bytes that the ending does not read are zero.
std::vector<uint8_t> launch_record(int16_t state, uint16_t segment, uint16_t offset,
                                   uint16_t drive);

// A real-mode memory image of kGameMemoryBytes with `title` and its NUL at
// segment * 16 + offset (cut short at the end of the image).
std::vector<uint8_t> game_memory_image(const std::string& title, uint16_t segment, uint16_t offset);

}  // namespace tools
