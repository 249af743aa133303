// The FM chip's files: the WAV sink, the VGM capture, the VGM reader and player, and
// the round trip between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fm/ym3812.h"
#include "platform/pc.h"
#include "outputs/vgm_capture.h"
#include "outputs/wav_sink.h"
#include "platform/vgm_player.h"
#include "tests/support/pc_fixture.h"

namespace {

using platform::OscTicks;

// Reads four bytes at `at` as a little-endian unsigned value, the byte order of both the RIFF and
// the VGM headers; operator[] checks no bounds, so the caller keeps `at + 3` inside the file.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}
// The bytes promote to int before the shift, so the high byte keeps its bits; the cast cuts the
// result back to 16 bits.
uint16_t get16(const std::vector<uint8_t>& f, size_t at) {
    return uint16_t(f[at] | f[at + 1] << 8);
}

// Samples start after the 44-byte header checked in WavHeaderAndSamples; a trailing odd byte is
// skipped by `i + 1 < size`, and the int16_t cast turns 0xFFFF back into -1.
std::vector<int16_t> wav_samples(const std::vector<uint8_t>& f) {
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < f.size(); i += 2) s.push_back(int16_t(get16(f, i)));
    return s;
}

// Files are written through path() and read back with read_file() by the bare name, as in "a.wav"
// below.
class FmFilesTest : public testsupport::PcTest {
  protected:
    std::string path(const std::string& name) const { return dir() + "/" + name; }
};

// ---- WAV -----------------------------------------------------------------------------

TEST_F(FmFilesTest, WavHeaderAndSamples) {
    // The extremes 32767 and -32768 check that signed words survive the round trip; three samples
    // go in through the output callback and four through write(), and both land in one data chunk,
    // so seven are counted.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 4080, -4088};
    {
        // The sink lives in its own block, so it is destroyed before the file is read back.
        platform::WavSink wav(path("a.wav"));
        ASSERT_TRUE(wav.ok()) << wav.error();
        wav.on_audio(samples.data(), 3, 0);
        wav.write(samples.data() + 3, samples.size() - 3);
        EXPECT_TRUE(wav.finish());
        EXPECT_EQ(wav.samples_written(), samples.size());
    }
    const std::vector<uint8_t> f = read_file("a.wav");
    // Mono 16-bit data takes two bytes a sample: 44 + 2 × 7 = 58 bytes.
    ASSERT_EQ(f.size(), 44 + 2 * samples.size());
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    // The RIFF size leaves out the "RIFF" tag and the size field itself: 58 - 8 = 50.
    EXPECT_EQ(get32(f, 4), f.size() - 8);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(get32(f, 16), 16u);
    EXPECT_EQ(get16(f, 20), 1) << "PCM";
    EXPECT_EQ(get16(f, 22), 1) << "mono";
    EXPECT_EQ(get32(f, 24), 49716u);
    // Byte rate is rate × block align: 49,716 × 2 = 99,432.
    EXPECT_EQ(get32(f, 28), 49716u * 2);
    EXPECT_EQ(get16(f, 32), 2);
    EXPECT_EQ(get16(f, 34), 16);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
    EXPECT_EQ(get32(f, 40), 2 * samples.size());
    EXPECT_EQ(wav_samples(f), samples);
}

// finish() is never called here: once run() returns, the header must already hold the count of
// samples the machine's chip rendered.
TEST_F(FmFilesTest, WavFinishedByTheEndOfTheProgram) {
    platform::Machine& m = boot();
    platform::WavSink wav(path("run.wav"));
    m.outputs().add(&wav);
    run([] {
        delay_ms(100);
        return 0;
    });
    m.outputs().remove(&wav);
    const std::vector<uint8_t> f = read_file("run.wav");
    ASSERT_GE(f.size(), 44u);
    EXPECT_EQ(get32(f, 40), 2 * m.fm().samples_rendered());
    EXPECT_EQ(f.size(), 44 + 2 * m.fm().samples_rendered());
}

TEST_F(FmFilesTest, WavReportsAnUnwritablePath) {
    platform::WavSink wav(path("no/such/folder/a.wav"));
    EXPECT_FALSE(wav.ok());
    EXPECT_NE(wav.error().find("no/such/folder/a.wav"), std::string::npos);
    // An empty write on a failed sink must be harmless, and finish() then reports failure.
    wav.write(nullptr, 0);
    EXPECT_FALSE(wav.finish());
}

// ---- Capture and round trip ----------------------------------------------------------

// Writes at multiples of 50 ms, which are whole 44,100 Hz samples (2,205) and whole
// oscillator periods (715,909), so the capture keeps every write's chip sample.
constexpr OscTicks k50ms = 715'909;

