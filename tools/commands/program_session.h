// Running program code on the emulated PC from a veskakit command.
//
// The machine comes from the environment (VESKA_*, see tools/frontend/frontend.h), as for
// veskaend, with the command's own adjustments on top (a drive folder of demo media,
// scripted keys, no console echo); pictures and sound go where VESKA_VIDEO and
// VESKA_AUDIO say, and VESKA_SNAPSHOTS is honoured.
//
//     int status = tools::run_program_entry(&my_entry, [](platform::MachineConfig& c) {
//         c.drives['C'] = folder;
//     }, &console_text);
#pragma once

#include <functional>
#include <string>

#include "platform/machine.h"

namespace tools {

using ConfigAdjust = std::function<void(platform::MachineConfig&)>;

// Runs the entry; returns its exit status, or kExitBadInput with a message on stderr when
// the environment is wrong. `console`, when given, receives the program's console output.
int run_program_entry(int (*entry)(), const ConfigAdjust& adjust, std::string* console = nullptr);

// A fresh temporary folder for media the command makes; removed at process exit.
std::string make_temp_folder();

}  // namespace tools
