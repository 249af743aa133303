#include "anim/backfli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anim/fli_format.h"
#include "anim/open_dac.h"
#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "tests/anim/fli_test_data.h"
#include "tests/support/pc_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
Bytes raw_chunk(uint16_t type, const Bytes& data) {
    Bytes c;
    put32(c, uint32_t(data.size() + 6));
    put16(c, type);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}
Bytes raw_frame(const std::vector<Bytes>& chunks) {
    Bytes f;
    uint32_t size = 16;
    for (const auto& c : chunks) size += uint32_t(c.size());
    put32(f, size);
    put16(f, 0xF1FA);
    put16(f, unsigned(chunks.size()));
    f.resize(16, 0);
    for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
    return f;
}
Bytes raw_animation(uint16_t n, const std::vector<Bytes>& frames) {
    Bytes a;
    put32(a, 0);
    put16(a, 0xAF11);
    put16(a, n);
    put16(a, 320);
    put16(a, 200);
    a.resize(128, 0);
    for (const auto& f : frames) a.insert(a.end(), f.begin(), f.end());
    return a;
}
// A delta chunk that sets one pixel.
Bytes set_pixel(int x, int y, uint8_t v) {
    Bytes d;
    put16(d, unsigned(y));
    put16(d, 1);
    d.insert(d.end(), {1, uint8_t(x), 1, v});
    return raw_chunk(12, d);
}

class BackfliTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        init();
        mcga1 = static_cast<uint8_t*>(farmalloc(64000));
        mcga2 = static_cast<uint8_t*>(farmalloc(64000));
        Init_Screen_Effect();
    }
    void write_archive(const std::vector<Bytes>& flis) {
        const anim::Archive a = anim::build_archive(flis);
        write_file("VESKADAC.DAT", a.dat);
        write_file("VESKADAC.IND", a.ind);
    }
    Bytes dac() { return Bytes(pc().vga().dac(), pc().vga().dac() + 768); }
    Bytes work() const { return Bytes(mcga1, mcga1 + 64000); }
};

