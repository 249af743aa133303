#include "run/boot.h"

namespace run {

std::unique_ptr<platform::Machine> boot(platform::MachineConfig config) {
    auto m = std::make_unique<platform::Machine>(std::move(config));
    // A start value may name the machine's own memory (the screen), so the machine is
    // current while the program's variables are reset.
    platform::MachineScope scope(*m);
    platform::reset_program_state();
    return m;
}

}  // namespace run
