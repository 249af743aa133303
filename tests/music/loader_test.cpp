// The song and bank loaders: song memory pages, the header fields, the instrument search.
#include <gtest/gtest.h>

#include <algorithm>

#include "music/ims_format.h"
#include "music/soundlib.h"
#include "platform/machine.h"
#include "tests/support/pc_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The period 251 does not divide the 32768-byte page, so pattern(32768) is 138 rather than 0, and
// a byte taken from the wrong page would not match.
uint8_t pattern(uint32_t i) {
    return uint8_t(i % 251);
}

// Timbre value k is fill + k, so value 0 shows which record was taken and value 27 shows the whole
// record came across.
music::Instrument instrument(const std::string& name, uint8_t fill) {
    music::Instrument ins{name, {}};
    for (size_t k = 0; k < ins.timbre.size(); k++) ins.timbre[k] = uint8_t(fill + k);
    return ins;
}

// Boots a machine for each test. The helpers write song and bank files into it and run the loader,
// and the tests then read its results from the fixture's variables.
class LoaderTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // The stream is stream_bytes of pattern, so the expected byte at any offset is known.
    void write_song(const std::string& file, uint32_t stream_bytes,
                    const std::vector<std::string>& names, uint8_t mode = 0) {
        music::ImsSong song;
        song.basic_tempo = 100;
        song.instruments = names;
        song.events.resize(stream_bytes);
        for (uint32_t i = 0; i < stream_bytes; i++) song.events[i] = pattern(i);
        Bytes bytes = music::write_ims(song);
        bytes[58] = mode;  // any byte, also ones the writer would refuse
        write_file(file, bytes);
    }
    // Loads and returns the exit status the loader ended the program with, or -1.
    int load(const char* song, const char* bank) {
        // On failure the loader ends the program through ProgramExit. A normal return gives -1,
        // which the tests take as a load that went through.
        try {
            load_ims(song, bank);
        } catch (const platform::ProgramExit& e) {
            return e.status;
        }
        return -1;
    }
    // ins_data holds 28 values per instrument, so instrument i starts 28 × i values in.
    const int16_t* timbre(int i) const { return ins_data + i * 28; }
};

// Song memory is taken in 32768-byte pages. 40000 bytes make one full page with 7232 left over,
// and at most six pages (196608 bytes) are kept.
TEST_F(LoaderTest, SongMemoryPages) {
    struct Row {
        uint32_t stream;  // bytes the header announces and the file holds
        uint32_t kept;    // byte_size after loading
        uint16_t full, partial;
    };
    const Row rows[] = {
        {100, 100, 0, 100},
        {32768, 32768, 1, 0},
        {40000, 40000, 1, 7232},
        {65536, 65536, 2, 0},
        {196608, 196608, 6, 0},
        {200000, 196608, 6, 0},  // more than six pages: the rest is left out
    };
    // The bank is written once, and each row reboots relying on the file still being there.
    write_file("B.BNK", music::write_bnk({instrument("piano", 10)}));
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "stream of " << row.stream << " bytes");
        boot();
        write_song("S.IMS", row.stream, {"piano"});
        ASSERT_EQ(load("S.IMS", "B.BNK"), -1);
        EXPECT_EQ(byte_size, row.kept);
        EXPECT_EQ(page_num, row.full);
        EXPECT_EQ(page_etc, row.partial);
        // Checks the first byte, both sides of the first page boundary and the last kept byte.
        // Indexes beyond a short stream, such as 32767 for a 100-byte one, are skipped.
        for (uint32_t i : {0u, 32767u, 32768u, row.kept - 1}) {
            if (i < row.kept) {
                EXPECT_EQ(readmem(i), pattern(i)) << "index " << i;
            }
        }
        EXPECT_EQ(readmem(row.kept), 0);  // nothing is read outside song memory
        EXPECT_EQ(readmem(0xFFFFFFFF), 0);
        // The names follow the whole stream, also the part that was left out.
        ASSERT_EQ(ins_num, 1);
        EXPECT_STREQ(ins_name, "piano");
        EXPECT_EQ(timbre(0)[0], 10);
    }
}

TEST_F(LoaderTest, HeaderFieldsAndAShortFile) {
    struct Row {
        uint8_t mode_byte;
        int16_t mode, voices;
    };
    // Mode byte 0 gives mode 0 with 9 voices, and any nonzero byte, 7 included, gives mode 1 with
    // 11 voices.
    for (const Row row : {Row{0, 0, 9}, Row{1, 1, 11}, Row{7, 1, 11}}) {
        SCOPED_TRACE(testing::Message() << "mode byte " << int(row.mode_byte));
        boot();
        write_file("B.BNK", music::write_bnk({}));
        write_song("S.IMS", 20, {}, row.mode_byte);
        ASSERT_EQ(load("S.IMS", "B.BNK"), -1);
        EXPECT_EQ(d_mode, row.mode);
        EXPECT_EQ(ch_num, row.voices);
        EXPECT_EQ(basic_tempo, 100);
        EXPECT_EQ(ins_num, 0);
    }
    // A header announcing more than the file holds: the stream is what the file has.
    Bytes file = read_file("S.IMS");
    // The length is stored low byte first, so 0x03E8 is 1000.
    file[42] = 0xE8, file[43] = 0x03;  // 1000 bytes
    // Keeps the header and only 10 stream bytes of the last row's song.
    file.resize(71 + 10);
    write_file("S.IMS", file);
    boot();
    ASSERT_EQ(load("S.IMS", "B.BNK"), -1);
    EXPECT_EQ(byte_size, 10u);
    EXPECT_EQ(readmem(9), pattern(9));
    EXPECT_EQ(readmem(10), 0);
    EXPECT_EQ(ins_num, 0);
}