// Every frame the writer makes comes out of the player as it went in: pixels in mcga1 and
// colours in the DAC, the ring frame back to frame 1. Frames larger than the read buffer
// (copy chunks) are among them.
TEST_F(BackfliTest, PlayerDecodesWhatTheWriterWrote) {
    auto animations = testsupport::test_animations();
    for (auto& a : demo::demo_animations()) animations.push_back({"demo", std::move(a), {}});
    std::vector<Bytes> flis;
    for (const auto& a : animations) flis.push_back(anim::encode_fli(a.animation, a.options));
    write_archive(flis);
    Open_Dac();
    init_fli();
    for (size_t i = 0; i < animations.size(); i++) {
        SCOPED_TRACE(animations[i].name);
        const auto& frames = animations[i].animation.frames;
        read_fli("VESKADAC.DAT", int16_t(i));
        EXPECT_EQ(_fli_head.frames, frames.size());
        _fli_cnt = 0;
        for (size_t f = 0; f <= frames.size(); f++) {
            next_fli();
            EXPECT_EQ(_fli_cnt, f + 1);
            const auto& want = frames[f == frames.size() ? 0 : f];
            EXPECT_EQ(work(), want.pixels) << "frame " << f + 1;
            EXPECT_EQ(dac(), Bytes(want.palette.begin(), want.palette.end())) << "frame " << f + 1;
        }
        close_fli();
    }
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

// Frames that the writer never makes: no chunks, an unknown type, a chunk larger than the
// read buffer followed by another, colours past 255, a frame size below its header.
TEST_F(BackfliTest, AwkwardFrames) {
    anim::Palette pal = testsupport::ramp_palette(0);
    Bytes full_palette{1, 0, 0, 0};
    full_palette.insert(full_palette.end(), pal.begin(), pal.end());
    Bytes big_copy(64500, 0);
    for (size_t i = 0; i < big_copy.size(); i++) big_copy[i] = uint8_t(i % 251);
    Bytes colour_7{1, 0, 7, 1, 1, 2, 3};
    Bytes past_255{1, 0, 250, 10};
    for (int i = 0; i < 30; i++) past_255.push_back(uint8_t(40 + i));

    Bytes tiny_frame(16, 0);  // size field 4: no data
    tiny_frame[0] = 4;
    tiny_frame[6] = 3;

    const Bytes fli =
        raw_animation(5, {
                             raw_frame({raw_chunk(11, full_palette), raw_chunk(13, {})}),
                             raw_frame({}),
                             raw_frame({raw_chunk(14, Bytes(40, 0xFF)), set_pixel(5, 5, 9),
                                        raw_chunk(11, past_255)}),
                             raw_frame({raw_chunk(16, big_copy), raw_chunk(11, colour_7)}),
                             tiny_frame,
                             raw_frame({set_pixel(0, 0, 1)}),
                         });
    write_archive({fli});
    Open_Dac();
    init_fli();
    read_fli("VESKADAC.DAT", 0);
    _fli_cnt = 0;

    next_fli();  // palette and black
    EXPECT_EQ(work(), Bytes(64000, 0));
    EXPECT_EQ(dac(), Bytes(pal.begin(), pal.end()));

    const DosTimeb before = _last_time;
    pc().advance(platform::osc_from_ms(120));
    next_fli();  // no chunks: nothing changes, but it counts as a frame
    EXPECT_EQ(_fli_cnt, 2);
    EXPECT_TRUE(_last_time.time != before.time || _last_time.millitm != before.millitm)
        << "a new time stamp";
    EXPECT_EQ(work(), Bytes(64000, 0));

    next_fli();  // type 14 skipped, then the pixel; colours 250..255, then the DAC wraps
    EXPECT_EQ(mcga1[5 * 320 + 5], 9);
    EXPECT_EQ(pc().vga().dac()[250 * 3], 40);
    EXPECT_EQ(pc().vga().dac()[255 * 3 + 2], 40 + 17);
    EXPECT_EQ(pc().vga().dac()[0], 40 + 18) << "the write index wraps onto colour 0";
    EXPECT_EQ(pc().vga().dac()[3 * 3 + 2], (40 + 29) & 63);  // the DAC keeps 6 bits
    EXPECT_EQ(pc().vga().dac()[4 * 3], pal[4 * 3]);

    next_fli();  // a copy chunk of 64,500 bytes: its first 64,000 decode, the next chunk too
    EXPECT_EQ(work(), Bytes(big_copy.begin(), big_copy.begin() + 64000));
    EXPECT_EQ(pc().vga().dac()[7 * 3 + 1], 2);

    const Bytes kept = work();
    next_fli();  // size below the header: no data, nothing decodes
    EXPECT_EQ(work(), kept);

    next_fli();  // still in step with the archive
    EXPECT_EQ(mcga1[0], 1);
    EXPECT_EQ(_fli_cnt, 6);
}

// Archives with random damage in their headers, sizes and run data: the player and the
// host-side reader write nothing outside the frame and the read buffer (and, in the
// sanitizer build, read nothing outside the file's bytes).
TEST_F(BackfliTest, DamagedArchivesStayInsideTheBuffers) {
    constexpr size_t kGuard = 4096;
    std::vector<uint8_t> work(64000 + 2 * kGuard, 0xA5), read(64000 + 2 * kGuard, 0xA5);
    mcga1 = work.data() + kGuard;
    mcga2 = read.data() + kGuard;
    auto intact = [&] {
        for (const auto* b : {&work, &read})
            for (size_t i = 0; i < kGuard; i++)
                if ((*b)[i] != 0xA5 || (*b)[b->size() - 1 - i] != 0xA5) return false;
        return true;
    };
    const auto animations = testsupport::test_animations();
    const Bytes clean = anim::encode_fli(animations[0].animation);
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        Bytes fli = clean;
        const int hits = 1 + int(rng() % 8);
        for (int h = 0; h < hits; h++) {
            // Mostly the headers and the first frames, where sizes and counts live.
            const size_t at =
                rng() % 4 == 0 ? rng() % fli.size() : rng() % std::min<size_t>(fli.size(), 3000);
            fli[at] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
        }
        if (rng() % 5 == 0) fli.resize(rng() % fli.size());
        SCOPED_TRACE(round);

        anim::DecodedFli d;
        std::string error;
        anim::decode_fli(fli, 0, d, error);

        write_archive({fli});
        Open_Dac();
        init_fli();
        read_fli("VESKADAC.DAT", 0);
        _fli_cnt = 0;
        for (int f = 0; f < 20; f++) next_fli();
        close_fli();
        ASSERT_TRUE(intact());
    }
}

