// A run leaves no state behind: program_reset puts every byte of every module's state
// back to what a freshly loaded program has.
#include "app/program_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "tests/support/pc_fixture.h"

namespace {

using ProgramStateTest = testsupport::PcTest;

// Calls f on every module's state.
template <class F>
void for_each_state(F f) {
    std::apply([&](auto&... state) { (f(state), ...); }, program_states());
}

TEST_F(ProgramStateTest, ResetPutsEveryModuleBackFromAnyState) {
    boot();
    for (const int garbage : {0x00, 0xA5, 0xFF}) {
        // Every byte of every module's state, members and padding alike.
        for_each_state(
            [&](auto& state) { std::memset(static_cast<void*>(&state), garbage, sizeof state); });
        program_reset();
        for_each_state([&](auto& state) {
            using State = std::remove_cvref_t<decltype(state)>;
            EXPECT_TRUE(state == State{})
                << typeid(State).name() << " after dirtying with " << garbage;
        });
        // The screen pointer is bound to the running machine's screen memory.
        EXPECT_EQ(mcga, screen_memory());
        EXPECT_NE(mcga, nullptr);
    }
}

}  // namespace