// Each song name is lower-cased and sought in the bank by bisection. A found record's 28 values
// are copied into that instrument's slot, and a missing name leaves the slot all zero.
TEST_F(LoaderTest, InstrumentSearch) {
    auto sorted_bank = [] {
        return music::write_bnk({instrument("bass", 20), instrument("flute", 30),
                                 instrument("piano", 40), instrument("strings", 50),
                                 instrument("Organ", 60)});
    };
    // Built by hand: b, c, a is not in order, so the search cannot reach "a".
    auto unsorted_bank = [] {
        // With b, c, a the middle entry is c, so "c" is found at once. "b" sorts below c and is
        // found on the left, but "a" goes left past b and is never reached.
        Bytes bank = music::write_bnk({instrument("a", 1), instrument("b", 2), instrument("c", 3)});
        // Name list order after writing: a, b, c. Rotate it to b, c, a.
        Bytes rec(bank.begin() + 20, bank.begin() + 56);
        std::rotate(rec.begin(), rec.begin() + 12, rec.end());
        std::copy(rec.begin(), rec.end(), bank.begin() + 20);
        return bank;
    };
    // Overwrites the count at offsets 8 and 9, low byte first, leaving the records as they are.
    auto with_count = [](Bytes bank, uint16_t count) {
        bank[8] = uint8_t(count), bank[9] = uint8_t(count >> 8);
        return bank;
    };
    struct Row {
        const char* name;
        Bytes bank;
        std::vector<std::string> song;
        std::vector<int> expected_fill;  // first value of each record, 0: not found
    };
    const std::vector<Row> rows = {
        {"names found, song names lower-cased, duplicates share",
         sorted_bank(),
         {"PIANO", "bass", "strings", "Piano", "flute"},
         {40, 20, 50, 40, 30}},
        {"a name the bank lacks keeps an empty record", sorted_bank(), {"organ", "cello"}, {0, 0}},
        {"a bank entry with capitals is never found", sorted_bank(), {"ORGAN", "Organ"}, {0, 0}},
        {"the search is a bisection", unsorted_bank(), {"a", "b", "c"}, {0, 2, 3}},
        {"count 1: only the first name",
         with_count(music::write_bnk({instrument("bass", 20), instrument("flute", 30)}), 1),
         {"bass", "flute"},
         {20, 0}},
        {"count 0: an empty bank", with_count(sorted_bank(), 0), {"bass", "piano"}, {0, 0}},
        {"a count beyond the file's records", with_count(sorted_bank(), 900), {"zither"}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boot();
        write_file("B.BNK", row.bank);
        write_song("S.IMS", 4, row.song);
        ASSERT_EQ(load("S.IMS", "B.BNK"), -1);
        // Every song name takes a slot, found or not.
        ASSERT_EQ(ins_num, row.song.size());
        for (size_t i = 0; i < row.song.size(); i++) {
            SCOPED_TRACE(row.song[i]);
            const int16_t* t = timbre(int(i));
            EXPECT_EQ(t[0], row.expected_fill[i]);
            if (row.expected_fill[i] != 0) {
                EXPECT_EQ(t[27], row.expected_fill[i] + 27);
            }
            // A name that was not found must leave all 28 values at zero.
            for (int k = 0; row.expected_fill[i] == 0 && k < 28; k++) EXPECT_EQ(t[k], 0);
        }
    }
}

TEST_F(LoaderTest, ParameterBytesPastTheEndOfTheBankAreMinusOne) {
    Bytes bank = music::write_bnk({instrument("piano", 5)});
    // Cutting 8 bytes removes values 20 to 27 of the only record. The loader gives those -1, while
    // values 0 to 19 keep fill + k.
    bank.resize(bank.size() - 8);  // the last 8 parameter bytes are missing
    write_file("B.BNK", bank);
    write_song("S.IMS", 4, {"piano"});
    ASSERT_EQ(load("S.IMS", "B.BNK"), -1);
    EXPECT_EQ(timbre(0)[19], 5 + 19);
    for (int k = 20; k < 28; k++) EXPECT_EQ(timbre(0)[k], -1) << k;
}

TEST_F(LoaderTest, FailuresEndTheProgramWithAMessage) {
    struct Row {
        const char* name;
        const char* song;
        const char* bank;
        uint32_t heap;
        const char* message;
    };
    const Row rows[] = {
        {"song missing", "NONE.IMS", "B.BNK", 0, "\nNONE.IMS file not found"},
        {"bank missing", "S.IMS", "NONE.BNK", 0, "\nNONE.BNK file not found"},
        {"no bank named, standard.bnk missing", "S.IMS", nullptr, 0,
         "\nstandard.bnk file not found"},
        {"no memory for a page", "S.IMS", "B.BNK", 20000, "\nNot enough memory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = default_config();
        // A 20000-byte heap cannot hold even one 32768-byte page, and the 40000-byte stream needs
        // two.
        if (row.heap) config.heap_bytes = row.heap;
        boot(config);
        write_file("B.BNK", music::write_bnk({instrument("piano", 5)}));
        write_song("S.IMS", 40000, {"piano"});
        // Each failure ends the program with status 0 and a console message that starts with a
        // newline.
        EXPECT_EQ(load(row.song, row.bank), 0);
        EXPECT_EQ(pc().dos().console(), row.message);
    }
    // With no bank named, standard.bnk is read.
    boot();
    write_file("standard.bnk", music::write_bnk({instrument("piano", 7)}));
    write_song("S.IMS", 4, {"piano"});
    ASSERT_EQ(load("S.IMS", nullptr), -1);
    EXPECT_EQ(timbre(0)[0], 7);
    // The load leaves no file open.
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

}  // namespace