// Runs as the program under test, writing each register through port 0x388 (index) then 0x389
// (data): 12 set-up writes, a key-on at 50 ms, a pitch and BD write at 100 ms, a key-off at 250
// ms, then silence until 400 ms.
int play_sequence() {
    platform::Machine& m = platform::machine();
    auto write = [](uint8_t reg, uint8_t value) {
        outportb(0x388, reg);
        outportb(0x389, value);
    };
    // Register 01 = 0x20 comes first so that the later E3 waveform write is taken.
    const std::vector<std::pair<uint8_t, uint8_t>> setup = {
        {0x01, 0x20}, {0x20, 0x21}, {0x23, 0x21}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF4},
        {0x63, 0xF2}, {0x80, 0x24}, {0x83, 0x26}, {0xC0, 0x0A}, {0xE3, 0x01}, {0xA0, 0x41}};
    for (auto [r, v] : setup) write(r, v);
    m.advance_to(k50ms);
    write(0xB0, 0x32);  // key on
    m.advance_to(2 * k50ms);
    write(0xA0, 0x98);  // new pitch
    write(0xBD, 0xC0);
    m.advance_to(5 * k50ms);
    write(0xB0, 0x12);  // key off
    m.advance_to(8 * k50ms);
    return 0;
}

TEST_F(FmFilesTest, CaptureMatchesTheDirectSound) {
    platform::MachineConfig cfg = default_config();
    cfg.profile.port_access = 0;  // each write lands at its chosen time
    platform::Machine& m = boot(cfg);
    // The WAV sink records what the chip played while the capture records the writes; both are
    // attached before the program starts.
    platform::WavSink wav(path("direct.wav"));
    m.outputs().add(&wav);
    {
        platform::VgmCapture vgm(path("song.vgm"));
        ASSERT_TRUE(vgm.ok());
        m.outputs().add(&vgm);
        EXPECT_EQ(run(&play_sequence), 0);
        // 16 = 12 set-up writes + key-on + pitch and BD + key-off.
        EXPECT_EQ(vgm.writes(), 16u);
        // Removed from the outputs before the block ends and destroys the capture, and only then
        // is the file read.
        m.outputs().remove(&vgm);
    }
    m.outputs().remove(&wav);

    const std::vector<uint8_t> f = read_file("song.vgm");
    ASSERT_GE(f.size(), 0x81u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "Vgm ");
    // The end-of-file offset counts from offset 4.
    EXPECT_EQ(get32(f, 0x04), f.size() - 4);
    // Version 1.51, the first whose header has the YM3812 clock field read by the parser.
    EXPECT_EQ(get32(f, 0x08), 0x151u);
    // 8 × 2,205 = 17,640 positions at 44,100 Hz.
    EXPECT_EQ(get32(f, 0x18), 8u * 2205) << "total samples: 400 ms";
    // The data offset is relative to 0x34: 0x34 + 0x4C = 0x80, where the first 0x5A write command
    // sits.
    EXPECT_EQ(get32(f, 0x34), 0x4Cu);
    EXPECT_EQ(get32(f, 0x50), 3'579'545u);
    EXPECT_EQ(f[0x80], 0x5A);
    EXPECT_EQ(f.back(), 0x66);

    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(f, song, error)) << error;
    ASSERT_EQ(song.writes.size(), 16u);
    // Write 12 is the key-on at 50 ms and write 15 the key-off at 250 ms: 5 × 2,205 = 11,025.
    EXPECT_EQ(song.writes[12].position, 2205u);
    EXPECT_EQ(song.writes[15].position, 5u * 2205);
    std::vector<int16_t> replayed;
    platform::render_vgm(
        song, [&](const int16_t* s, size_t n) { replayed.insert(replayed.end(), s, s + n); });
    const std::vector<int16_t> direct = wav_samples(read_file("direct.wav"));
    ASSERT_EQ(replayed.size(), direct.size());
    EXPECT_EQ(replayed, direct);
    // At least one sample is non-zero, so the equality above is not a comparison of two silences.
    EXPECT_NE(std::count(direct.begin(), direct.end(), int16_t(0)), ptrdiff_t(direct.size()));
}

