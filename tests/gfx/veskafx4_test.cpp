// Sprite bank files: loading, release, and the refusal of damaged files.
#include "gfx/veskafx4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/support/media_bytes.h"
#include "tests/support/pc_fixture.h"

namespace {

using testsupport::Bytes;
using testsupport::SpriteRecord;

class Fx4Test : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
};

// A solid w x h sprite of one colour.
SpriteRecord solid(int w, int h, uint8_t colour) {
    testsupport::SpriteImage s{w, h, std::vector<int>(size_t(w * h), colour)};
    return testsupport::fx4_record(s);
}

TEST_F(Fx4Test, LoadsRecordsBackToBack) {
    // A record of size 300 and height 2 takes exactly 304 bytes: a full row of 255
    // pixels (258 bytes) and a row of 39 (42 bytes).
    SpriteRecord big{255, 2, {}};
    // Each row is a skip, a count, that many pixels and a closing 255. That gives 3 + 255 bytes
    // for the first row and 3 + 39 for the second.
    big.rows = {0, 255};
    for (int k = 0; k < 255; k++) big.rows.push_back(uint8_t(k));
    big.rows.push_back(255);
    big.rows.insert(big.rows.end(), {0, 39});
    for (int k = 0; k < 39; k++) big.rows.push_back(7);
    big.rows.push_back(255);
    ASSERT_EQ(big.rows.size(), 300u);
    const SpriteRecord after = solid(3, 2, 9);
    write_file("TWO.FX4", testsupport::fx4_file({big, after}));

    const uint32_t heap_before = pc().dos().heap_used();
    Load_FX4("TWO.FX4", 3);
    const Fx4Bank& b = ITEM[3];
    ASSERT_EQ(b.count, 2);
    EXPECT_EQ(b.entry[0].width, 255);
    EXPECT_EQ(b.entry[0].height, 2);
    EXPECT_EQ(0, std::memcmp(b.entry[0].data, big.rows.data(), 300));
    EXPECT_EQ(b.entry[1].width, 3);
    EXPECT_EQ(b.entry[1].height, 2);
    EXPECT_EQ(0, std::memcmp(b.entry[1].data, after.rows.data(), after.rows.size()));
    // The heap grows by exactly the row data: 300 + 18 bytes here. Records, header and counts take
    // no heap block.
    EXPECT_EQ(pc().dos().heap_used() - heap_before, 300 + after.rows.size())
        << "each sprite's block is exactly its size";
    // The loader closes the file before returning.
    EXPECT_EQ(pc().dos().open_files(), 0u);

    // Banks 0-2 and 4-29 are untouched.
    for (int k = 0; k < kFx4Banks; k++) {
        if (k != 3) {
            EXPECT_EQ(ITEM[k].count, 0) << "bank " << k;
        }
    }
}

TEST_F(Fx4Test, CountFollowsTheLastSpriteNumber) {
    // The second argument of fx4_file is the last sprite number, and the count is one more: 0
    // gives 1 sprite.
    write_file("ONE.FX4", testsupport::fx4_file({solid(4, 4, 1)}, 0));
    Load_FX4("ONE.FX4", 0);
    EXPECT_EQ(ITEM[0].count, 1);

    // 65535 + 1 in 16 bits: no record is read, the bank is empty and the file is closed.
    write_file("NONE.FX4", testsupport::fx4_file({}, 65535));
    Load_FX4("NONE.FX4", 1);
    EXPECT_EQ(ITEM[1].count, 0);
    EXPECT_EQ(pc().dos().open_files(), 0u);

    // Exactly 40 sprites fill a bank.
    write_file("FULL.FX4", testsupport::fx4_file(std::vector<SpriteRecord>(40, solid(2, 2, 5))));
    Load_FX4("FULL.FX4", 2);
    EXPECT_EQ(ITEM[2].count, 40);
    EXPECT_EQ(ITEM[2].entry[39].width, 2);
}

