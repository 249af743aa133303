/*
 * Checks the FLI writer and host-side reader against each other through a built archive, then
 * tests each bounded decoding step on its own: byte-run rows, delta lines, colour packets and the
 * chunk walk. Frames start filled with 0xEE so any byte a decoder leaves alone still reads 0xEE.
 * Two plain reference decoders, which check every packet before using it, give the expected pixels
 * and written counts for randomly generated and cut packet streams. In address-sanitizer builds a
 * death test shows that a frame buffer smaller than its stated size is still caught.
 */
#include "anim/fli_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "anim/fli_decode.h"
#include "tests/anim/fli_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writer and reader agree: every frame and its palette come back, the ring frame returns
// to frame 1, and between them the animations use every chunk type.
TEST(FliFormat, RoundTripThroughTheArchive) {
    const auto animations = testsupport::test_animations();
    std::vector<Bytes> flis;
    for (const auto& a : animations) flis.push_back(anim::encode_fli(a.animation, a.options));
    const anim::Archive archive = anim::build_archive(flis);
    ASSERT_EQ(archive.ind.size(), 32u);
    const auto offsets = anim::read_index(archive.ind);

    std::set<uint16_t> types;
    for (size_t i = 0; i < animations.size(); i++) {
        SCOPED_TRACE(animations[i].name);
        const auto& frames = animations[i].animation.frames;
        anim::DecodedFli d;
        std::string error;
        ASSERT_TRUE(anim::decode_fli(archive.dat, offsets[i], d, error)) << error;
        EXPECT_EQ(d.frames, frames.size());
        EXPECT_EQ(d.size, flis[i].size());
        EXPECT_EQ(d.width, 320);
        EXPECT_EQ(d.height, 200);
        // One picture more than there are frames: the ring frame, decoded after the last frame,
        // must bring back frame 1's pixels and palette.
        ASSERT_EQ(d.pictures.size(), frames.size() + 1);
        for (size_t f = 0; f <= frames.size(); f++) {
            const auto& want = frames[f == frames.size() ? 0 : f];
            EXPECT_EQ(d.pictures[f].pixels, want.pixels) << "frame " << f + 1;
            EXPECT_EQ(d.pictures[f].palette, want.palette) << "frame " << f + 1;
            for (uint16_t t : d.frame_info[f].chunk_types) types.insert(t);
            // 64,006 is a whole 64,000-byte picture plus the 6-byte chunk header, so even a full
            // copy chunk still fits the read buffer.
            for (uint32_t size : d.frame_info[f].chunk_sizes)
                EXPECT_LE(size, 64006u)
                    << "frame " << f + 1 << ": no chunk outgrows the read buffer";
        }
    }
    // Between them the test animations must produce palette (11), delta (12), black (13), byte-run
    // (15) and copy (16) chunks, so every decoding path is exercised.
    EXPECT_EQ(types, (std::set<uint16_t>{11, 12, 13, 15, 16}));
}

TEST(FliFormat, UnchangedFramesHaveNoChunksAndSmallChangesAreDeltas) {
    anim::FliAnimation a;
    std::vector<uint8_t> px(64000, 5);
    a.frames.push_back({px, testsupport::ramp_palette(0)});
    // Frame 2 repeats frame 1 exactly, and frame 3 differs from it in one pixel only.
    a.frames.push_back(a.frames[0]);
    px[100 * 320 + 7] = 9;
    a.frames.push_back({px, testsupport::ramp_palette(0)});
    const Bytes fli = anim::encode_fli(a);
    anim::DecodedFli d;
    std::string error;
    ASSERT_TRUE(anim::decode_fli(fli, 0, d, error)) << error;
    // Frame 1 needs a palette and a full byte-run picture, the unchanged frame 2 needs no chunks,
    // and frame 3's single changed pixel needs only a small delta.
    EXPECT_EQ(d.frame_info[0].chunk_types, (std::vector<uint16_t>{11, 15}));
    EXPECT_TRUE(d.frame_info[1].chunk_types.empty());
    EXPECT_EQ(d.frame_info[2].chunk_types, (std::vector<uint16_t>{12}));
    // The ring frame goes from frame 3 back to frame 1, which again differs by one pixel, so it is
    // also a delta.
    EXPECT_EQ(d.frame_info[3].chunk_types, (std::vector<uint16_t>{12}));  // the ring frame
    EXPECT_LT(d.frame_info[2].size, 40u);
}