TEST_F(FmFilesTest, CaptureKeepsEachWriteInItsChipSample) {
    // Writes at odd times over most of an hour: a player maps each one back to the chip
    // sample the program's chip took it in, or to the next when that sample has no
    // 44,100 Hz position; the waits never drift.
    boot();
    std::vector<platform::FmWrite> writes;
    // Each write sits near a whole second, pulled off it by -7i plus a jitter of (i² mod 331)
    // ticks; for i = 1 that is one second minus 6 ticks.
    for (int i = 1; i <= 3500; i++)
        writes.push_back({platform::osc_from_seconds(i) - 7 * i + (i * i) % 331, 0xA0, uint8_t(i)});
    {
        platform::VgmCapture vgm(path("long.vgm"));
        // The writes go straight to the capture with no program running; finish() gets the end
        // time.
        for (const platform::FmWrite& w : writes) vgm.on_fm_write(w);
        EXPECT_TRUE(vgm.finish(platform::osc_from_seconds(3500.5)));
    }
    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(read_file("long.vgm"), song, error)) << error;
    ASSERT_EQ(song.writes.size(), writes.size());
    // Maps a 44,100 Hz position to the first chip sample at or after it, rounding up: 2,205 ×
    // 3,579,545 / 3,175,200 = 2,485.8, giving 2,486.
    auto chip_sample = [](uint64_t p) { return (p * 3'579'545 + 3'175'199) / 3'175'200; };
    size_t late = 0;
    for (size_t i = 0; i < writes.size(); i++) {
        // One chip sample is 288 oscillator ticks, and a write belongs to the chip sample its time
        // rounds up to.
        const uint64_t own = uint64_t((writes[i].time + 287) / 288);
        const bool placeable = platform::vgm_chip_sample_placeable(own);
        ASSERT_EQ(chip_sample(song.writes[i].position), placeable ? own : own + 1) << i;
        late += !placeable;
    }
    // Only 44,100 of every 49,716 chip samples own a position, so about 5,616 / 49,716, some 11%,
    // of the writes move one chip sample later.
    EXPECT_NEAR(double(late) / double(writes.size()), 5616.0 / 49716, 0.02);
    const uint64_t end = uint64_t((platform::osc_from_seconds(3500.5) + 287) / 288);
    // The song length lands on the end's chip sample or the one after.
    EXPECT_GE(chip_sample(song.length), end);
    EXPECT_LE(chip_sample(song.length), end + 1);
}

TEST(VgmPositions, ChipSamplesWithAndWithoutAPosition) {
    // Chip sample 1 (20.1-40.2 us) falls between positions 0 (0 us) and 1 (22.7 us, chip
    // sample 2); every 44,100 Hz position starts a chip sample of its own.
    EXPECT_TRUE(platform::vgm_chip_sample_placeable(0));
    EXPECT_FALSE(platform::vgm_chip_sample_placeable(1));
    // Chip samples 1 and 2 share position 1: the one without a position goes to the next that has
    // one.
    EXPECT_EQ(platform::vgm_position_of_chip_sample(1), 1u);
    EXPECT_EQ(platform::vgm_position_of_chip_sample(2), 1u);
    EXPECT_EQ(platform::vgm_position_of_chip_sample(2486), 2205u);  // 50 ms
    size_t placeable = 0;
    // Over one second of chip samples exactly 44,100 are placeable, one for each position.
    for (uint64_t k = 0; k < 49716; k++) placeable += platform::vgm_chip_sample_placeable(k);
    EXPECT_EQ(placeable, 44100u);
    // A capture that starts inside a chip sample counts from the first whole one.
    EXPECT_EQ(platform::vgm_write_position(1000 * 288 + 5, 100 * 288 + 5),
              platform::vgm_position_of_chip_sample(900));
}

// ---- Reading VGM files ---------------------------------------------------------------

std::vector<uint8_t> vgm(std::vector<uint8_t> commands, uint64_t total = 0) {
    // Wraps commands in a full file header; `total` goes into the total-samples field.
    return platform::vgm_file(commands, total);
}

TEST(VgmReader, WaitsAndOtherChipsCommands) {
    // Waits add up as 735 + 882 + 4 + 16 + 5 = 1,642 before the third write, and the final 0x7F
    // makes the length 1,658; the other chips' commands are skipped by their lengths.
    const std::vector<uint8_t> f = vgm({
        0x5A, 0x20, 0x01,                                      // write at 0
        0x62,                                                  // 735
        0x5A, 0xB0, 0x20,                                      // write at 735
        0x63, 0x73, 0x61, 0x10, 0x00,                          // 882 + 4 + 16
        0x50, 0x11,                                            // another chip: PSG
        0x52, 0x28, 0x00,                                      // FM of another chip
        0x67, 0x66, 0x00, 3,    0,    0,    0, 1, 2, 3,        // data block
        0xA0, 0x07, 0x38,                                      // AY
        0xAA, 0x20, 0x01,                                      // a second YM3812: ignored
        0xC0, 0,    0,    0,    0xE0, 0,    0, 0, 0,           //
        0x90, 0,    0,    0,    0,    0x94, 0,                 // stream control
        0x68, 0x66, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0,  // PCM RAM write
        0x85,                                                  // YM2612 DAC write, then wait 5
        0x5A, 0xA0, 0x41,                                      // write at 1642
        0x7F,                                                  // 16
        0x66,                                                  //
        0x5A, 0x00, 0x00,                                      // after the end: not read
    });
    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(f, song, error)) << error;
    ASSERT_EQ(song.writes.size(), 3u);
    const uint64_t at[3] = {0, 735, 1642};
    const uint8_t regs[3] = {0x20, 0xB0, 0xA0};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(song.writes[i].position, at[i]) << i;
        EXPECT_EQ(song.writes[i].reg, regs[i]) << i;
    }
    EXPECT_EQ(song.length, 1658u);
    EXPECT_EQ(song.clock_hz, 3'579'545u);
    // The chip rate is the clock over 72: 3,579,545 / 72 = 49,715.9, reported as 49,716.
    EXPECT_EQ(platform::vgm_chip_rate_hz(song), 49716u);
    EXPECT_EQ(platform::vgm_chip_samples(song), (1658ull * 3579545 + 3175199) / 3175200);
}