TEST_F(Fx4Test, FreeReleasesRowDataOnce) {
    // Freeing a bank that was never loaded must leave the heap as it is.
    Free_FX4(5);  // never loaded: nothing to release
    write_file("A.FX4", testsupport::fx4_file({solid(4, 4, 1), solid(8, 2, 2)}));
    const uint32_t heap_before = pc().dos().heap_used();
    Load_FX4("A.FX4", 5);
    EXPECT_GT(pc().dos().heap_used(), heap_before);
    Free_FX4(5);
    EXPECT_EQ(pc().dos().heap_used(), heap_before);
    // Only the row data goes. Put_FX on a freed bank still draws nothing, as PutFxTest shows.
    EXPECT_EQ(ITEM[5].count, 2) << "the count and the boxes stay";
    EXPECT_EQ(ITEM[5].entry[1].width, 8);
    Free_FX4(5);  // a second release is harmless
    EXPECT_EQ(pc().dos().heap_used(), heap_before);

    // Bank numbers outside 0..29 load and release nothing.
    Load_FX4("A.FX4", 30);
    Load_FX4("A.FX4", -1);
    Free_FX4(30);
    EXPECT_EQ(pc().dos().heap_used(), heap_before);
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

// Entry: loads the bank file "T.FX4" into bank 0.
int load_t() {
    Load_FX4("T.FX4", 0);
    return 9;
}

TEST_F(Fx4Test, DamagedFilesAreRefusedByName) {
    const Bytes ok = testsupport::fx4_file({solid(4, 2, 1), solid(3, 3, 2)});
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = ok;
        b[at] = v;
        return b;
    };
    // 30 header bytes come before the first record, whose 4-byte head precedes its rows. A 32-byte
    // file therefore ends inside that head.
    const size_t rec0 = 30;  // first record: width, height, size (high, low), rows
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The damage cases use solid(4, 2, 1). Setting the width to 3 makes each 4-pixel run too wide,
    // and setting the height to 3 asks for a third row with no data behind it. Byte 6 of the rows
    // is the first row's 255 after skip, count and four pixels, so zeroing it removes that
    // terminator.
    const Case cases[] = {
        {"ends in the header", Bytes(29, 0), "\nT.FX4: file ends early"},
        {"ends in a record's head", Bytes(ok.begin(), ok.begin() + 32), "\nT.FX4: file ends early"},
        {"ends in the row data", Bytes(ok.begin(), ok.end() - 1), "\nT.FX4: file ends early"},
        {"declares a sprite more than it holds", testsupport::fx4_file({solid(4, 2, 1)}, 1),
         "\nT.FX4: file ends early"},
        {"41 sprites", testsupport::fx4_file(std::vector<SpriteRecord>(41, solid(1, 1, 1))),
         "\nT.FX4: more than 40 sprites"},
        {"last sprite number 1000", testsupport::fx4_file({}, 1000),
         "\nT.FX4: more than 40 sprites"},
        {"run wider than the box", with(rec0, 3), "\nT.FX4: sprite 0 does not fit its box"},
        {"more rows than the data holds", with(rec0 + 1, 3),
         "\nT.FX4: sprite 0 does not fit its box"},
        {"row without terminator", with(rec0 + 4 + 6, 0), "\nT.FX4: sprite 0 does not fit its box"},
    };
    for (const Case& c : cases) {
        // Booting again clears the console, files and heap, so each message is judged alone.
        boot();
        write_file("T.FX4", c.file);
        EXPECT_EQ(run(&load_t), 1) << c.name;
        EXPECT_EQ(pc().dos().console(), c.message) << c.name;
        EXPECT_EQ(pc().dos().open_files(), 0u) << c.name;
    }
}

TEST_F(Fx4Test, MissingFileEndsSilentlyAndNoMemoryEndsWithItsMessage) {
    EXPECT_EQ(run(&load_t), 0);
    EXPECT_EQ(pc().dos().console(), "");

    platform::MachineConfig config = default_config();
    // A 100-byte heap cannot hold the row data of both sprites written below.
    config.heap_bytes = 100;
    boot(config);
    write_file("T.FX4", testsupport::fx4_file({solid(8, 8, 1), solid(12, 12, 2)}));
    EXPECT_EQ(run(&load_t), 1);
    EXPECT_EQ(pc().dos().console(), "\n Cann't allocated memory");
}

TEST_F(Fx4Test, RowDataFitsItsBox) {
    struct Case {
        const char* name;
        Bytes rows;
        uint8_t width, height;
        bool fits;
    };
    // A run must end within the width: skip 2 with count 3 ends on 5, which fits a width of 5.
    // Skip 3 with count 3 reaches 6 and does not fit, and a skip of 6 alone also passes the edge.
    // Every row needs its 255, but bytes after the last row are allowed.
    const Case cases[] = {
        {"empty rows", {255, 255}, 5, 2, true},
        {"zero height, no data", {}, 5, 0, true},
        {"skip and run ending on the right edge", {2, 3, 7, 7, 7, 255}, 5, 1, true},
        {"two runs", {0, 1, 7, 1, 2, 8, 8, 255}, 5, 1, true},
        {"zero count run", {3, 0, 255}, 5, 1, true},
        {"trailing bytes after the last row", {255, 9, 9}, 5, 1, true},
        {"run one past the right edge", {3, 3, 7, 7, 7, 255}, 5, 1, false},
        {"skip alone past the right edge", {6, 0, 255}, 5, 1, false},
        {"count claims more bytes than remain", {0, 4, 7, 7}, 5, 1, false},
        {"ends after a skip", {0}, 5, 1, false},
        {"missing the last terminator", {255, 0, 1, 7}, 5, 2, false},
        {"no data for a row", {}, 5, 1, false},
    };
    for (const Case& c : cases) {
        // The arguments are the row data, its length, and the width and height it must fit.
        EXPECT_EQ(fx4_rows_fit(c.rows.data(), uint32_t(c.rows.size()), c.width, c.height), c.fits)
            << c.name;
    }
}

}  // namespace