TEST(FliFormat, DecodeReportsATruncatedArchive) {
    const auto a = testsupport::test_animations()[0];
    Bytes fli = anim::encode_fli(a.animation);
    fli.resize(fli.size() / 2);
    anim::DecodedFli d;
    std::string error;
    EXPECT_FALSE(anim::decode_fli(fli, 0, d, error));
    EXPECT_NE(error.find("past the end"), std::string::npos) << error;
    EXPECT_FALSE(d.pictures.empty()) << "the frames before the cut are kept";
    // An offset 10 bytes before the end leaves too little for an animation header, so decoding
    // fails there as well.
    EXPECT_FALSE(anim::decode_fli(fli, uint32_t(fli.size() - 10), d, error));
}

// ---- The bounded decoding steps ----------------------------------------------------------

TEST(FliDecode, ByteRunPackets) {
    struct Row {
        const char* name;
        Bytes src;
        int lines;
        std::vector<std::pair<int, uint8_t>> expect;  // (offset, value)
    };
    // In byte-run packets a positive size repeats one value byte and a negative size copies that
    // many literal bytes; each row starts at row × 320. For example, {2, 3,7, 0xFE,1,2} holds two
    // packets: 7 is written three times at 0..2, then -2 copies 1 and 2 to offsets 3 and 4, and
    // offset 5 keeps 0xEE.
    const Row rows[] = {
        {"repeat and literal",
         {2, 3, 7, 0xFE, 1, 2},
         1,
         {{0, 7}, {2, 7}, {3, 1}, {4, 2}, {5, 0xEE}}},
        {"size 0 eats its value byte", {2, 0, 9, 1, 4}, 1, {{0, 4}, {1, 0xEE}}},
        {"0x80 copies 128 bytes",
         [] {
             Bytes s{1, 0x80};
             for (int i = 0; i < 128; i++) s.push_back(uint8_t(i));
             return s;
         }(),
         1,
         {{0, 0}, {127, 127}, {128, 0xEE}}},
        {"packet count 0 keeps the row", {0, 1, 2, 5}, 2, {{0, 0xEE}, {320, 5}, {321, 5}}},
        {"a row runs on into the next row",
         {3, 127, 3, 127, 3, 127, 3, 0},
         2,
         {{319, 3}, {380, 3}, {381, 0xEE}}},
        {"cut source: the incomplete packet writes nothing",
         {2, 2, 6, 0xFD, 1},
         1,
         {{1, 6}, {2, 0xEE}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two 320-byte rows, enough for the cases that spill past row 0 or decode two lines.
        Bytes frame(640, 0xEE);
        anim::unbrun(row.src.data(), row.src.size(), frame.data(), frame.size(), row.lines);
        for (auto [at, v] : row.expect) EXPECT_EQ(frame[at], v) << "offset " << at;
    }
}

TEST(FliDecode, DeltaPackets) {
    struct Row {
        const char* name;
        Bytes src;
        std::vector<std::pair<int, uint8_t>> expect;
    };
    // Delta data starts with a 16-bit first line and a 16-bit line count, then each line gives a
    // packet count and, for every packet, a skip byte and a size byte; a positive size copies
    // literal bytes and a negative one repeats one byte. In the first row, skip 5 and copy 1,2 to
    // offsets 5 and 6, then skip 3 to offset 10 and repeat 8 twice.
    const Row rows[] = {
        {"skip, literal, run",
         {0, 0, 1, 0, 2, 5, 2, 1, 2, 3, 0xFE, 8},
         {{4, 0xEE}, {5, 1}, {6, 2}, {7, 0xEE}, {10, 8}, {11, 8}, {12, 0xEE}}},
        {"size 0 copies nothing", {0, 0, 1, 0, 2, 3, 0, 0, 0xFF, 9}, {{3, 9}, {4, 0xEE}}},
        {"0x80 repeats 128 times", {0, 0, 1, 0, 1, 0, 0x80, 6}, {{0, 6}, {127, 6}, {128, 0xEE}}},
        {"first line 199, one line",
         {199, 0, 1, 0, 1, 0, 1, 4},
         {{63680, 4}, {63679, 0xEE}, {0, 0xEE}}},
        {"lines 0 change nothing", {0, 0, 0, 0, 1, 0, 1, 4}, {{0, 0xEE}}},
        {"empty line, then the next row", {0, 0, 2, 0, 0, 1, 3, 1, 7}, {{0, 0xEE}, {323, 7}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes frame(64000, 0xEE);
        anim::unlccomp(row.src.data(), row.src.size(), frame.data(), frame.size());
        for (auto [at, v] : row.expect) EXPECT_EQ(frame[at], v) << "offset " << at;
    }
}

// Run data that would write past the frame is cut at its end; nothing lands outside.
TEST(FliDecode, RunDataPastTheFrameIsCut) {
    // Guard bands filled with 0xA5 on both sides of the 64,000-byte frame show any write outside
    // it.
    constexpr int kGuard = 1024;
    Bytes buffer(64000 + 2 * kGuard, 0xA5);
    uint8_t* frame = buffer.data() + kGuard;
    auto intact = [&] {
        for (int i = 0; i < kGuard; i++)
            if (buffer[i] != 0xA5 || buffer[buffer.size() - 1 - i] != 0xA5) return false;
        return true;
    };
    // Byte run: the last row writes 255 packets of 127 bytes.
    Bytes brun;
    for (int y = 0; y < 199; y++) brun.push_back(0);
    brun.push_back(255);
    // 255 × 127 = 32,385 bytes are asked of the last row, which starts at 63,680; only the 320
    // bytes up to 63,999 may land.
    for (int k = 0; k < 255; k++) brun.insert(brun.end(), {127, 3});
    anim::unbrun(brun.data(), brun.size(), frame, 64000, 200);
    EXPECT_EQ(frame[63999], 3);
    EXPECT_TRUE(intact());

    // Delta: line 65,535 lies far past the end; a run from column 318 of the last row
    // keeps its two pixels inside.
    const Bytes far{0xFF, 0xFF, 1, 0, 1, 0, 0xFE, 1};
    anim::unlccomp(far.data(), far.size(), frame, 64000);
    const Bytes edge{199, 0, 1, 0, 2, 255, 0, 63, 0x81, 9};  // skips 255 + 63, 127 repeats
    anim::unlccomp(edge.data(), edge.size(), frame, 64000);
    EXPECT_EQ(frame[63680 + 318], 9);
    EXPECT_EQ(frame[63999], 9);
    EXPECT_TRUE(intact());
}

// The decoders against the plainest reading of the packets, every packet checked on its
// own: long rows of random packets (where most run unchecked), cut at many lengths, into
// whole and partial frames, from rows near the end. Same pixels, same count written.
size_t plain_unbrun(const Bytes& src, Bytes& dst, int lines) {
    // Reference byte-run reader: each packet's whole source is checked before any of it is used,
    // so a cut packet writes nothing, and bytes past dst are neither written nor counted.
    size_t p = 0, written = 0;
    for (int row = 0; row < lines; row++) {
        size_t pos = size_t(row) * 320;
        if (p >= src.size()) return written;
        const unsigned packets = src[p++];
        for (unsigned k = 0; k < packets; k++) {
            if (p >= src.size()) return written;
            const int s = int8_t(src[p++]);
            const size_t n = size_t(s >= 0 ? s : -s);
            // A repeat needs only its one value byte; a literal run needs all n of its bytes.
            if (s >= 0 ? p + 1 > src.size() : p + n > src.size()) return written;
            for (size_t i = 0; i < n; i++, pos++) {
                if (pos >= dst.size()) continue;
                dst[pos] = s >= 0 ? src[p] : src[p + i];
                written++;
            }
            p += s >= 0 ? 1 : n;
        }
    }
    return written;
}

size_t plain_unlccomp(const Bytes& src, Bytes& dst) {
    if (src.size() < 4) return 0;
    size_t p = 4, written = 0;
    const size_t lines = anim::le16(src.data() + 2);
    for (size_t row = 0; row < lines; row++) {
        // Every line restarts at its own row, first line plus row index, times 320, whatever the
        // previous line's packets reached.
        size_t pos = (anim::le16(src.data()) + row) * 320;
        // A line starting past dst ends the decoding, so a huge first line writes nothing.
        if (pos >= dst.size()) return written;
        if (p >= src.size()) return written;
        const unsigned packets = src[p++];
        for (unsigned k = 0; k < packets; k++) {
            if (p + 2 > src.size()) return written;
            // The skip is added before the size is read, so a skip alone moves the position even
            // when the packet's data turns out to be cut.
            pos += src[p];
            const int s = int8_t(src[p + 1]);
            p += 2;
            const size_t n = size_t(s >= 0 ? s : -s);
            // A literal needs n bytes after its two-byte header, a repeat needs one.
            if (s >= 0 ? p + n > src.size() : p + 1 > src.size()) return written;
            for (size_t i = 0; i < n; i++, pos++) {
                if (pos >= dst.size()) continue;
                dst[pos] = s >= 0 ? src[p + i] : src[p];
                written++;
            }
            p += s >= 0 ? n : 1;
        }
    }
    return written;
}

TEST(FliDecode, RandomPacketsDecodeAsOneByOne) {
    std::mt19937 rng(22);
    auto byte = [&] { return uint8_t(rng()); };
    // Every fifth trial, all packets are of one of the largest kinds (size 0x7F or 0x80).
    uint8_t only_size = 0;
    // With only_size set, every packet takes that size; otherwise about one packet in three takes
    // one of the two largest sizes.
    auto largest_next = [&] { return only_size != 0 || rng() % 3 == 0; };
    auto largest_size = [&] { return only_size ? only_size : uint8_t(0x7F + rng() % 2); };
    // Rows of up to 255 packets, a third of them the largest there are (127 repeats, 128
    // literal bytes): runs of many rows write past the frame.
    auto rows = [&](Bytes& s, int count) {
        for (int r = 0; r < count; r++) {
            const unsigned packets = rng() % 4 == 0 ? 255 : rng() % 40;
            s.push_back(uint8_t(packets));
            for (unsigned k = 0; k < packets; k++) {
                const uint8_t size = largest_next() ? largest_size() : byte();
                s.push_back(size);
                const size_t literal = size >= 0x80 ? 256 - size : 0;
                // Byte-run sizes 0x80 and above carry 256 - size literal bytes (0x80 gives 128);
                // smaller sizes carry one value byte.
                for (size_t i = 0; i < std::max<size_t>(literal, 1); i++) s.push_back(byte());
            }
        }
    };
    auto delta_rows = [&](Bytes& s, int count) {
        for (int r = 0; r < count; r++) {
            const unsigned packets = rng() % 4 == 0 ? 255 : rng() % 40;
            s.push_back(uint8_t(packets));
            for (unsigned k = 0; k < packets; k++) {
                // The largest packets (skip 255, 127 literal bytes, 128 repeats) a third
                // of the time.
                const bool largest = largest_next();
                const uint8_t size = largest ? largest_size() : byte();
                s.insert(s.end(), {largest ? uint8_t(255) : uint8_t(rng() % 4), size});
                // Delta sizes below 0x80 carry that many literal bytes (0 carries none); larger
                // sizes carry one repeat byte.
                const size_t literal = size < 0x80 ? size : 1;
                for (size_t i = 0; i < literal; i++) s.push_back(byte());
            }
        }
    };
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        // Trials 4, 24, 44 use only 0x7F packets; trials 9, 19, 29 and so on use only 0x80
        // packets; the rest mix sizes.
        only_size = trial % 5 != 4 ? 0 : trial % 10 == 4 ? 0x7F : 0x80;
        // Every third trial decodes into a whole frame; the others use a frame cut at a random row
        // and column, so runs end mid-row.
        const size_t frame_bytes = trial % 3 == 0 ? 64000 : 320 * (1 + rng() % 200) + rng() % 320;
        Bytes brun;
        rows(brun, 1 + int(rng() % 200));
        Bytes delta{uint8_t(trial % 2 ? rng() % 200 : 0), 0, 0, 0};
        delta_rows(delta, 1 + int(rng() % 60));
        // The line count is set after the rows are generated, so it can ask for fewer lines than
        // the data holds or for more than the data supplies.
        delta[2] = uint8_t(rng() % 70);
        for (int cut = 0; cut < 6; cut++) {
            // Cut 0 keeps the whole stream; the other cuts take a random length from 0 up to the
            // full size.
            const size_t b = cut == 0 ? brun.size() : rng() % (brun.size() + 1);
            const size_t d = cut == 0 ? delta.size() : rng() % (delta.size() + 1);
            const Bytes brun_cut(brun.begin(), brun.begin() + b);
            const Bytes delta_cut(delta.begin(), delta.begin() + d);
            const int lines = trial % 4 == 1 ? int(rng() % 200) : 200;

            // Both buffers start equal; the delta is then decoded on top of the byte-run result in
            // each, so both steps are compared on the same picture.
            Bytes want(frame_bytes, 0xEE), got(frame_bytes, 0xEE);
            const size_t want_n = plain_unbrun(brun_cut, want, lines);
            EXPECT_EQ(anim::unbrun(brun_cut.data(), b, got.data(), frame_bytes, lines), want_n);
            EXPECT_TRUE(got == want) << "byte run, " << b << " of " << brun.size() << " bytes";

            const size_t want_d = plain_unlccomp(delta_cut, want);
            EXPECT_EQ(anim::unlccomp(delta_cut.data(), d, got.data(), frame_bytes), want_d);
            EXPECT_TRUE(got == want) << "delta, " << d << " of " << delta.size() << " bytes";
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature.
#define FLI_TEST_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLI_TEST_ADDRESS_CHECKS 1
#endif
#endif
#ifdef FLI_TEST_ADDRESS_CHECKS
// Runs of packets that fit the sizes they are given are checked as whole spans, not per
// packet: a frame smaller than its stated size is still caught, on either decoder.
TEST(FliDecodeDeathTest, AFrameSmallerThanItsStatedSizeIsCaught) {
    Bytes brun(400, 0);
    // Three runs of 127 give 381 bytes, more than the 300-byte buffer, though well inside the
    // stated 64,000.
    brun[0] = 3;  // one row: three runs of 127 bytes
    for (int k = 0; k < 3; k++) brun[1 + 2 * k] = 127;
    Bytes delta(400, 0);
    delta[2] = 1;  // one line of three packets: no skip, 127 repeats
    delta[4] = 3;
    // Each packet is three bytes (skip 0, size 0x81 meaning 127 repeats, value 0), so the size
    // bytes sit at offsets 6, 9 and 12.
    for (int k = 0; k < 3; k++) delta[5 + 3 * k + 1] = 0x81;
    auto frame = std::make_unique<uint8_t[]>(300);
    EXPECT_DEATH(anim::unbrun(brun.data(), brun.size(), frame.get(), 64000, 1),
                 "heap-buffer-overflow");
    EXPECT_DEATH(anim::unlccomp(delta.data(), delta.size(), frame.get(), 64000),
                 "heap-buffer-overflow");
}
#endif

TEST(FliDecode, ColourPackets) {
    using Runs = std::vector<std::array<unsigned, 3>>;  // first, count, first red byte
    // Collects, for each colour run, its first index, its colour count and the red byte of its
    // first colour.
    auto runs_of = [](const Bytes& src) {
        Runs r;
        anim::for_each_colour_run(src.data(), src.size(),
                                  [&](unsigned f, unsigned n, const uint8_t* rgb) {
                                      r.push_back({f, n, rgb[0]});
                                  });
        return r;
    };
    Bytes all_after_skip{1, 0, 5, 0};
    for (int i = 0; i < 768; i++) all_after_skip.push_back(uint8_t(i / 3 & 63));
    // A colour count of 0 means all 256 colours, starting at colour 0 even after a skip of 5.
    EXPECT_EQ(runs_of(all_after_skip), (Runs{{0, 256, 0}})) << "count 0 loads all from colour 0";

    // Skip 3 with one colour gives colour 3; the index moves on to 4, and skip 1 then gives colour
    // 5.
    EXPECT_EQ(runs_of({2, 0, 3, 1, 10, 11, 12, 1, 1, 20, 21, 22}), (Runs{{3, 1, 10}, {5, 1, 20}}));

    // Past colour 255 the index goes on; the DAC wraps it.
    const Bytes past{2, 0, 254, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 10, 1, 9, 9, 9};
    // Skip 254 with three colours covers 254..256; the next index, 257, plus skip 10 gives 267.
    EXPECT_EQ(runs_of(past), (Runs{{254, 3, 1}, {267, 1, 9}}));

    // A packet whose colours are not all in the chunk ends the walk.
    EXPECT_EQ(runs_of({2, 0, 0, 1, 7, 7, 7, 0, 2, 8, 8}), (Runs{{0, 1, 7}}));

    // The host decoder lands them where the DAC does: 254, 255, then 0 and 11.
    Bytes chunk{uint8_t(6 + past.size()), 0, 0, 0, 11, 0};
    chunk.insert(chunk.end(), past.begin(), past.end());
    anim::FliPicture picture;
    anim::apply_frame(chunk.data(), chunk.size(), 1, picture, nullptr);
    EXPECT_EQ(picture.palette[254 * 3], 1);
    EXPECT_EQ(picture.palette[255 * 3], 2);
    EXPECT_EQ(picture.palette[0 * 3], 3);
    EXPECT_EQ(picture.palette[11 * 3], 9);
    // Colour 1 lies between the wrapped runs and keeps its zero.
    EXPECT_EQ(picture.palette[1 * 3], 0);
}

TEST(FliDecode, ChunkWalk) {
    // Three chunks: a 6-byte header-only chunk, one of type 14, and one cut by the data.
    const Bytes data{6, 0, 0, 0, 13, 0, 8, 0, 0, 0, 14, 0, 1, 2, 20, 0, 0, 0, 15, 0, 9};
    std::vector<std::pair<uint16_t, size_t>> seen;
    auto walk = [&](const Bytes& d, int16_t count) {
        seen.clear();
        anim::for_each_chunk(d.data(), d.size(), count,
                             [&](const uint8_t* h, const uint8_t*, size_t n) {
                                 seen.push_back({anim::le16(h + 4), n});
                             });
    };
    walk(data, 3);
    // A chunk cut by the data is still passed on with just the bytes that remain.
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, size_t>>{{13, 0}, {14, 2}, {15, 1}}));
    walk(data, 0);
    EXPECT_TRUE(seen.empty());
    // Zero and negative chunk counts walk nothing.
    walk(data, -1);
    EXPECT_TRUE(seen.empty());
    // A size of 5 is below the 6-byte header, so the walk stops before the first chunk and never
    // reaches the second, valid one.
    walk({5, 0, 0, 0, 13, 0, 6, 0, 0, 0, 13, 0}, 2);
    EXPECT_TRUE(seen.empty()) << "a chunk shorter than its header ends the walk";
}

}  // namespace
