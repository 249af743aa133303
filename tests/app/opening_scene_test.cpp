// The opening scene of the ending, run whole on the emulated PC with media built here:
// its frames at chosen virtual times against golden hashes, its timeline, its end state
// and its failure paths.
//
// After an intended change of the scene's look or timing, regenerate the golden table:
//
//     VESKA_UPDATE_GOLDEN=1 ./build/debug/tests/veska_tests --gtest_filter='OpeningScene*'
//
// prints the new table (and the scene's durations) to paste over kGolden below, and writes
// the golden frames as PNG files to build/debug/golden/ for a look before accepting them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "display/palette.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "gfx/veskafx4.h"
#include "platform/machine.h"
#include "outputs/png.h"
#include "tests/support/media_bytes.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"

namespace {

using platform::OscTicks;
using testsupport::Palette;
using testsupport::SpriteImage;

// ---- Media built for the test ---------------------------------------------------------

std::vector<uint8_t> picture() {
    return testsupport::banded_picture();
}

Palette ramp(int rs, int gs, int bs) {
    Palette p;
    for (int i = 0; i < 256; i++) {
        p.r[i] = uint8_t((i * rs) % 64);
        p.g[i] = uint8_t((i * gs) % 64);
        p.b[i] = uint8_t((i * bs) % 64);
    }
    return p;
}

// Sprite k of the staff bank; sprite 10, the one this scene shows, is a 100 x 60 ring.
SpriteImage staff_sprite(int k) {
    SpriteImage s;
    s.width = k == 10 ? 100 : 10 + k;
    s.height = k == 10 ? 60 : 8;
    s.px.assign(size_t(s.width * s.height), -1);
    for (int r = 0; r < s.height; r++) {
        for (int c = 0; c < s.width; c++) {
            const int dx = 2 * c - s.width + 1, dy = 2 * r - s.height + 1;
            const int d = dx * dx * s.height * s.height + dy * dy * s.width * s.width;
            const int outer = s.width * s.width * s.height * s.height;
            if (d <= outer && d >= outer / 3) s.px[size_t(r * s.width + c)] = (200 + c + r) % 256;
        }
    }
    return s;
}

class OpeningScene : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // Writes the scene's files; those named in `skip` are removed instead.
    void write_media(const std::vector<std::string>& skip = {}) {
        auto wanted = [&](const char* n) {
            for (const std::string& s : skip) {
                if (s == n) {
                    std::filesystem::remove(dir() + "/" + n);
                    return false;
                }
            }
            return true;
        };
        std::vector<testsupport::SpriteRecord> staff;
        for (int k = 0; k < 11; k++) staff.push_back(testsupport::fx4_record(staff_sprite(k)));
        if (wanted("STAFF.FX4")) write_file("STAFF.FX4", testsupport::fx4_file(staff));
        if (wanted("END1.PAL")) write_file("END1.PAL", testsupport::pal_file({ramp(1, 2, 3)}));
        if (wanted("END3.PAL")) {
            write_file("END3.PAL", testsupport::pal_file({ramp(3, 1, 5), ramp(0, 0, 0)}));
        }
        if (wanted("END06.FBK")) write_file("END06.FBK", testsupport::fbk_file(picture()));
    }
};

// The scene as the program runs it, without the launch handshake.
int opening_entry() {
    init();
    End();
    deinit();
    Free_FX4(0);
    return 0;
}
// The same, stopping with the adapter still in the 320 x 200 mode.
int opening_without_deinit() {
    init();
    End();
    return 0;
}

using testsupport::fnv1a;

// What the adapter shows at each vertical retrace in mode 0x13, in short.
using Seen = testsupport::ShownFrame;

// ---- Golden frames ------------------------------------------------------------------

struct Golden {
    double time_s;
    uint64_t look;
};
// What the adapter shows at these virtual times: black before the fade-in, mid fade-in,
// the picture held, the sprite held, mid-slide, mid-morph.
const Golden kGolden[] = {
    {0.030, 0x2fe19dff0402bb16ull}, {0.600, 0x3047ae90f3c6022full}, {2.500, 0x139d1b3d4632e816ull},
    {4.500, 0xa839303f57ce8574ull}, {6.700, 0x7e1c9ac49d864384ull}, {7.010, 0x3fba7d0dfb59582eull},
};
// The last frame of the scene: the bare picture under white. The test media hold no song,
// so the program ends at the music cue that follows, back in text mode.
constexpr uint64_t kLastLook = 0x02edb368f38fa816ull;

bool update_golden() {
    const char* v = std::getenv("VESKA_UPDATE_GOLDEN");
    return v && std::strcmp(v, "1") == 0;
}

