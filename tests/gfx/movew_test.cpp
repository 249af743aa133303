// movew: an ascending copy of 16-bit words, source first.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "gfx/cfx4_lib.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"

namespace {

class MovewTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
};

std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(1));
    return v;
}

// The word loop as the original machine ran it: read a whole word, write it, move on.
void word_loop(std::vector<uint8_t>& buf, size_t src, size_t dst, uint16_t count) {
    for (size_t i = 0; i < size_t(count) * 2; i += 2) {
        const uint8_t lo = buf[src + i], hi = buf[src + i + 1];
        buf[dst + i] = lo;
        buf[dst + i + 1] = hi;
    }
}

TEST_F(MovewTest, MatchesTheAscendingWordLoopForEveryOverlap) {
    struct Row {
        size_t src, dst;
        uint16_t count;
    };
    const Row rows[] = {
        {0, 100, 40},  // apart
        {100, 0, 40},  // apart, downwards
        {2, 0, 159},   // one row left by two pixels
        {1, 0, 50},    // downwards by an odd step
        {0, 2, 50},    // upwards by one word: the first word repeats
        {0, 1, 50},    // upwards by one byte
        {0, 6, 50},    // upwards by three words: a three-word pattern repeats
        {10, 10, 20},  // onto itself
        {0, 50, 0},    // nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "src " << row.src << " dst " << row.dst << " count " << row.count);
        std::vector<uint8_t> got = ramp(400), want = ramp(400);
        movew(got.data() + row.src, got.data() + row.dst, row.count);
        word_loop(want, row.src, row.dst, row.count);
        EXPECT_EQ(got, want);
    }
}

TEST_F(MovewTest, RowShiftKeepsTheLastTwoPixels) {
    std::vector<uint8_t> row = ramp(320);
    movew(row.data() + 2, row.data(), 159);
    for (int x = 0; x < 318; x++) ASSERT_EQ(row[x], uint8_t(x + 3)) << "x " << x;
    EXPECT_EQ(row[318], uint8_t(319));
    EXPECT_EQ(row[319], uint8_t(320));
}

TEST_F(MovewTest, ChargesScreenMemoryMoreThanMainMemory) {
    std::vector<uint8_t> a(64000, 9), b(64000);
    const platform::Profile& p = pc().profile();
    platform::OscTicks t0 = pc().now();
    movew(a.data(), b.data(), 32000);
    const platform::OscTicks to_memory = pc().now() - t0;
    t0 = pc().now();
    movew(a.data(), screen_memory(), 32000);
    const platform::OscTicks to_screen = pc().now() - t0;
    EXPECT_NEAR(double(to_memory), 64000.0 * double(p.mem_copy_byte_q8) / 256, 1.0);
    EXPECT_NEAR(double(to_screen), 64000.0 * double(p.screen_copy_byte_q8) / 256, 1.0);
    EXPECT_EQ(screen_memory()[63999], 9);
    t0 = pc().now();
    movew(a.data(), b.data(), 0);
    EXPECT_EQ(pc().now(), t0);
}

}  // namespace
