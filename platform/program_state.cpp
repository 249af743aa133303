// The program's variables: every module's ProgramState instance, in the order the
// program's image was initialised.
#include <vector>

#include "platform/machine.h"

namespace platform {

namespace {
std::vector<ProgramStateEntry>& registry() {
    static std::vector<ProgramStateEntry> entries;
    return entries;
}
}  // namespace

void add_program_state(const ProgramStateEntry& e) {
    registry().push_back(e);
}

const std::vector<ProgramStateEntry>& program_states() {
    return registry();
}

void reset_program_state() {
    for (const ProgramStateEntry& e : registry()) e.reset(e.state);
}

}  // namespace platform

void register_program_state(void* state, size_t size, void (*reset)(void*),
                            bool (*is_fresh)(const void*)) {
    platform::add_program_state({state, size, reset, is_fresh});
}
