// The replay digests of the whole demo ending and of the effects showcase: every frame
// (time, mode, picture, palette) and every sound sample, recorded on a known-good build.
// A change of behaviour anywhere in the program or the emulated PC changes them; a change
// that is meant to alter output updates the values here with the reason in its commit.
#include "platform/replay_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "tests/support/pc_fixture.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/launch.h"

namespace {

// The demo ending launched at 12:00:00 on the default profile, and `veskakit effects`
// (every transition, one second apart) at 12:00:00.
constexpr platform::DigestValue kDemoEnding = {4808, 0x3fb2434ae4d509f8, 3411048,
                                               0xb7a91efaec03f259};
constexpr platform::DigestValue kEffectsShowcase = {1687, 0x0e7f39c6f2cb29fe, 1197157,
                                                    0x050cd1eb06ffaa83};

std::string line(const platform::DigestValue& v) {
    return "digest: " + platform::ReplayDigest::text(v) + "\n";
}

class ReplayDigestTest : public testsupport::PcTest {
  protected:
    // One run of the demo ending on a freshly booted machine, as the game launches it.
    platform::DigestValue run_demo_ending() {
        auto config = default_config();
        config.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
        boot(config);
        platform::ReplayDigest digest;
        pc().add_presenter(&digest);
        EXPECT_EQ(run(&veskaend_main), 0);
        return digest.value();
    }
};

TEST_F(ReplayDigestTest, TheDemoEndingTwiceInOneProcess) {
    demo::write_complete_demo(dir());
    write_file("MURDOL.DAT", tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2));
    const platform::DigestValue first = run_demo_ending();
    const platform::DigestValue second = run_demo_ending();
    EXPECT_EQ(platform::ReplayDigest::text(first), platform::ReplayDigest::text(kDemoEnding));
    EXPECT_EQ(platform::ReplayDigest::text(second), platform::ReplayDigest::text(first));
}

// The option a person uses to compare runs prints the same values.
TEST(ReplayDigestCommand, LaunchAndEffectsPrintTheirDigest) {
    testsupport::TempDir game;
    const std::string command = std::string(VESKA_BIN_DIR) + "/veskakit launch --game " +
                                game.path().string() +
                                " --demo-media --video none --audio none --start-time 12:00:00"
                                " --digest 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string launched;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) launched.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << launched;
    EXPECT_EQ(launched, line(kDemoEnding));

    setenv("VESKA_VIDEO", "none", 1);
    setenv("VESKA_AUDIO", "none", 1);
    setenv("VESKA_START_TIME", "12:00:00", 1);
    const testsupport::KitOutput effects = testsupport::kit({"effects", "--digest"});
    for (const char* v : {"VESKA_VIDEO", "VESKA_AUDIO", "VESKA_START_TIME", "VESKA_DIGEST"})
        unsetenv(v);
    ASSERT_EQ(effects.status, 0) << effects.err;
    EXPECT_NE(effects.out.find(line(kEffectsShowcase)), std::string::npos) << effects.out;
}

}  // namespace
