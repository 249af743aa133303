// Host keys to the scan codes a PC keyboard sends (set 1).
#pragma once

#include "platform/keys.h"

namespace platform::host {

// The set-1 make code of an SDL scancode (a USB HID usage number). False for keys that
// a PC keyboard of the time did not have, and for Print Screen and Pause, whose
// multi-byte sequences the keyboard controller model does not carry.
bool set1_from_sdl_scancode(int scancode, KeyCode& out);

}  // namespace platform::host
