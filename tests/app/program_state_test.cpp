// A run leaves no state behind: every module's ProgramState registers itself, each start
// of the program puts every byte of it back to what a freshly loaded program has, and a
// variable kept outside a ProgramState is caught by scripts/check-program-state.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "display/scr_eft.h"
#include "platform/fm/fm.h"
#include "tests/support/frame_hash.h"
#include "tests/support/pc_fixture.h"
#include "tools/launch_record.h"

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

// Runs of different game folders, one after another in one process (as a fuzzer runs its
// inputs), each give what they give alone: whatever order they come in, nothing of one
// run reaches the next.
TEST_F(ProgramStateTest, RunsGiveTheSameResultInEitherOrder) {
    std::map<std::string, std::vector<uint8_t>> media;
    for (const demo::MediaFile& f : demo::demo_game_media()) media[f.name] = f.bytes;
    struct Folder {
        const char* name;
        std::vector<const char*> missing;
        double seconds;  // where the run is stopped, if it gets that far
    };
    // The music playing and the credits' first picture shown; a credits picture missing
    // (the program ends with a message, the music taken over the clock); the sprites
    // missing before anything shows.
    const Folder folders[] = {{"whole", {}, 16.0},
                              {"no END2.FBK", {"END2.FBK"}, 60.0},
                              {"no sprites", {"STAFF.FX4"}, 60.0}};
    using Result = std::tuple<int, std::string, uint64_t, uint64_t, platform::OscTicks, size_t>;
    auto run_folder = [&](const Folder& f) {
        auto config = default_config();
        config.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
        platform::Machine& m = boot(config);
        m.fm().set_logging(true);
        for (const auto& [name, bytes] : media) {
            if (std::find(f.missing.begin(), f.missing.end(), name) == f.missing.end())
                write_file(name, bytes);
            else
                std::filesystem::remove(dir() + "/" + name);
        }
        write_file("MURDOL.DAT",
                   tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2));
        m.schedule(platform::osc_from_seconds(f.seconds), [&m] { m.request_exit(0); });
        const int status = run(&veskaend_main);
        return Result{status,
                      m.dos().console(),
                      testsupport::fnv1a(m.vga().vram(), 64000),
                      testsupport::fnv1a(m.vga().dac(), 768),
                      m.now(),
                      m.fm().log().size()};
    };
    std::vector<Result> alone;
    for (const Folder& f : folders) alone.push_back(run_folder(f));
    for (size_t i = 0; i < std::size(folders); i++) {
        for (size_t j = 0; j < std::size(folders); j++) {
            if (i == j) continue;
            SCOPED_TRACE(std::string(folders[i].name) + " after " + folders[j].name);
            run_folder(folders[j]);
            EXPECT_EQ(run_folder(folders[i]), alone[i]);
        }
    }
    EXPECT_NE(std::get<1>(alone[1]), std::get<1>(alone[2])) << "the runs differ";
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
