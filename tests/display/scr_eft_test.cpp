// The row tables and the mode switches of the display module.
#include "display/scr_eft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"

namespace {

class ScrEftTest : public testsupport::PcTest {};

TEST_F(ScrEftTest, RandomLineIsAPermutationWhateverTheSeed) {
    // The generator is seeded from the time of day: different start times give
    // different draws, every one of them must still be a permutation of 0..199.
    std::array<int16_t, 200> first{};
    for (int second = 0; second < 12; second++) {
        SCOPED_TRACE(testing::Message() << "start second " << second);
        auto cfg = default_config();
        cfg.start.second = second * 5;
        boot(cfg);
        Init_Screen_Effect();
        std::array<int16_t, 200> sorted;
        std::copy(Random_Line, Random_Line + 200, sorted.begin());
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 200; i++) ASSERT_EQ(sorted[i], i);
        if (second == 0) std::copy(Random_Line, Random_Line + 200, first.begin());
        if (second == 1) {
            EXPECT_FALSE(std::equal(first.begin(), first.end(), Random_Line));
        }
        EXPECT_EQ(Screen_Line[0], 0);
        EXPECT_EQ(Screen_Line[1], 320);
        EXPECT_EQ(Screen_Line[199], 63680);
    }
}

TEST_F(ScrEftTest, ResetPointsMcgaAtTheScreenAndClearsTheRest) {
    boot();
    EXPECT_EQ(mcga, screen_memory());
    EXPECT_EQ(mcga1, nullptr);
    EXPECT_EQ(mcga2, nullptr);
    EXPECT_EQ(mcga3, nullptr);
    init();
    EXPECT_EQ(pc().vga().mode(), 0x13);
    deinit();
    EXPECT_EQ(pc().vga().mode(), 0x03);
}

}  // namespace
