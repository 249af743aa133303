// A run leaves no state behind: program_reset puts every byte of every module's state
// back to what a freshly loaded program has.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "app/program_state.h"
#include "tests/support/pc_fixture.h"

namespace {

using ProgramStateTest = testsupport::PcTest;

TEST_F(ProgramStateTest, ResetPutsEveryModuleBackFromAnyState) {
    boot();
    for (const int garbage : {0x00, 0xA5, 0xFF}) {
        // Every byte of every module's state, members and padding alike.
        std::apply([&](auto&... state) { (std::memset(static_cast<void*>(&state), garbage, sizeof state), ...); },
                   program_states());
        program_reset();
        std::apply(
            [&](auto&... state) {
                ((EXPECT_TRUE(state == std::remove_cvref_t<decltype(state)>{})
                  << typeid(state).name() << " after dirtying with " << garbage),
                 ...);
            },
            program_states());
        // The screen pointer is bound to the running machine's screen memory.
        EXPECT_EQ(mcga, screen_memory());
        EXPECT_NE(mcga, nullptr);
    }
}

}  // namespace
