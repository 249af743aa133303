// Running program code on the emulated PC from a veskakit command.
//
// The machine and the outputs come from the environment (VESKA_*, see
// frontend/frontend.h), as for veskaend, with the command's own choices on top:
// the machine's adjustments (a drive folder of demo media, scripted keys, no console
// echo) and the command line's presentation (--window, --record, --wav, ...).
//
//     int status = tools::run_program_entry([&] { return play(name); },
//         [&](platform::MachineConfig& c) { c.drives['C'] = folder; }, shown, &console_text);
#pragma once

#include <functional>
#include <string>

#include "platform/machine.h"
#include "run/runner.h"

namespace tools {

struct PresentationChoice;
using ConfigAdjust = std::function<void(platform::MachineConfig&)>;

// Runs the entry; returns its exit status, or kExitBadInput with a message on stderr when
// the environment is wrong. `console`, when given, receives the program's console output.
// The files the outputs wrote are listed on standard output. A program that shows
// `pictures`, run with nothing to show them on (no display, no output chosen), says so.
int run_program_entry(const run::Entry& entry, const ConfigAdjust& adjust,
                      const PresentationChoice* shown = nullptr, std::string* console = nullptr,
                      bool pictures = true);

// A fresh temporary folder for media the command makes; removed at process exit.
std::string make_temp_folder();

}  // namespace tools