TEST_F(BackfliTest, IndexFile) {
    std::fill(std::begin(Dac_Index), std::end(Dac_Index), -5);
    Bytes ind;
    for (uint32_t v : {100u, 200u, 300u}) put32(ind, v);
    ind.insert(ind.end(), {0x44, 0x44});  // a cut fourth entry
    write_file("VESKADAC.IND", ind);
    Open_Dac();
    EXPECT_EQ(Dac_Index[0], 100);
    EXPECT_EQ(Dac_Index[2], 300);
    for (int i = 3; i < 10; i++) EXPECT_EQ(Dac_Index[i], -5) << i;
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

TEST_F(BackfliTest, MissingFilesEndTheProgramWithTheirMessage) {
    struct Row {
        const char* name;
        int (*entry)();
        const char* message;
    };
    const Row rows[] = {
        {"no index",
         [] {
             Open_Dac();
             return 9;
         },
         "File not found or file error : DAC.IND\n"},
        {"no archive",
         [] {
             read_fli("VESKADAC.DAT", 0);
             return 9;
         },
         "File open error\n"},
        {"name longer than 12 characters",
         [] {
             init_fli();
             display_fli("VESKADAC.DATA", 0);
             return 9;
         },
         "File open error\n"},
        {"no buffers",
         [] {
             mcga2 = nullptr;
             init_fli();
             return 9;
         },
         "Memory error.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boot();
        mcga1 = static_cast<uint8_t*>(farmalloc(64000));
        mcga2 = static_cast<uint8_t*>(farmalloc(64000));
        // A file by the long name exists: the name is refused for its length alone.
        write_file("VESKADAC.DATA", Bytes(200, 0));
        EXPECT_EQ(run(row.entry), 0);
        EXPECT_EQ(pc().dos().console(), row.message);
    }
}

class PlaybackTest : public BackfliTest {
  protected:
    void SetUp() override {
        BackfliTest::SetUp();
        animations_ = testsupport::test_animations();
        std::vector<Bytes> flis;
        for (const auto& a : animations_) flis.push_back(anim::encode_fli(a.animation, a.options));
        write_archive(flis);
        Open_Dac();
        init_fli();
    }
    // A step after the DOS clock has moved on.
    void step(int16_t n) {
        pc().advance(platform::osc_from_ms(60));
        display_fli("VESKADAC.DAT", n);
    }
    const Bytes& frame(size_t anim, size_t f) const {
        return animations_[anim].animation.frames[f - 1].pixels;
    }
    std::vector<testsupport::NamedAnimation> animations_;
};

TEST_F(PlaybackTest, ContinuousStepsLoopThroughTheRingFrame) {
    const size_t n = animations_[0].animation.frames.size();
    display_fli("VESKADAC.DAT", 0);
    EXPECT_EQ(_fli_cnt, 1);
    EXPECT_EQ(_fli_state, 1);
    EXPECT_STREQ(_fli_name, "VESKADAC.DAT");
    EXPECT_EQ(work(), frame(0, 1));
    for (size_t f = 2; f <= n; f++) {
        step(0);
        ASSERT_EQ(_fli_cnt, f);
        EXPECT_EQ(work(), frame(0, f)) << f;
    }
    step(0);  // the ring frame, counted as N + 1
    EXPECT_EQ(_fli_cnt, n + 1);
    EXPECT_EQ(work(), frame(0, 1));
    step(0);  // frame 2 again
    EXPECT_EQ(_fli_cnt, 2);
    EXPECT_EQ(work(), frame(0, 2));
    step(0);
    EXPECT_EQ(work(), frame(0, 3));
    EXPECT_EQ(pc().dos().open_files(), 1u);
}

TEST_F(PlaybackTest, AStepInTheSameMillisecondDecodesNothing) {
    display_fli("VESKADAC.DAT", 0);
    step(0);
    ASSERT_EQ(_fli_cnt, 2);
    display_fli("VESKADAC.DAT", 0);  // the DOS clock has not moved on
    EXPECT_EQ(_fli_cnt, 2);
    EXPECT_EQ(work(), frame(0, 2));
    _last_time.time += 5;  // a clock reading earlier than the last frame's
    step(0);
    EXPECT_EQ(_fli_cnt, 2);
}

TEST_F(PlaybackTest, ANewPlaybackOrArchiveOpensAgain) {
    display_fli("VESKADAC.DAT", 0);
    step(0);
    step(0);
    ASSERT_EQ(_fli_cnt, 3);
    // The number alone does not reopen: an open animation is known by its file name.
    step(1);
    EXPECT_EQ(_fli_cnt, 4);

    end_fli();
    EXPECT_EQ(pc().dos().open_files(), 0u);
    EXPECT_EQ(_fli_state, 1) << "end_fli leaves the state";
    init_fli();
    display_fli("VESKADAC.DAT", 1);
    EXPECT_EQ(_fli_cnt, 1);
    EXPECT_EQ(work(), frame(1, 1));

    // Another archive name opens that archive; the old handle is closed first, as is
    // the one left open by an init_fli without end_fli.
    write_file("COPY.DAT", read_file("VESKADAC.DAT"));
    step(0);
    display_fli("COPY.DAT", 0);
    EXPECT_EQ(_fli_cnt, 1);
    EXPECT_EQ(work(), frame(0, 1));
    init_fli();
    display_fli("COPY.DAT", 2);
    EXPECT_EQ(work(), frame(2, 1));
    EXPECT_EQ(pc().dos().open_files(), 1u);
    end_fli();
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

TEST_F(PlaybackTest, FliToScreenShowsTheWorkBuffer) {
    display_fli("VESKADAC.DAT", 2);
    fli_to_screen();
    EXPECT_EQ(std::memcmp(mcga, mcga1, 64000), 0);
    EXPECT_EQ(_fli_work_buf, mcga2);
}

// Animation numbers outside the index table select nothing and read nothing outside it.
TEST_F(PlaybackTest, AnimationNumberOutsideTheTable) {
    const Bytes before = work();
    read_fli("VESKADAC.DAT", 12);
    next_fli();
    EXPECT_EQ(work(), before);
    read_fli("VESKADAC.DAT", -1);
    skip_first_frame(-1);
    EXPECT_EQ(_fli_cnt, 1);
    close_fli();
}

}  // namespace
