// veskakit ims play: the song reaches where VESKA_AUDIO sends it, for as long as asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demo/song.h"
#include "formats/image.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"

namespace {

using testsupport::TempDir;

struct EnvScope {
    explicit EnvScope(const char* n, const std::string& v) : name(n) { setenv(n, v.c_str(), 1); }
    ~EnvScope() { unsetenv(name); }
    const char* name;
};

TEST(ImsPlay, PlaysTheSongWhereTheSoundGoesAndRefusesWhatCannotPlay) {
    TempDir dir;
    demo::write_demo_song(dir.path().string());
    // A WAV file in place of the device: the same run, without waiting for the wall clock.
    EnvScope audio("VESKA_AUDIO", "wav:" + (dir / "heard.wav"));
    testsupport::KitOutput o =
        testsupport::kit({"ims", "play", dir / "S-END2.FX4", dir / "SIGNAL.BNK", "--seconds", "3"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<uint8_t> wav = formats::read_file(dir / "heard.wav");
    ASSERT_GT(wav.size(), 44u + 2 * 49716 * 3);  // three seconds of 16-bit mono at the chip's rate
    size_t loud = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
        loud += std::abs(int16_t(wav[i] | wav[i + 1] << 8)) > 1000;
    EXPECT_GT(loud, 1000u) << "the song is heard";

    EXPECT_EQ(testsupport::kit({"ims", "play", dir / "S-END2.FX4", dir / "S-END2.FX4"}).status, 1)
        << "a song is no bank";
    EXPECT_EQ(testsupport::kit({"ims", "play", dir / "S-END2.FX4"}).status, 2);
    EnvScope no_card("VESKA_FM", "none");
    o = testsupport::kit({"ims", "play", dir / "S-END2.FX4", dir / "SIGNAL.BNK", "--seconds", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no FM card"), std::string::npos) << o.err;
}

}  // namespace
