// veskakit fm: rendering a VGM file to WAV, and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outputs/vgm_capture.h"
#include "tests/support/pc_fixture.h"
#include "tests/tools/run_kit.h"
#include "tools/commands/commands.h"

namespace {

// Reads a little-endian 32-bit value; offset 24 of a WAV header holds the sample rate.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

// Samples start right after the 44-byte header, and a trailing odd byte is dropped.
std::vector<int16_t> wav_samples(const std::vector<uint8_t>& f) {
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < f.size(); i += 2) s.push_back(int16_t(f[i] | f[i + 1] << 8));
    return s;
}

std::vector<uint8_t> vgm(std::vector<uint8_t> commands, uint64_t total = 0) {
    return platform::vgm_file(commands, total);
}

class FmCommandTest : public testsupport::PcTest {
  protected:
    std::string path(const std::string& name) const { return dir() + "/" + name; }
};

using testsupport::veskakit;

TEST_F(FmCommandTest, RenderVgm) {
    std::vector<uint8_t> commands = {0x5A, 0x23, 0x01, 0x5A, 0x63, 0xF0, 0x5A, 0xA0,
                                     0x41, 0x5A, 0xB0, 0x32, 0x61, 0x44, 0xAC, 0x66};
    // A total of 44100 VGM samples is one second, and the render runs at 49716 Hz, so one second
    // gives 49716 WAV samples.
    write_file("tone.vgm", vgm(commands, 44100));
    EXPECT_EQ(veskakit({"fm", "render-vgm", path("tone.vgm"), path("tone.wav")}), 0);
    const std::vector<uint8_t> f = read_file("tone.wav");
    ASSERT_GT(f.size(), 44u);
    EXPECT_EQ(get32(f, 24), 49716u);
    const std::vector<int16_t> s = wav_samples(f);
    EXPECT_EQ(s.size(), 49716u);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 4080);

    // The header is cut short after its first bytes, which makes the file bad input with status 1.
    write_file("bad.vgm", {'V', 'g', 'm', ' ', 0});
    EXPECT_EQ(veskakit({"fm", "render-vgm", path("bad.vgm"), path("bad.wav")}), 1);
    EXPECT_EQ(veskakit({"fm", "render-vgm", path("missing.vgm"), path("x.wav")}), 1);
    EXPECT_EQ(veskakit({"fm", "render-vgm", path("tone.vgm"), path("no/dir/x.wav")}), 1);
    // A missing output path is a usage error with status 2.
    EXPECT_EQ(veskakit({"fm", "render-vgm", path("tone.vgm")}), 2);
    EXPECT_EQ(veskakit({"fm"}), 2);
}

}  // namespace
