// The FM capture of the demo ending, played back through the VGM player, against the sound
// the program made: every write that has a 44,100 Hz position of its own is heard in the
// chip sample the program's chip took it in, the others one sample later, and the replay
// equals the program's sound on nearly every sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/fm/fm.h"
#include "outputs/vgm_capture.h"
#include "platform/vgm_player.h"
#include "run/runner.h"
#include "tests/tools/temp_dir.h"

namespace {

// The samples and the register writes of a run.
struct Heard : platform::AudioSink, platform::Capture, platform::FmWriteListener {
    std::vector<int16_t> samples;
    std::vector<platform::FmWrite> writes;
    platform::Machine* m = nullptr;

    void on_start(platform::Machine& machine) override {
        m = &machine;
        machine.fm().add_listener(this);
    }
    void on_end(platform::OscTicks) override { m->fm().remove_listener(this); }
    void on_audio(const int16_t* s, size_t n, platform::OscTicks) override {
        samples.insert(samples.end(), s, s + n);
    }
    void on_fm_write(const platform::FmWrite& w) override { writes.push_back(w); }
};

TEST(VgmRoundTrip, TheDemoEndingsCaptureSoundsAsTheProgram) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "ending.vgm").string();
    const benchsupport::DemoDrive drive;
    run::RunOptions o;
    o.machine = drive.config();
    Heard heard;
    platform::VgmCapture vgm(path);
    o.audio_sinks = {&heard};
    o.captures = {&heard, &vgm};
    run::Runner runner;
    ASSERT_EQ(runner.run(o, &veskaend_main).status, 0);
    ASSERT_TRUE(vgm.ok()) << vgm.error();
    ASSERT_GT(heard.writes.size(), 1000u);

    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(bytes, song, error)) << error;
    ASSERT_EQ(song.writes.size(), heard.writes.size());

    // Each write in its own chip sample, or the next when its own has no position.
    auto chip_sample = [](uint64_t p) { return (p * 3'579'545 + 3'175'199) / 3'175'200; };
    size_t late = 0;
    for (size_t i = 0; i < song.writes.size(); i++) {
        const platform::FmWrite& w = heard.writes[i];
        ASSERT_TRUE(song.writes[i].reg == w.reg && song.writes[i].value == w.value) << i;
        const uint64_t own = uint64_t((w.time + 287) / 288);
        const bool placeable = platform::vgm_chip_sample_placeable(own);
        ASSERT_EQ(chip_sample(song.writes[i].position), placeable ? own : own + 1) << "write " << i;
        late += !placeable;
    }

    std::vector<int16_t> replayed;
    platform::render_vgm(
        song, [&](const int16_t* s, size_t n) { replayed.insert(replayed.end(), s, s + n); });
    ASSERT_GE(replayed.size(), heard.samples.size());
    ASSERT_LE(replayed.size(), heard.samples.size() + 1);
    // Equal up to the first late write; from there, the notes a late write touches run a
    // sample behind the program's.
    size_t equal = 0, first_late = 0, first_differing = heard.samples.size();
    double signal = 0, noise = 0;
    while (
        platform::vgm_chip_sample_placeable(uint64_t((heard.writes[first_late].time + 287) / 288)))
        first_late++;
    for (size_t i = 0; i < heard.samples.size(); i++) {
        const double a = heard.samples[i], b = replayed[i];
        equal += a == b;
        if (a != b && first_differing == heard.samples.size()) first_differing = i;
        signal += a * a;
        noise += (a - b) * (a - b);
    }
    const double share = double(equal) / double(heard.samples.size());
    std::printf(
        "demo ending: %zu writes, %zu one sample late; %zu of %zu samples equal "
        "(%.1f %%), SNR %.1f dB\n",
        song.writes.size(), late, equal, heard.samples.size(), 100 * share,
        10 * std::log10(signal / noise));
    EXPECT_GE(first_differing, uint64_t((heard.writes[first_late].time + 287) / 288));
    EXPECT_GT(share, 0.45);
}

}  // namespace
