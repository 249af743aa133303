// A run leaves no state behind: every module's ProgramState registers itself, each start
// of the program puts every byte of it back to what a freshly loaded program has, and a
// variable kept outside a ProgramState is caught by scripts/check-program-state.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/scr_eft.h"
#include "tests/support/pc_fixture.h"

namespace {

using ProgramStateTest = testsupport::PcTest;

TEST_F(ProgramStateTest, ResetPutsEveryModuleBackFromAnyState) {
    boot();
    const auto& states = platform::program_states();
    // Every module of the ending registers one (display 3, gfx, timing 2, music 2, anim 2,
    // input).
    ASSERT_GE(states.size(), 11u);
    for (const int garbage : {0x00, 0xA5, 0xFF}) {
        // Every byte of every module's state, members and padding alike.
        for (const auto& s : states) std::memset(s.state, garbage, s.size);
        platform::reset_program_state();
        for (size_t i = 0; i < states.size(); i++)
            EXPECT_TRUE(states[i].is_fresh(states[i].state))
                << "state " << i << " after dirtying with " << garbage;
        // The screen pointer is bound to the running machine's screen memory.
        EXPECT_EQ(mcga, screen_memory());
        EXPECT_NE(mcga, nullptr);
    }
}

// Runs scripts/check-program-state on `args`; returns its status and what it printed.
std::pair<int, std::string> check_program_state(const std::string& args) {
    const std::string cmd =
        std::string(VESKA_SOURCE_DIR) + "/scripts/check-program-state " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), int(buf.size()), p)) out += buf.data();
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ProgramStateCheck, TheProgramKeepsEveryVariableInAProgramState) {
    const auto [status, out] = check_program_state(VESKA_BINARY_DIR);
    EXPECT_EQ(status, 0) << out;
}

TEST(ProgramStateCheck, AForgottenVariableIsCaught) {
    const auto [status, out] = check_program_state(VESKA_FORGOTTEN_STATE_OBJECT);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("frames_shown"), std::string::npos) << out;
    EXPECT_NE(out.find("count_call()::calls"), std::string::npos) << out;
    EXPECT_EQ(out.find("counter_state"), std::string::npos) << out;
}

}  // namespace
