// The one way to start the program on an emulated PC: a new machine built from its
// configuration, with every program module back at its start state.
//
//     auto m = run::boot(config);
//     platform::MachineScope scope(*m);          // when calling program code directly
//     int status = platform::run_program(*m, &veskaend_main);
//
// The runner, the test fixture, the fuzz targets and the benchmarks all start the
// program this way, so a change to how a run starts reaches every one of them.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace run {

std::unique_ptr<platform::Machine> boot(platform::MachineConfig config);

}  // namespace run