TEST(VgmReader, MalformedFilesGiveAClearError) {
    // Patches a little-endian 32-bit value into a copy of the file.
    auto with = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + size_t(i)] = uint8_t(v >> (8 * i));
        return f;
    };
    const std::vector<uint8_t> good = vgm({0x5A, 0x20, 0x01, 0x66});
    // 2,500 waits of 65,535 positions make 163,837,500, about 3,715 s at 44,100 Hz, just past the
    // one-hour limit.
    std::vector<uint8_t> long_song;
    for (int i = 0; i < 2500; i++) long_song.insert(long_song.end(), {0x61, 0xFF, 0xFF});
    long_song.push_back(0x66);
    // Version 1.10 with a zero data offset.
    std::vector<uint8_t> old = with(good, 0x08, 0x110);  // before 1.51: no YM3812 field
    old = with(old, 0x34, 0);
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    };
    // "data offset wraps" makes 0x34 + offset overflow 32 bits; "eof before data" puts the end at
    // 0x14, before the data at 0x80.
    const Row rows[] = {
        {"empty", {}, "too short"},
        {"gzip", {0x1F, 0x8B, 8, 0}, "compressed"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 0x30), "too short"},
        {"wrong ident", with(good, 0, 0x20202020), "not a VGM"},
        {"no data", std::vector<uint8_t>(good.begin(), good.begin() + 0x80), "outside the file"},
        {"data offset far out", with(good, 0x34, 0x7FFFFFF0), "outside the file"},
        {"data offset wraps", with(good, 0x34, 0xFFFFFFF0), "outside the file"},
        {"eof before data", with(good, 0x04, 0x10), "end-of-file offset"},
        {"no YM3812 clock", with(good, 0x50, 0), "no YM3812"},
        {"old version", old, "no YM3812"},
        {"silly clock", with(good, 0x50, 100), "not plausible"},
        {"unknown command", vgm({0x5A, 0x20, 0x01, 0x20, 0x66}), "unknown command 0x20"},
        {"cut write", vgm({0x5A, 0x20}), "runs past the end"},
        {"cut wait", vgm({0x61, 0x10}), "runs past the end"},
        {"no end", vgm({0x5A, 0x20, 0x01}), "without an end-of-data"},
        {"huge data block", vgm({0x67, 0x66, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x66}),
         "runs past the end"},
        {"bad data block", vgm({0x67, 0x00, 0, 0, 0, 0, 0, 0x66}), "malformed data block"},
        {"over an hour", vgm(long_song), "longer than one hour"},
    };
    // Each file must be refused with an error that contains the row's message.
    for (const Row& r : rows) {
        platform::VgmSong song;
        std::string error;
        EXPECT_FALSE(platform::parse_vgm(r.file, song, error)) << r.name;
        EXPECT_NE(error.find(r.message), std::string::npos) << r.name << ": " << error;
    }
}

TEST(VgmReader, DualChipBitAndOtherClocks) {
    // Bit 30 marks a second chip; a 3.6 MHz clock plays at its own rate.
    std::vector<uint8_t> f = vgm({0x5A, 0x20, 0x01, 0x61, 0x44, 0xAC, 0x66});
    // Byte 0x53 is the top byte of the clock at 0x50, so 0x40 sets bit 30; the parsed clock must
    // come back without it.
    f[0x53] |= 0x40;
    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(f, song, error)) << error;
    EXPECT_EQ(song.clock_hz, 3'579'545u);
    // 0x61 0xAC44 waits 44,100 positions, one second.
    f = vgm({0x61, 0x44, 0xAC, 0x66});  // one second
    // 3,600,000 / 72 = 50,000 chip samples a second, so one second is 50,000 of them.
    for (int i = 0; i < 4; i++) f[0x50 + size_t(i)] = uint8_t(3'600'000 >> (8 * i));
    ASSERT_TRUE(platform::parse_vgm(f, song, error)) << error;
    EXPECT_EQ(platform::vgm_chip_rate_hz(song), 50000u);
    EXPECT_EQ(platform::vgm_chip_samples(song), 50000u);
}

}  // namespace
