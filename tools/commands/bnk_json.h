// Instrument banks as JSON, the form `veskakit bnk dump` writes and `bnk build` reads:
//
//     {"instruments": [{"name": "piano", "modulator": {...}, "carrier": {...},
//                       "modulator_wave": 0, "carrier_wave": 0}, ...]}
//
// Each operator object holds every operator parameter by name, as whole numbers 0..255
// (values wider than the parameter's register field are kept, with a warning); unknown
// fields are refused. A name holds up to 9 bytes, each written as the character of its code
// (bytes 0x80..0xFF as U+0080..U+00FF).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "music/ims_format.h"

namespace tools {

// The instruments of a JSON bank. Throws formats::FormatError naming `where` (the file)
// and the instrument and field at fault. `warnings`, when given, receives what the player
// will do differently from what the file seems to ask (wide values, names it never finds).
std::vector<music::Instrument> bnk_from_json(std::span<const uint8_t> bytes,
                                             const std::string& where,
                                             std::vector<std::string>* warnings = nullptr);

}  // namespace tools
