// Key names and their set-1 scan codes, as the keyboard controller sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct KeyCode {
    uint8_t code = 0;       // make code 1..127
    bool extended = false;  // sent after a 0xE0 prefix
};

// "Esc", "Space", "A", "Left" (extended arrow), "KpLeft" (keypad arrow), "0x1E"...
// Case-insensitive. False when the name is unknown.
bool key_by_name(const std::string& name, KeyCode& out);

// The bytes of a press or a release (release = make code | 0x80), prefix included.
std::vector<uint8_t> key_bytes(KeyCode key, bool down);

}  // namespace platform
