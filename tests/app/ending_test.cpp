// The whole demo ending, launched as the game launches it, headless: its length, the music
// from the cue to the end, every picture and sprite at its step, the state it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "music/soundlib.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"
#include "timing/timer.h"
#include "tools/commands/launch.h"

namespace {

using platform::OscTicks;

// The screen as a step draws it: `picture` with sprite `sprite` at (x, y), clipped to the
// frame. No sprite when `sprite` is null.
uint64_t composed(const formats::IndexedImage& picture, const formats::IndexedImage* sprite, int x,
                  int y) {
    formats::IndexedImage out = picture;
    for (int r = 0; sprite && r < sprite->height; r++) {
        for (int c = 0; c < sprite->width; c++) {
            const int px = x + c, py = y + r;
            if (px < 0 || px >= 320 || py < 0 || py >= 200 || !sprite->is_opaque(c, r)) continue;
            out.at(px, py) = sprite->at(c, r);
        }
    }
    return testsupport::fnv1a(out.pixels.data(), out.pixels.size());
}

class EndingTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        for (const demo::MediaFile& f : demo::demo_game_media()) media_[f.name] = f.bytes;
    }
    // Boots a machine for a launch of the ending from drive C: with the demo media, less
    // the files named in `missing`.
    void prepare(const std::vector<std::string>& missing = {}) {
        auto config = default_config();
        config.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
        boot(config);
        for (const auto& [name, bytes] : media_) {
            if (std::find(missing.begin(), missing.end(), name) == missing.end()) {
                write_file(name, bytes);
            } else {
                std::filesystem::remove(dir() + "/" + name);
            }
        }
        write_file("MURDOL.DAT",
                   tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2));
    }
    std::map<std::string, std::vector<uint8_t>> media_;
};

