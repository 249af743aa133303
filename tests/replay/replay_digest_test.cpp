// The replay digests of the whole demo ending and of the effects showcase: every frame
// (time, mode, picture, palette) and every sound sample, recorded on a known-good build.
// A change of behaviour anywhere in the program or the emulated PC changes them; a change
// that is meant to alter output updates the values here with the reason in its commit.
#include "outputs/replay_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/veskaend.h"
#include "demo/complete_demo.h"
#include "run/runner.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/launch.h"

namespace {

// The demo ending launched at 12:00:00 on the default profile, and `veskakit effects`
// (every transition, one second apart) at 12:00:00.
constexpr platform::DigestValue kDemoEnding = {4808, 0x3fb2434ae4d509f8, 3411048,
                                               0xaada5f74d9ec6ec5};
constexpr platform::DigestValue kEffectsShowcase = {1687, 0x0e7f39c6f2cb29fe, 1197157,
                                                    0x050cd1eb06ffaa83};

std::string line(const platform::DigestValue& v) {
    return "digest: " + platform::ReplayDigest::text(v) + "\n";
}

// The demo ending's drive and launch, as the game leaves them.
class ReplayDigestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demo::write_complete_demo(game_.path().string());
        const auto record = tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2);
        std::FILE* f = std::fopen((game_ / "MURDOL.DAT").c_str(), "wb");
        ASSERT_TRUE(f && std::fwrite(record.data(), 1, record.size(), f) == record.size());
        std::fclose(f);
        options_.machine.drives['C'] = game_.path().string();
        options_.machine.start = {1996, 6, 1, 12, 0, 0, 0};
        options_.machine.echo_console = false;
        options_.machine.watchdog = platform::osc_from_seconds(600);
        options_.machine.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
    }
    void add(platform::ReplayDigest& digest) {
        options_.frame_sinks = {&digest};
        options_.audio_sinks = {&digest};
    }
    testsupport::TempDir game_;
    run::RunOptions options_;
};

// Hashes only what a run shows from `from` on: frames at or after it, samples of its time.
class DigestFrom : public platform::ReplayDigest {
  public:
    explicit DigestFrom(platform::OscTicks from) : from_(from) {}
    void on_start(platform::Machine& m) override {
        ReplayDigest::on_start(m);
        samples_ = 0;
    }
    void on_frame(const platform::Frame& f) override {
        if (f.time >= from_) ReplayDigest::on_frame(f);
    }
    void on_audio(const int16_t* s, size_t n, platform::OscTicks end) override {
        const uint64_t first = uint64_t((from_ + 287) / 288);
        const uint64_t at = samples_;
        samples_ += n;
        if (samples_ <= first) return;
        const size_t skip = at < first ? size_t(first - at) : 0;
        ReplayDigest::on_audio(s + skip, n - skip, end);
    }

  private:
    platform::OscTicks from_;
    uint64_t samples_ = 0;
};

TEST_F(ReplayDigestTest, TheDemoEndingTwiceWithOneRunner) {
    platform::ReplayDigest digest;
    add(digest);
    run::Runner runner;
    for (int n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        const run::RunResult r = runner.run(options_, &veskaend_main);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.stopped);
        EXPECT_EQ(platform::ReplayDigest::text(digest.value()),
                  platform::ReplayDigest::text(kDemoEnding));
    }
}

// A run shown from a later moment shows exactly what the whole run shows from there; a
// run asked to end early ends through the program's exit path.
TEST_F(ReplayDigestTest, StartAtAndUntil) {
    const platform::OscTicks from = platform::osc_from_seconds(30.01);
    DigestFrom whole(from);
    add(whole);
    run::Runner runner;
    ASSERT_EQ(runner.run(options_, &veskaend_main).status, 0);

    platform::ReplayDigest seen;
    add(seen);
    options_.start_at = from;
    ASSERT_EQ(runner.run(options_, &veskaend_main).status, 0);
    EXPECT_EQ(platform::ReplayDigest::text(seen.value()),
              platform::ReplayDigest::text(whole.value()));
    EXPECT_GT(seen.value().frames, 2000u);

    options_.start_at = 0;
    options_.until = platform::osc_from_seconds(20);
    const run::RunResult r = runner.run(options_, &veskaend_main);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(platform::seconds_from_osc(r.end_time), 21.0);
    // The exit hooks gave the clock back and the screen is in text mode again.
    EXPECT_EQ(runner.machine()->vector(8), &platform::bios_clock_handler);
    EXPECT_EQ(runner.machine()->pit().period(), 65536u);
    EXPECT_EQ(runner.machine()->vga().mode(), 0x03);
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