TEST_F(OpeningScene, FramesMatchTheGoldenHashes) {
    write_media();
    std::vector<Golden> seen;
    for (const Golden& g : kGolden) {
        pc().schedule(platform::osc_from_seconds(g.time_s), [&seen, &g, this] {
            seen.push_back(
                {g.time_s, fnv1a(pc().vga().dac(), 768, fnv1a(pc().vga().vram(), 64000))});
            if (update_golden()) {
                const std::string dir = std::string(VESKA_BINARY_DIR) + "/golden";
                std::filesystem::create_directories(dir);
                char name[64];
                std::snprintf(name, sizeof name, "/opening_%06.3f.png", g.time_s);
                const std::vector<uint8_t> rgb = platform::frame_to_rgb(pc().vga().current_frame());
                platform::write_png_rgb(dir + name, 320, 200, rgb.data());
            }
        });
    }
    testsupport::FrameLog rec(/*graphics_only=*/true);
    pc().outputs().add(&rec);
    ASSERT_EQ(run(&opening_entry), 0);
    ASSERT_EQ(seen.size(), std::size(kGolden));
    ASSERT_FALSE(rec.frames.empty());
    if (update_golden()) {
        std::printf("const Golden kGolden[] = {\n");
        for (const Golden& g : seen)
            std::printf("    {%.3f, 0x%016" PRIx64 "ull},\n", g.time_s, g.look);
        std::printf("};\nconstexpr uint64_t kLastLook = 0x%016" PRIx64 "ull;\n",
                    rec.frames.back().look);
        return;
    }
    EXPECT_EQ(rec.frames.back().look, kLastLook) << "the last frame of the scene";
    for (size_t k = 0; k < seen.size(); k++) {
        EXPECT_EQ(seen[k].look, kGolden[k].look) << "frame at " << kGolden[k].time_s << " s";
    }
}

// The adapter's look with the picture on screen under palette `p` scaled as the last
// level of a fade in (c * 99 / 100).
uint64_t faded_in_look(const Palette& p) {
    uint8_t dac[768];
    for (int i = 0; i < 256; i++) {
        dac[3 * i] = uint8_t(p.r[i] * 99 / 100);
        dac[3 * i + 1] = uint8_t(p.g[i] * 99 / 100);
        dac[3 * i + 2] = uint8_t(p.b[i] * 99 / 100);
    }
    const std::vector<uint8_t> px = picture();
    return fnv1a(dac, 768, fnv1a(px.data(), 64000));
}

TEST_F(OpeningScene, TimelineOfTheScene) {
    write_media();
    testsupport::FrameLog rec(/*graphics_only=*/true);
    pc().outputs().add(&rec);
    ASSERT_EQ(run(&opening_entry), 0);
    const std::vector<Seen>& f = rec.frames;
    const uint64_t bare = [] {
        const std::vector<uint8_t> px = picture();
        return fnv1a(px.data(), 64000);
    }();

    // Index of the first frame from `from` on that satisfies `pred`, or f.size().
    auto first = [&](size_t from, auto pred) {
        while (from < f.size() && !pred(f[from])) from++;
        return from;
    };
    const size_t fade_start = first(0, [](const Seen& s) { return !s.black; });
    const size_t faded_in = first(fade_start, [&](const Seen& s) {
        return s.look == faded_in_look(ramp(3, 1, 5));  // END3.PAL replaced END1.PAL
    });
    const size_t sprite_on = first(faded_in, [&](const Seen& s) { return s.pixels != bare; });
    ASSERT_LT(sprite_on, f.size());
    const uint64_t held = f[sprite_on].pixels;
    const size_t slide_start = first(sprite_on, [&](const Seen& s) { return s.pixels != held; });
    const size_t slide_gone = first(slide_start, [&](const Seen& s) { return s.pixels == bare; });
    const size_t white = first(slide_gone, [](const Seen& s) { return s.white; });
    ASSERT_LT(white, f.size());
    // Before it, the palette is black, or the mode set's palette over a cleared screen.
    for (size_t k = 0; k < fade_start; k++) {
        ASSERT_TRUE(f[k].black || f[k].pixels == fnv1a(std::vector<uint8_t>(64000).data(), 64000))
            << "frame " << k << " shows something before the fade-in";
    }
    for (size_t k = slide_gone; k < white; k++) {
        ASSERT_EQ(f[k].pixels, bare) << "the slide's later frames show the bare picture";
    }

    auto secs = [&](size_t a, size_t b) {
        return platform::seconds_from_osc(f[b].time - f[a].time);
    };
    const double fade_s = secs(fade_start, faded_in);
    const double hold_s = secs(faded_in, sprite_on);
    const double sprite_s = secs(sprite_on, slide_start);
    const double slide_s = secs(slide_start, slide_gone);
    const double morph_s = secs(slide_gone, white);
    if (update_golden()) {
        std::printf(
            "fade in %.3f s, hold %.3f s, sprite held %.3f s, slide until gone %.3f s, "
            "then white after %.3f s; white at %.3f s\n",
            fade_s, hold_s, sprite_s, slide_s, morph_s, platform::seconds_from_osc(f[white].time));
    }
    EXPECT_GT(fade_s, 1.0);
    EXPECT_LT(fade_s, 1.5);
    EXPECT_NEAR(hold_s, 3.0, 0.1);
    // Eight paced frames of one clock tick each (the first shows at once), then 2 s.
    EXPECT_NEAR(sprite_s, 2.0 + 7 * 0.0549, 0.1);
    // The 100-pixel sprite has left the frame after 18 unpaced frames of 10 to 15 ms.
    EXPECT_GT(slide_s, 17 * 0.010);
    EXPECT_LT(slide_s, 19 * 0.015);
    // 13 more bare slide frames, then a quick morph to white.
    EXPECT_LT(morph_s, 0.3);
}

