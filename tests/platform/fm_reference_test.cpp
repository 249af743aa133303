// The FM chip against a die-level model of the chip: each case is a short register
// sequence (a VGM file) with the model's output (a gzip-compressed WAV file of its DAC
// words) in tests/data/fm-reference (one behaviour per case) and
// tests/data/fm-reference-2 (the timing of each operator slot). The chip, played through
// the VGM player, must give every sample exactly. A failure names the first differing
// sample and the signal-to-noise ratio of the whole render, so a near miss is told from a
// broken case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vgm_player.h"

namespace {

// Every case path is built on this root, so the data is found from the source tree whatever
// directory the test runs in.
const std::string kData = std::string(VESKA_SOURCE_DIR) + "/tests/data/";

// Reads the whole file as raw bytes. A missing or unreadable file yields an empty vector, so it is
// parse_vgm that rejects it and reports the error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Decompresses the whole file in 64 KiB chunks. It returns an empty vector if the file cannot be
// opened. A negative gzread result also ends the loop and keeps what was read so far.
std::vector<uint8_t> read_gzip(const std::string& path) {
    std::vector<uint8_t> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

// The 16-bit mono samples of a WAV file's data chunk (empty if there is none).
std::vector<int16_t> wav_samples(const std::vector<uint8_t>& f) {
    std::vector<int16_t> s;
    // Chunks start at offset 12, after the 12-byte RIFF header. Each chunk is a 4-byte id followed
    // by a little-endian 32-bit length, read below.
    for (size_t at = 12; at + 8 <= f.size();) {
        const uint32_t len = uint32_t(f[at + 4]) | uint32_t(f[at + 5]) << 8 |
                             uint32_t(f[at + 6]) << 16 | uint32_t(f[at + 7]) << 24;
        if (std::memcmp(&f[at], "data", 4) == 0) {
            // The loop is bounded by both the chunk length and the file end. A truncated file
            // gives only the whole samples present, and an odd last byte is dropped.
            for (size_t i = at + 8; i + 1 < f.size() && i + 1 < at + 8 + len; i += 2)
                s.push_back(int16_t(f[i] | f[i + 1] << 8));
            break;
        }
        // Chunks are padded to an even size. For example, a chunk of length 5 at offset 12 moves
        // the scan to 12 + 8 + 5 + 1 = 26.
        at += 8 + len + (len & 1);
    }
    return s;
}

// Gives the ratio of reference energy to error energy in decibels, over the samples both vectors
// share. For example, a signal sum of 1e6 and an error sum of 1e2 give 40 dB. An exact match gives
// infinity, and the 1e-9 keeps an all-zero reference finite.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size() && i < got.size(); i++) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return err == 0 ? INFINITY : 10 * std::log10((sig + 1e-9) / err);
}

// A case: its directory under tests/data and its name.
struct Case {
    const char* set;
    const char* name;
};

class FmReference : public testing::TestWithParam<Case> {};

// Loads the model's samples, parses and renders the VGM, then compares the two: first the length,
// then every sample.
TEST_P(FmReference, EverySampleAsTheModel) {
    const std::string path = kData + GetParam().set + "/" + GetParam().name;
    const std::vector<int16_t> ref = wav_samples(read_gzip(path + ".wav.gz"));
    // An empty result also covers a missing or unreadable .wav.gz, since read_gzip returns nothing
    // in that case.
    ASSERT_FALSE(ref.empty()) << path << ".wav.gz: no samples";
    platform::VgmSong song;
    std::string error;
    ASSERT_TRUE(platform::parse_vgm(read_file(path + ".vgm"), song, error)) << error;
    std::vector<int16_t> got;
    // The player hands over blocks of samples, which are appended in order so that got lines up
    // index for index with ref.
    platform::render_vgm(song,
                         [&](const int16_t* s, size_t n) { got.insert(got.end(), s, s + n); });

    // The length is asserted first so that got[first] below is always in range.
    ASSERT_EQ(got.size(), ref.size()) << "length";
    // first counts the matching prefix. It reaches ref.size() only when every sample agrees.
    size_t first = 0;
    while (first < ref.size() && got[first] == ref[first]) first++;
    // gtest builds the streamed message only when the check fails, so ref[first] and got[first]
    // are read only while first is a valid index.
    EXPECT_EQ(first, ref.size()) << "first differing sample " << first << ": model " << ref[first]
                                 << ", chip " << got[first] << "; SNR " << snr_db(ref, got)
                                 << " dB over " << ref.size() << " samples";
}

// Pairs one data directory with each case name in the list.
std::vector<Case> cases(const char* set, std::initializer_list<const char*> names) {
    std::vector<Case> v;
    for (const char* n : names) v.push_back({set, n});
    return v;
}

// The case name becomes the gtest parameter name. Names must therefore be unique within a suite
// and use only letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<Case>& i) {
    return i.param.name;
}

// Behaviour cases live in fm-reference. Each one runs as
// Behaviours/FmReference.EverySampleAsTheModel/ followed by its name.
INSTANTIATE_TEST_SUITE_P(Behaviours, FmReference,
                         testing::ValuesIn(cases("fm-reference", {"env_ar15_rr15",
                                                                  "env_ar14_rr14",
                                                                  "env_ar12_rr10",
                                                                  "env_ar8_rr6",
                                                                  "env_ar0_rate_change",
                                                                  "env_decay_dr15_sl5",
                                                                  "env_decay_dr9_sl8",
                                                                  "env_sl15",
                                                                  "env_percussive_egt0",
                                                                  "env_retrigger",
                                                                  "wave_carrier_wse1",
                                                                  "wave_modulator_wse1",
                                                                  "wave_wse0",
                                                                  "feedback_0to7",
                                                                  "connection_fm",
                                                                  "connection_additive",
                                                                  "mult_sweep",
                                                                  "block_fnum_extremes",
                                                                  "tl_fnum_midnote",
                                                                  "ksr",
                                                                  "ksl",
                                                                  "note_select",
                                                                  "tremolo",
                                                                  "vibrato",
                                                                  "rhythm_bd",
                                                                  "rhythm_sd",
                                                                  "rhythm_tom",
                                                                  "rhythm_hh",
                                                                  "rhythm_cy",
                                                                  "csm_timer1"})),
                         case_name);

// Slot-timing cases live in fm-reference-2 and run the same test under the Slots prefix.
INSTANTIATE_TEST_SUITE_P(
    Slots, FmReference,
    testing::ValuesIn(cases("fm-reference-2",
                            {"pickup_keyon_ch0_8", "pickup_fnum_block_ch0_8",
                             "pickup_ksl_fnum_ch0_8", "pickup_opreg_ch0_8", "lfo_tremolo_18slots",
                             "lfo_vibrato_18slots", "nine_voice_chords", "rhythm_ch6_8_writes",
                             "control_mix_clip_9ops", "control_env_ch0", "control_lfo_ch0"})),
    case_name);

}  // namespace
