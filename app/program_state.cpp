/*
 * Puts every state listed by program_states() back to its value-initialised default.
 */
#include "app/program_state.h"

#include <type_traits>

void program_reset() {
    std::apply([](auto&... state) { ((state = std::remove_cvref_t<decltype(state)>{}), ...); },
               program_states());
}
