// Instrument banks as JSON, the form `veskakit bnk dump` writes and `bnk build` reads:
//
//     {"instruments": [{"name": "piano", "modulator": {...}, "carrier": {...},
//                       "modulator_wave": 0, "carrier_wave": 0}, ...]}
//
// Each operator object holds every operator parameter by name, as whole numbers within
// the parameter's range; unknown fields are refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "music/ims_format.h"

namespace tools {

// The instruments of a JSON bank. Throws formats::FormatError naming `where` (the file)
// and the instrument and field at fault.
std::vector<music::Instrument> bnk_from_json(std::span<const uint8_t> bytes,
                                             const std::string& where);

}  // namespace tools
