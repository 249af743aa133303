#include "outputs/contact_sheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "platform/pc.h"
#include "outputs/png.h"
#include "tests/support/pc_fixture.h"

namespace {

using platform::ContactSheet;
using platform::SceneDetector;
using platform::SceneSignature;

SceneSignature flat(uint8_t v) {
    return SceneSignature{std::vector<uint8_t>(40 * 25 * 3, v)};
}

// A picture of level v with a small bright square at block column x (a moving sprite).
SceneSignature with_sprite(uint8_t v, int x) {
    SceneSignature s = flat(v);
    for (int by = 10; by < 13; by++)
        for (int bx = x; bx < x + 3; bx++)
            for (int c = 0; c < 3; c++) s.rgb[(by * 40 + bx) * 3 + c] = 255;
    return s;
}

// A line of text: 40 blocks of 25 rows change (4% of the picture).
SceneSignature with_caption(SceneSignature s) {
    for (int bx = 0; bx < 20; bx++)
        for (int by = 20; by < 22; by++)
            for (int c = 0; c < 3; c++) s.rgb[(by * 40 + bx + 10) * 3 + c] = 250;
    return s;
}

// 15 blocks 40 levels brighter: 1.5% of the picture, a mean change of only 0.0024.
SceneSignature with_faint_caption(SceneSignature s) {
    for (int bx = 0; bx < 15; bx++)
        for (int c = 0; c < 3; c++) s.rgb[(5 * 40 + bx) * 3 + c] += 40;
    return s;
}

TEST(SceneDetector, TakesSettledNewScenesAndLongAnimations) {
    // A storyboard, one entry per retrace: what the screen shows, and whether that
    // retrace should be a thumbnail.
    struct Step {
        const char* what;
        int frames;
        std::function<SceneSignature(int)> picture;  // argument: frame within the step
        std::vector<int> keys;                       // frames within the step taken
    };
    const std::vector<Step> story = {
        {"black at the start", 70, [](int) { return flat(0); }, {0}},
        {"fade in", 70, [](int i) { return flat(uint8_t(i * 2)); }, {}},
        {"picture A settles", 100, [](int) { return flat(140); }, {35}},
        {"sprite slides over A", 70, [](int i) { return with_sprite(140, i / 3); }, {}},
        {"sprite rests", 70, [](int) { return with_sprite(140, 23); }, {}},
        {"a caption appears", 70, [](int) { return with_caption(with_sprite(140, 23)); }, {35}},
        {"fade to black", 70, [](int i) { return flat(uint8_t(140 - i * 2)); }, {}},
        {"black pause", 70, [](int) { return flat(0); }, {}},
        {"cut to picture B", 70, [](int) { return flat(60); }, {35}},
        // Too faint to count as movement, but a new caption all the same: seen at the next
        // look while the picture stays still.
        {"faint caption on B", 70, [](int) { return with_faint_caption(flat(60)); }, {0}},
        {"endless animation",
         600,
         [](int i) { return flat(uint8_t(i % 2 ? 200 : 120)); },
         {141, 282}},
    };
    SceneDetector d;
    int64_t n = 0;
    for (const Step& s : story) {
        std::vector<int> got;
        for (int i = 0; i < s.frames; i++, n++) {
            double score = 0;
            if (d.feed(s.picture(i), platform::retrace_time(n + 1), score)) got.push_back(i);
        }
        EXPECT_EQ(got, s.keys) << s.what;
    }
}

// ---- The contact sheet on a running machine--------------------------------------------
// Three pictures, each held for a second: red, a green/blue split, white.
int three_scene_program() {
    set_video_mode(0x13);
    const uint8_t pal[4][3] = {{0, 0, 0}, {63, 0, 0}, {0, 63, 0}, {63, 63, 63}};
    outportb(0x3C8, 0);
    for (const auto& p : pal)
        for (uint8_t c : p) outportb(0x3C9, c);
    outportb(0x3C8, 4);
    outportb(0x3C9, 0), outportb(0x3C9, 0), outportb(0x3C9, 63);
    platform::Machine& m = platform::machine();
    uint8_t* s = screen_memory();
    for (int scene = 0; scene < 3; scene++) {
        for (int i = 0; i < 64000; i++) {
            const int x = i % 320;
            s[i] = scene == 0 ? 1 : scene == 1 ? (x < 160 ? 2 : 4) : 3;
        }
        m.advance(platform::osc_from_seconds(1.0));
    }
    return 0;
}

class ContactSheetTest : public testsupport::PcTest {};

TEST_F(ContactSheetTest, OneThumbnailPerSceneWithItsTime) {
    platform::Machine& m = boot();
    const std::string path = dir() + "/sheet.png";
    ContactSheet sheet(path);
    m.outputs().add(&sheet);
    ASSERT_EQ(run(&three_scene_program), 0);
    ASSERT_TRUE(sheet.written());

    // The first retrace (red already drawn), then each later scene once it has settled;
    // each scene starts at the cut, the first retrace that shows it.
    const auto& th = sheet.thumbnails();
    ASSERT_EQ(th.size(), 3u);
    const double settle_s = 35 / platform::kRetraceHz;
    const double want_s[3] = {0.0, 1.0 + settle_s, 2.0 + settle_s};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_NEAR(platform::seconds_from_osc(th[i].time), want_s[i], 0.03) << "thumbnail " << i;
        EXPECT_NEAR(platform::seconds_from_osc(th[i].start), double(i), 0.03) << "scene " << i;
    }

