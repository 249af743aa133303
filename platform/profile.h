// The machine profile: what every operation of the emulated PC costs in virtual time.
//
// The default profile describes a period machine, a fast 486 with an ISA VGA card.
// Its figures are chosen so that the program's unpaced loops last about as long as
// they did there:
//   - a palette fade (25,600 idle calls + 76,800 DAC writes) lasts about 1.2 s,
//   - a palette morph (49,152 DAC writes) about 0.05 s,
//   - an unpaced frame (one 64,000-byte copy in memory, one to screen memory) ~12.6 ms.
#pragma once

#include <string>

#include "platform/time.h"

namespace platform {

struct Profile {
    std::string name = "486-isa";
    OscTicks port_access = 14;           // ~1 us: one ISA I/O cycle
    OscTicks dos_call = 143;             // ~10 us: one INT 21h service
    OscTicks file_byte_q8 = 16;          // buffered getc: 1/16 osc per byte (in 1/256 osc)
    OscTicks idle_call = 610;            // ~42.6 us: the fades' 0..150 count loop
    OscTicks mem_copy_byte_q8 = 122;     // ~30 MB/s word copy in main memory (1/256 osc)
    OscTicks screen_copy_byte_q8 = 600;  // ~6 MB/s to an ISA VGA (1/256 osc)
    OscTicks frame_work_q8 = 64;         // per pixel of drawing work (1/256 osc)
    OscTicks mode_set = 143'182;         // ~10 ms: BIOS mode set with memory clear
};

// The built-in profiles by name ("486-isa", "fast"); false when the name is unknown.
bool profile_by_name(const std::string& name, Profile& out);

}  // namespace platform
