// The sound outputs chosen by the environment: VESKA_AUDIO and VESKA_FM_CAPTURE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fm/fm.h"
#include "platform/pc.h"
#include "platform/vgm_player.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/scoped_env.h"
#include "frontend/frontend.h"

namespace {

using testsupport::ScopedEnv;

// dir() and read_file used below come from the PcTest base.
class FrontendOutputsTest : public testsupport::PcTest {};

TEST_F(FrontendOutputsTest, AudioAndCaptureSettings) {
    // Each row sets both sound variables. presenters is how many entries the session ends with in
    // session.outputs: none for an unset or none audio value without capture, one for a wav file,
    // and one more for a capture file.
    struct Row {
        std::string audio, capture;
        bool ok;
        size_t presenters;  // outputs made (the Ctrl+C watch is the pacing clock)
        const char* error;
    };
    const std::string d = dir();
    const Row rows[] = {
        {"", "", true, 0, ""},
        {"none", "", true, 0, ""},
        {"wav:" + d + "/a.wav", "", true, 1, ""},
        {"none", d + "/a.vgm", true, 1, ""},
        {"wav:" + d + "/a.wav", d + "/a.vgm", true, 2, ""},
        {"wav:", "", false, 0, "needs a file name"},
        {"wav:" + d + "/no/such/a.wav", "", false, 0, "no/such/a.wav"},
        {"none", d + "/no/such/a.vgm", false, 0, "VESKA_FM_CAPTURE"},
#ifndef VESKA_HAVE_HOST
        {"device", "", false, 0, "not available"},
#endif
        {"speaker", "", false, 0, "expected device, wav:FILE, none or a sound driver"},
    };
    // Each row gets its own ScopedEnv, so its variables last only for that iteration. Video is off
    // and the start time is fixed, so only the two sound settings vary.
    for (const Row& r : rows) {
        ScopedEnv env;
        env.set("VESKA_AUDIO", r.audio);
        env.set("VESKA_FM_CAPTURE", r.capture);
        env.set("VESKA_VIDEO", "none");
        env.set("VESKA_START_TIME", "12:00:00");
        frontend::Session session;
        std::string error;
        const bool ok = frontend::make_session(session, error) &&
                        frontend::prepare_session(session, [] { return 0; }, error) == 0;
        EXPECT_EQ(ok, r.ok) << r.audio << " / " << r.capture << ": " << error;
        if (ok) {
            EXPECT_EQ(session.outputs.size(), r.presenters) << r.audio << " / " << r.capture;
            EXPECT_NE(session.options.pacing, nullptr) << "the Ctrl+C watch";
        } else {
            EXPECT_NE(error.find(r.error), std::string::npos) << r.audio << ": " << error;
        }
    }
}

// Writes one FM register through ports 0x388 and 0x389, then waits 200 ms of machine time, so the
// capture holds a single write and lasts about 0.2 seconds.
int one_note() {
    outportb(0x388, 0xB0);
    outportb(0x389, 0x20);
    delay_ms(200);
    return 0;
}

TEST_F(FrontendOutputsTest, FilesAreCompleteAfterTheRun) {
    ScopedEnv env;
    env.set("VESKA_AUDIO", "wav:" + dir() + "/run.wav");
    env.set("VESKA_FM_CAPTURE", dir() + "/run.vgm");
    env.set("VESKA_VIDEO", "none");
    env.set("VESKA_START_TIME", "12:00:00");
    frontend::Session session;
    std::string error;
    ASSERT_TRUE(frontend::make_session(session, error)) << error;
    EXPECT_EQ(frontend::run_session(session, &one_note), 0);
    const uint64_t samples = session.runner.machine()->fm().samples_rendered();
    EXPECT_GT(samples, 9000u);

    const std::vector<uint8_t> wav = read_file("run.wav");
    // The WAV file must be a 44-byte header plus 2 bytes for each rendered sample, so a file not
    // finished at the end of the run fails this size.
    EXPECT_EQ(wav.size(), 44 + 2 * samples);
    platform::VgmSong song;
    ASSERT_TRUE(platform::parse_vgm(read_file("run.vgm"), song, error)) << error;
    ASSERT_EQ(song.writes.size(), 1u);
    EXPECT_EQ(song.writes[0].reg, 0xB0);
    // 0.2 s at 44100 samples per second is 8820, allowed to differ by 50.
    EXPECT_NEAR(double(song.length), 0.2 * 44100, 50);
}

}  // namespace