TEST_F(EndingTest, TheWholeDemoEnding) {
    prepare();
    const auto files_before = std::filesystem::directory_iterator(dir());
    std::vector<std::string> before;
    for (const auto& e : files_before) before.push_back(e.path().filename());
    testsupport::FrameLog rec;
    pc().outputs().add(&rec);
    pc().fm().set_logging(true);
    ASSERT_EQ(run(&veskaend_main), 0);
    const double length_s = platform::seconds_from_osc(pc().now());

    // The pictures and sprites as each step shows them, in order.
    const formats::IndexedImage opening = formats::decode_fbk(media_.at("END06.FBK"));
    const formats::IndexedImage first = formats::decode_fbk(media_.at("END1.FBK"));
    const formats::IndexedImage second = formats::decode_fbk(media_.at("END2.FBK"));
    const std::vector<formats::IndexedImage> staff = formats::decode_fx4(media_.at("STAFF.FX4"));
    ASSERT_EQ(staff.size(), 11u);
    struct Step {
        const char* what;
        uint64_t pixels;
    };
    std::vector<Step> steps = {
        {"the opening picture", composed(opening, nullptr, 0, 0)},
        {"sprite 10 on the opening picture", composed(opening, &staff[10], 80, 90)},
        {"the opening picture again after the slide", composed(opening, nullptr, 0, 0)},
        {"the first credits picture", composed(first, nullptr, 0, 0)},
    };
    for (int s = 0; s <= 4; s++) {
        steps.push_back({"a sprite 0-4 at (100, 60)", composed(first, &staff[size_t(s)], 100, 60)});
        steps.push_back({"  sliding right", composed(first, &staff[size_t(s)], 150, 60)});
        steps.push_back({"  gone", composed(first, nullptr, 0, 0)});
    }
    steps.push_back({"the cut to the second credits picture", composed(second, nullptr, 0, 0)});
    for (int s = 5; s <= 8; s++) {
        steps.push_back({"a sprite 5-8 at (10, 60)", composed(second, &staff[size_t(s)], 10, 60)});
        steps.push_back({"  sliding left", composed(second, &staff[size_t(s)], -40, 60)});
        steps.push_back({"  gone", composed(second, nullptr, 0, 0)});
    }
    const formats::IndexedImage black(320, 200, 0);
    steps.push_back({"the screen cleared", composed(black, nullptr, 0, 0)});
    steps.push_back({"sprite 9 at (50, 90) on black", composed(black, &staff[9], 50, 90)});

    std::vector<OscTicks> at;
    size_t k = 0;
    for (const Step& step : steps) {
        while (k < rec.frames.size() && rec.frames[k].pixels != step.pixels) k++;
        ASSERT_LT(k, rec.frames.size())
            << "never shown in order: " << step.what << " (step " << at.size() << ")";
        at.push_back(rec.frames[k].time);
    }
    const OscTicks credits_shown = at[3];

    // The music: nothing reaches the card before the cue, which follows the morph to
    // white; the first note sounds 10 clock ticks (0.55 s) after it; notes go on until the
    // end of the sequence.
    const auto& log = pc().fm().log();
    ASSERT_FALSE(log.empty());
    const OscTicks cue = log.front().time;
    EXPECT_GT(cue, at[2]);
    EXPECT_LT(cue, credits_shown);
    OscTicks first_note = -1, last_note = -1;
    for (const platform::FmWrite& w : log) {
        const bool key_on = (w.reg >= 0xB0 && w.reg <= 0xB5 && (w.value & 0x20)) ||
                            (w.reg == 0xBD && (w.value & 0x1F));
        if (!key_on) continue;
        if (first_note < 0) first_note = w.time;
        last_note = w.time;
    }
    EXPECT_NEAR(platform::seconds_from_osc(first_note - cue), 10 * 65536 / 1193182.0, 0.08);
    const OscTicks faded_out =
        std::find_if(rec.frames.rbegin(), rec.frames.rend(), [](const testsupport::ShownFrame& s) {
            return s.mode == 0x13;
        })->time;
    EXPECT_GT(last_note, faded_out - platform::osc_from_seconds(1));

    // Its length: the waits of both halves (3 + 2 + 2 and 54 seconds), the paced and
    // unpaced frames, the fades and morphs.
    EXPECT_GT(length_s, 66.0);
    EXPECT_LT(length_s, 80.0);

    // The end: black, then text mode; the clock, the card and the game drive as they were.
    EXPECT_TRUE(std::find_if(rec.frames.rbegin(), rec.frames.rend(), [](const testsupport::ShownFrame& s) {
                    return s.mode == 0x13;
                })->black);
    EXPECT_EQ(rec.frames.back().mode, 0x03);
    EXPECT_EQ(pc().vga().mode(), 0x03);
    EXPECT_EQ(pc().vector(8), &platform::bios_clock_handler);
    EXPECT_EQ(pc().pit().period(), 65536u);
    EXPECT_EQ(FmCard, 0);
    EXPECT_EQ(pc().dos().console(), "");
    EXPECT_EQ(pc().dos().open_files(), 0u);
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        after.push_back(e.path().filename());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "the program writes no files";
}

// A picture missing during the credits ends the program with the music playing: the
// clock interrupt is given back and the screen is in text mode with the message.
TEST_F(EndingTest, AMissingCreditsPictureEndsTheProgramCleanly) {
    for (const char* missing : {"END1.FBK", "END2.FBK"}) {
        SCOPED_TRACE(missing);
        prepare({missing});
        ASSERT_EQ(run(&veskaend_main), 0);
        EXPECT_EQ(pc().dos().console(), std::string("File not found : ") + missing);
        EXPECT_EQ(pc().vector(8), &platform::bios_clock_handler);
        EXPECT_EQ(pc().pit().period(), 65536u);
        EXPECT_EQ(pc().vga().mode(), 0x03);
        EXPECT_GT(platform::seconds_from_osc(pc().now()), 7.0);  // after the cue
    }
}

}  // namespace