    int w = 0, h = 0;
    const std::vector<uint8_t> img = sheet.compose(w, h);
    EXPECT_EQ(w, 8 + 3 * 168);
    EXPECT_EQ(h, 8 + 120 + 20 + 8);
    auto px = [&](int x, int y) { return img.data() + (size_t(y) * w + x) * 3; };
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    };
    const Probe probes[] = {
        {8 + 80, 8 + 60, 255, 0, 0},        // red
        {176 + 40, 8 + 60, 0, 255, 0},      // green half
        {176 + 120, 8 + 60, 0, 0, 255},     // blue half
        {344 + 80, 8 + 60, 255, 255, 255},  // white
    };
    for (const Probe& p : probes) {
        const uint8_t* c = px(p.x, p.y);
        EXPECT_EQ(c[0], p.r) << p.x << "," << p.y;
        EXPECT_EQ(c[1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(c[2], p.b) << p.x << "," << p.y;
    }
    // A label under every thumbnail: ink in the strip below the picture.
    for (int i = 0; i < 3; i++) {
        int ink = 0;
        for (int y = 8 + 120; y < 8 + 140; y++)
            for (int x = 8 + i * 168; x < 8 + i * 168 + 160; x++) ink += px(x, y)[0] > 200;
        EXPECT_GT(ink, 20) << "label " << i;
    }

    // The file is that image.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t head[24];
    ASSERT_EQ(std::fread(head, 1, 24, f), 24u);
    std::fclose(f);
    EXPECT_EQ(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19], w);
    EXPECT_EQ(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23], h);
}

int many_scene_program() {
    set_video_mode(0x13);
    platform::Machine& m = platform::machine();
    uint8_t* s = screen_memory();
    for (int scene = 0; scene < 40; scene++) {
        // Alternating colours of the default palette, each scene a bit different.
        for (int i = 0; i < 64000; i++) s[i] = uint8_t(32 + (scene * 37) % 200);
        m.advance(platform::osc_from_seconds(0.6));
    }
    return 0;
}

TEST_F(ContactSheetTest, KeepsTheFirstAndLastWithinTheCap) {
    platform::Machine& m = boot();
    ContactSheet sheet(dir() + "/sheet.png", 24);
    m.outputs().add(&sheet);
    ASSERT_EQ(run(&many_scene_program), 0);
    const auto& th = sheet.thumbnails();
    ASSERT_EQ(th.size(), 24u);
    EXPECT_LT(platform::seconds_from_osc(th.front().time), 0.02);
    EXPECT_GT(platform::seconds_from_osc(th.back().time), 23.9);
    for (size_t i = 1; i < th.size(); i++) EXPECT_LT(th[i - 1].time, th[i].time) << i;
}

TEST(ContactSheetScale, AreaAverageKeepsMeansAndEdges) {
    // 320 x 200, left half black, right half white, to 160 x 120.
    std::vector<uint8_t> rgb(320 * 200 * 3, 0);
    for (int y = 0; y < 200; y++)
        for (int x = 160; x < 320; x++)
            for (int c = 0; c < 3; c++) rgb[(y * 320 + x) * 3 + c] = 255;
    const auto out = platform::downscale_rgb(rgb.data(), 320, 200, 160, 120);
    ASSERT_EQ(out.size(), 160u * 120u * 3u);
    for (int y : {0, 59, 119}) {
        EXPECT_EQ(out[(y * 160 + 79) * 3], 0) << y;
        EXPECT_EQ(out[(y * 160 + 80) * 3], 255) << y;
    }
    // One bright row among dark ones spreads over the rows it covers.
    std::vector<uint8_t> line(4 * 3 * 3, 0);
    for (int c = 0; c < 3 * 4; c++) line[3 * 4 + c] = 240;  // middle row of 3
    const auto two = platform::downscale_rgb(line.data(), 4, 3, 4, 2);
    EXPECT_EQ(two[0], 80);  // rows 0..1.5: (0 + 0.5 * 240) / 1.5
    EXPECT_EQ(two[4 * 3], 80);
}

}  // namespace
