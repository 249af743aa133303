// The General MIDI bank that `veskakit bnk from-genmidi` made from Debian's freedoom
// package (music/gm/: GENMIDI.BNK, genmidi-map.json and the package's licence notice in
// COPYRIGHT), built into the toolkit: `ims from-midi --bank GM` plays a song on it.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

const std::vector<uint8_t>& gm_bank_bytes();  // the BNK bank
const std::vector<uint8_t>& gm_map_bytes();   // its program and drum map (JSON)

}  // namespace tools