// The test media hold no song: the program ends at the music cue right after the scene,
// having put the screen back into text mode to say so. The last frame in the 320 x 200
// mode shows how the scene ended.
TEST_F(OpeningScene, EndsOnTheBarePictureUnderWhite) {
    write_media();
    testsupport::FrameLog rec(/*graphics_only=*/true);
    pc().outputs().add(&rec);
    ASSERT_EQ(run(&opening_without_deinit), 0);
    const std::vector<uint8_t> px = picture();
    ASSERT_FALSE(rec.frames.empty());
    EXPECT_EQ(rec.frames.back().pixels, fnv1a(px.data(), 64000)) << "the sprite has left";
    EXPECT_TRUE(rec.frames.back().white);
    EXPECT_EQ(0, std::memcmp(mcga2, px.data(), 64000));
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(R[i], 63) << "entry " << i;
        ASSERT_EQ(B[i], 63) << "entry " << i;
    }
    EXPECT_EQ(ITEM[0].count, 11);
    EXPECT_EQ(Clip_SX, 0);
    EXPECT_EQ(Clip_EY, 199);
    EXPECT_EQ(pc().dos().open_files(), 0u);
    EXPECT_EQ(pc().dos().console(), "\nS-END2.FX4 file not found");
    EXPECT_EQ(pc().vga().mode(), 0x03);
}

TEST_F(OpeningScene, MissingPalettesChangeWhatFadesIn) {
    struct Case {
        const char* name;
        std::vector<std::string> skip;
        Palette shown;  // the palette faded in
    };
    const Case cases[] = {
        {"both palettes: END3.PAL wins", {}, ramp(3, 1, 5)},
        {"END3.PAL missing: END1.PAL is faded in", {"END3.PAL"}, ramp(1, 2, 3)},
        {"both missing: the picture stays black", {"END1.PAL", "END3.PAL"}, ramp(0, 0, 0)},
    };
    for (const Case& c : cases) {
        boot();
        write_media(c.skip);
        testsupport::FrameLog rec(/*graphics_only=*/true);
        pc().outputs().add(&rec);
        ASSERT_EQ(run(&opening_entry), 0) << c.name;
        // Three seconds after the fade-in's start the faded-in picture is held.
        const uint64_t want = faded_in_look(c.shown);
        bool held = false;
        for (const Seen& s : rec.frames) {
            if (s.time > platform::osc_from_seconds(3.0) &&
                s.time < platform::osc_from_seconds(4.0))
                held = held || s.look == want;
        }
        EXPECT_TRUE(held) << c.name;
        EXPECT_TRUE(rec.frames.back().white) << c.name << ": the morph to white ends the scene";
    }
}

TEST_F(OpeningScene, FailuresEndTheSceneEarly) {
    struct Case {
        const char* name;
        std::vector<std::string> skip;
        uint32_t heap_bytes;
        const char* console;
        bool sprites_loaded;
    };
    const Case cases[] = {
        {"no STAFF.FX4: silent end", {"STAFF.FX4"}, 560 * 1024, "", false},
        {"no END06.FBK", {"END06.FBK"}, 560 * 1024, "File not found : END06.FBK", true},
        {"no room for the second buffer", {}, 100'000, "", false},
    };
    for (const Case& c : cases) {
        platform::MachineConfig config = default_config();
        config.heap_bytes = c.heap_bytes;
        boot(config);
        write_media(c.skip);
        EXPECT_EQ(run(&opening_entry), 0) << c.name;
        EXPECT_EQ(pc().dos().console(), c.console) << c.name;
        EXPECT_EQ(ITEM[0].count != 0, c.sprites_loaded) << c.name;
        EXPECT_LT(platform::seconds_from_osc(pc().now()), 0.5) << c.name << ": nothing is faded";
    }
}

TEST_F(OpeningScene, UnpacedFrameLastsTenToFifteenMilliseconds) {
    write_media();
    set_video_mode(0x13);
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    Load_FX4("STAFF.FX4", 0);
    const OscTicks t0 = pc().now();
    movew(mcga2, mcga1, 32000);
    Put_FX(80, 90, 0, 10, -1);
    movew(mcga1, mcga, 32000);
    const double frame_ms = platform::seconds_from_osc(pc().now() - t0) * 1000;
    if (update_golden()) std::printf("unpaced slide frame: %.3f ms\n", frame_ms);
    EXPECT_GT(frame_ms, 10.0);
    EXPECT_LT(frame_ms, 15.0);
}

}  // namespace
