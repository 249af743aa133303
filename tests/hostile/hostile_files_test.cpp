// Hostile media files through the program's loaders: files cut at every structural
// boundary, counts that overflow 16 bits, offsets past the end, zero and maximum sizes.
// Each row names the outcome the program defines for it, or the safe refusal it makes:
// the exit status (or kReturned when the loader came back), the console text, and what
// the loader left in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "anim/backfli.h"
#include "anim/fli_format.h"
#include "anim/open_dac.h"
#include "app/veskaend.h"
#include "display/palette.h"
#include "display/scr_eft.h"
#include "gfx/loadsfbk.h"
#include "gfx/veskafx4.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"
#include "tools/commands/launch.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kReturned = 77;  // the status of a run whose loader returned

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::function<void()> g_action;
int run_action() {
    g_action();
    return kReturned;
}

class HostileFilesTest : public testsupport::PcTest {
  protected:
    // Runs `action` on a fresh machine whose drive holds exactly `files`; returns the status.
    int run_with(const std::vector<std::pair<std::string, Bytes>>& files,
                 std::function<void()> action, uint32_t heap_bytes = 560 * 1024) {
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        for (const auto& [name, bytes] : files) write_file(name, bytes);
        auto cfg = default_config();
        cfg.heap_bytes = heap_bytes;
        boot(cfg);
        g_action = std::move(action);
        return run(&run_action);
    }
};

// ---- Palettes ---------------------------------------------------------------------------

TEST_F(HostileFilesTest, Palettes) {
    // Palette 0 holds i % 60 at byte i, palette 1 holds 61 + i % 3.
    Bytes two(1536);
    for (size_t i = 0; i < 768; i++) two[i] = uint8_t(i % 60), two[768 + i] = uint8_t(61 + i % 3);
    struct Row {
        const char* name;
        bool present;
        Bytes file;
        int16_t n;
        int red0, blue255;  // entry 0's red and entry 255's blue afterwards (42: unchanged)
    };
    const Row rows[] = {
        {"missing file", false, {}, 0, 42, 42},
        {"empty file", true, {}, 0, 255, 255},
        {"cut one byte short", true, cut(two, 767), 0, 0, 255},
        {"exactly one palette", true, cut(two, 768), 0, 0, 47},
        {"second palette", true, two, 1, 61, 63},
        {"one past the last palette", true, two, 2, 255, 255},
        {"negative number reads palette 0", true, two, -1, 0, 47},
        {"largest number", true, two, 32767, 255, 255},
        {"components above 63 kept as stored", true, repeat(768, 0x80), 0, 0x80, 0x80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, Bytes>> files;
        if (row.present) files.push_back({"P.PAL", row.file});
        const int status = run_with(files, [&] {
            std::memset(R, 42, 256), std::memset(G, 42, 256), std::memset(B, 42, 256);
            Load_Palette("P.PAL", row.n, R, G, B);
        });
        EXPECT_EQ(status, kReturned);
        EXPECT_EQ(pc().dos().console(), "");
        EXPECT_EQ(pc().dos().open_files(), 0u);
        EXPECT_EQ(R[0], row.red0);
        EXPECT_EQ(B[255], row.blue255);
    }
}

// ---- FBK pictures -----------------------------------------------------------------------

Bytes fbk_header() {
    return repeat(30, 0);
}
// Row code of 320 pixels of value v: five runs of 63 and one of 5.
Bytes plain_row(uint8_t v) {
    Bytes r;
    for (int i = 0; i < 5; i++) r = r + Bytes{0xFF, v};
    return r + Bytes{0xC5, v};
}

TEST_F(HostileFilesTest, Pictures) {
    Bytes whole = fbk_header();
    for (int y = 0; y < 200; y++) whole = whole + plain_row(uint8_t(y % 0xC0));
    // Row 0: 315 pixels of 1, then a run of 10 of which 5 fit; row 1 starts after it.
    const Bytes overlong =
        fbk_header() + Bytes{0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xFF, 1, 0xCA, 2, 3};
    Bytes zero_runs = fbk_header();
    for (int i = 0; i < 1000; i++) zero_runs = zero_runs + Bytes{0xC0, 9};
    zero_runs = zero_runs + Bytes{4};

    struct Row {
        const char* name;
        bool present;
        Bytes file;
        std::string console;
        int status;
        // Expected pixels at (x, y) ... ; the rest of the picture is checked by `rest`.
        std::vector<std::tuple<int, int, int>> pixels;
        int rest;  // value of every pixel from the last listed one on; -1: not checked
    };
    const Row rows[] = {
        {"missing file", false, {}, "File not found : P.FBK", 0, {{0, 0, 0x11}}, 0x11},
        {"empty file", true, {}, "", kReturned, {{0, 0, 255}}, 255},
        {"cut inside the header", true, repeat(10, 0), "", kReturned, {{0, 0, 255}}, 255},
        {"header only", true, fbk_header(), "", kReturned, {{0, 0, 255}}, 255},
        {"cut after the first row",
         true,
         fbk_header() + plain_row(1),
         "",
         kReturned,
         {{319, 0, 1}, {0, 1, 255}},
         255},
        {"cut between a run and its value",
         true,
         fbk_header() + Bytes{7, 0xC5},
         "",
         kReturned,
         {{0, 0, 7}, {1, 0, 255}},
         255},
        {"run past the row end",
         true,
         overlong,
         "",
         kReturned,
         {{314, 0, 1}, {315, 0, 2}, {319, 0, 2}, {0, 1, 3}, {1, 1, 255}},
         255},
        {"zero-length runs", true, zero_runs, "", kReturned, {{0, 0, 4}, {1, 0, 255}}, 255},
        {"only zero-length runs",
         true,
         fbk_header() + repeat(70000, 0xC0),
         "",
         kReturned,
         {{0, 0, 255}},
         255},
        {"whole picture and trailing bytes",
         true,
         whole + repeat(5000, 0x33),
         "",
         kReturned,
         {{0, 0, 0}, {319, 199, 199 % 0xC0}},
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, Bytes>> files;
        if (row.present) files.push_back({"P.FBK", row.file});
        const int status = run_with(files, [&] {
            mcga2 = static_cast<uint8_t*>(farmalloc(64000));
            std::memset(mcga2, 0x11, 64000);
            Load_FBK("P.FBK", mcga2);
        });
        const uint8_t* picture = mcga2;  // the machine keeps its heap after the run
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(pc().dos().console(), row.console);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        for (auto [x, y, v] : row.pixels) EXPECT_EQ(picture[y * 320 + x], v) << x << "," << y;
        if (row.rest >= 0) {
            auto [x, y, v] = row.pixels.back();
            for (int i = y * 320 + x; i < 64000; i++)
                ASSERT_EQ(picture[i], row.rest) << "pixel " << i;
        }
    }
}

TEST_F(HostileFilesTest, ScrollingPictureWithAMissingOrEmptyHalf) {
    // The second half missing: the first half is decoded, then the program ends.
    int status = run_with({{"L.FBK", fbk_header() + plain_row(5)}}, [&] {
        mcga2 = static_cast<uint8_t*>(farcalloc(64000, 1));
        mcga3 = static_cast<uint8_t*>(farcalloc(64000, 1));
        Load_Scroll_FBK("L.FBK", "R.FBK");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pc().dos().console(), "File not found : R.FBK");
    EXPECT_EQ(pc().dos().open_files(), 0u);
    // Row 0: the left half decoded, the right half untouched; row 100 (in mcga3) read
    // past the end of the cut file.
    EXPECT_EQ(mcga2[319], 5);
    EXPECT_EQ(mcga2[320], 0);
    EXPECT_EQ(mcga3[0], 255);
    EXPECT_EQ(mcga3[320], 0);
    // Without its second buffer nothing is read, not even a missing file.
    status = run_with({}, [&] {
        mcga2 = static_cast<uint8_t*>(farcalloc(64000, 1));
        Load_Scroll_FBK("L.FBK", "R.FBK");
    });
    EXPECT_EQ(status, kReturned);
    EXPECT_EQ(pc().dos().console(), "");
}

// ---- FX4 sprite banks ----------------------------------------------------------------

// A bank file: the 28 unread header bytes, the last sprite number, the records.
Bytes fx4_file(uint16_t last, const Bytes& records) {
    return repeat(28, 0) + Bytes{uint8_t(last), uint8_t(last >> 8)} + records;
}
// One sprite record; the size field is the row data's length unless given.
Bytes sprite(uint8_t w, uint8_t h, const Bytes& rows, int size = -1) {
    const uint16_t n = uint16_t(size < 0 ? rows.size() : size_t(size));
    return Bytes{w, h, uint8_t(n >> 8), uint8_t(n)} + rows;
}
// A 3 x 2 sprite: row 0 three pixels, row 1 empty.
Bytes small_sprite() {
    return sprite(3, 2, {0, 3, 7, 8, 9, 255, 255});
}

TEST_F(HostileFilesTest, SpriteBanks) {
    Bytes forty;
    for (int i = 0; i < 40; i++) forty = forty + small_sprite();
    Bytes big_rows = Bytes{255} + repeat(65534, 0xAB);  // one empty row and unread bytes
    const std::string ends = "\nB.FX4: file ends early";
    const std::string too_many = "\nB.FX4: more than 40 sprites";
    struct Row {
        const char* name;
        bool present;
        Bytes file;
        int status;
        std::string console;
        int count;  // sprites kept in the bank
        uint32_t heap_bytes = 560 * 1024;
    };
    const Bytes two = fx4_file(1, small_sprite() + small_sprite());
    const Row rows[] = {
        {"missing file", false, {}, 0, "", 0},
        {"empty file", true, {}, 1, ends, 0},
        {"cut inside the header", true, repeat(20, 0), 1, ends, 0},
        {"cut inside the count", true, repeat(29, 0), 1, ends, 0},
        {"count 65535 wraps to an empty bank", true, fx4_file(0xFFFF, {}), kReturned, "", 0},
        {"40 sprites", true, fx4_file(39, forty), kReturned, "", 40},
        {"41 sprites", true, fx4_file(40, forty + small_sprite()), 1, too_many, 0},
        {"count with the high bit set", true, fx4_file(0x8000, forty), 1, too_many, 0},
        {"cut after the count", true, fx4_file(1, {}), 1, ends, 0},
        {"cut after a width", true, cut(two, 30 + 11 + 1), 1, ends, 1},
        {"cut after a height", true, cut(two, 30 + 11 + 2), 1, ends, 1},
        {"cut inside a size", true, cut(two, 30 + 11 + 3), 1, ends, 1},
        {"cut after a size", true, cut(two, 30 + 11 + 4), 1, ends, 1},
        {"cut inside the row data", true, cut(two, 30 + 11 + 6), 1, ends, 1},
        {"size past the end of the file", true, fx4_file(0, sprite(3, 2, {255, 255}, 0xFFFF)), 1,
         ends, 0},
        {"size 0 with rows to draw", true, fx4_file(0, sprite(3, 2, {}, 0)), 1,
         "\nB.FX4: sprite 0 does not fit its box", 0},
        {"size 0, width and height 0", true, fx4_file(0, sprite(0, 0, {})), kReturned, "", 1},
        {"maximum size", true, fx4_file(0, sprite(1, 1, big_rows)), kReturned, "", 1},
        {"row wider than its box", true, fx4_file(0, sprite(2, 1, {0, 3, 1, 2, 3, 255})), 1,
         "\nB.FX4: sprite 0 does not fit its box", 0},
        {"skip past the box", true, fx4_file(0, sprite(2, 1, {254, 1, 7, 255})), 1,
         "\nB.FX4: sprite 0 does not fit its box", 0},
        {"row without its end", true, fx4_file(0, sprite(3, 1, {0, 1, 7})), 1,
         "\nB.FX4: sprite 0 does not fit its box", 0},
        {"count of pixels past the data", true, fx4_file(0, sprite(200, 1, {0, 100, 1, 255})), 1,
         "\nB.FX4: sprite 0 does not fit its box", 0},
        {"second sprite damaged", true,
         fx4_file(1, small_sprite() + sprite(1, 1, {0, 2, 1, 1, 255})), 1,
         "\nB.FX4: sprite 1 does not fit its box", 1},
        {"no memory for the rows", true, two, 1, "\n Cann't allocated memory", 1, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, Bytes>> files;
        if (row.present) files.push_back({"B.FX4", row.file});
        const int status = run_with(
            files, [&] { Load_FX4("B.FX4", 0); }, row.heap_bytes);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(pc().dos().console(), row.console);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        EXPECT_EQ(ITEM[0].count, row.count);
        // Whatever stayed in the bank draws without leaving the buffer (the sanitizer build
        // checks), clipped and unclipped, as stored and mirrored.
        std::vector<uint8_t> buffer(64000);
        mcga1 = buffer.data();
        for (int16_t i = 0; i < ITEM[0].count; i++) {
            for (int16_t x : {-2, 0, 318}) {
                Put_FX(x, 198, 0, i, -1);
                Put_FX(x, 198, 0, i, 0);
            }
        }
        mcga1 = nullptr;
    }
}

TEST_F(HostileFilesTest, BankNumbersOutsideTheTableLoadNothing) {
    for (int16_t bank : {int16_t(-1), int16_t(30), int16_t(-32768)}) {
        SCOPED_TRACE(bank);
        const int status = run_with({}, [&] { Load_FX4("NONE.FX4", bank); });
        EXPECT_EQ(status, kReturned);  // not even the missing file is looked at
    }
}

// ---- IMS songs and BNK banks -----------------------------------------------------------

Bytes le32_bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// A song: the header with its stream length field, the stream, a skipped byte, the
// instrument count and the names (9 bytes each).
Bytes song_file(uint32_t length_field, const Bytes& stream, uint16_t count,
                const std::vector<std::string>& names) {
    Bytes header = repeat(42, 0) + le32_bytes(length_field) + repeat(25, 0);
    header[60] = 100;  // basic tempo
    Bytes file = header + stream + Bytes{0, uint8_t(count), uint8_t(count >> 8)};
    for (const std::string& n : names) {
        Bytes name(9, 0);
        std::copy(n.begin(), n.end(), name.begin());
        file = file + name;
    }
    return file;
}
// A bank: count, name list and parameter data offsets; one record "piano" at index 0.
Bytes bank_file(uint16_t count, uint32_t names_at, uint32_t params_at) {
    Bytes b = repeat(8, 0) + Bytes{uint8_t(count), uint8_t(count >> 8), 0, 0} +
              le32_bytes(names_at) + le32_bytes(params_at);
    b = b + Bytes{0, 0, 0, 'p', 'i', 'a', 'n', 'o', 0, 0, 0, 0};  // name record at 20
    for (int k = 0; k < 30; k++) b.push_back(uint8_t(k));         // parameter record at 32
    return b;
}

TEST_F(HostileFilesTest, SongsAndBanks) {
    // Note on (voice 0, note 60, volume 100), delay 4; note off, delay 4.
    const Bytes stream = {0x80, 60, 100, 4, 0x90, 60, 0, 4};
    const Bytes song = song_file(uint32_t(stream.size()), stream, 1, {"piano"});
    const Bytes bank = bank_file(1, 20, 32);
    const std::string no_memory = "\nNot enough memory";
    struct Row {
        std::string name;
        Bytes song, bank;
        int status;
        std::string console;
        uint32_t byte_size;  // the stream kept
        int16_t timbre0;     // ins_data[0] (first parameter byte of piano), -2: not checked
    };
    std::vector<Row> rows = {
        {"whole song and bank", song, bank, kReturned, "", 8, 2},
        {"stream length past the file", song_file(1000, stream, 1, {"piano"}), bank, kReturned, "",
         8 + 12, -2},
        {"stream length 0xFFFFFFFF", song_file(0xFFFFFFFF, stream, 1, {"piano"}), bank, kReturned,
         "", 8 + 12, -2},
        {"stream of zero length", song_file(0, {}, 1, {"piano"}), bank, kReturned, "", 0, 2},
        {"65535 instruments", song_file(8, stream, 0xFFFF, {"piano"}), bank, 0, no_memory, 8, -2},
        {"names cut short", cut(song, song.size() - 7), bank, kReturned, "", 8, 0},
        {"empty bank", song, {}, kReturned, "", 8, 0},
        {"bank cut inside its header", song, cut(bank, 14), kReturned, "", 8, 0},
        {"name list past the end", song, bank_file(1, 0xFFFFFFF0, 32), kReturned, "", 8, 0},
        {"65535 names past the end", song, bank_file(0xFFFF, 20, 32), kReturned, "", 8, -2},
        {"parameters past the end", song, bank_file(1, 20, 0x7FFFFFF0), kReturned, "", 8, -1},
    };
    for (size_t boundary : {0, 42, 46, 58, 60, 62, 71, 79, 80, 82})
        rows.push_back({"song cut at byte " + std::to_string(boundary), cut(song, boundary), bank,
                        kReturned, "", uint32_t(boundary > 71 ? 8 : 0), -2});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = run_with({{"S.IMS", row.song}, {"B.BNK", row.bank}}, [&] {
            load_ims("S.IMS", "B.BNK");
            // What was kept plays: a few thousand steps through the driver and the chip.
            SoundColdInit(0x388);
            SetMode(uint16_t(d_mode));
            for (int i = 0; i < 2000; i++) TimeOut();
        });
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(pc().dos().console(), row.console);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        EXPECT_EQ(byte_size, row.byte_size);
        if (row.timbre0 != -2) {
            ASSERT_EQ(ins_num, 1);
            EXPECT_EQ(ins_data[0], row.timbre0);
        }
    }
}

// ---- The animation archive and its index ---------------------------------------------

TEST_F(HostileFilesTest, AnimationArchives) {
    // One animation of two frames: a byte-run frame and a colour change.
    anim::FliAnimation a;
    for (int f = 0; f < 2; f++) {
        anim::FliPicture pic;
        pic.pixels.assign(64000, uint8_t(f * 3 + 1));
        pic.palette.fill(uint8_t(f * 20));
        a.frames.push_back(pic);
    }
    const anim::Archive archive = anim::build_archive({anim::encode_fli(a)});
    const Bytes& dat = archive.dat;
    const Bytes& ind = archive.ind;
    const uint32_t frame1 = 128, chunk1 = frame1 + 16;
    struct Row {
        std::string name;
        bool index_present;
        Bytes index, archive;
        int status;
        std::string console;
    };
    std::vector<Row> rows = {
        {"whole archive", true, ind, dat, kReturned, ""},
        {"index missing", false, {}, dat, 0, "File not found or file error : DAC.IND\n"},
        {"empty index", true, {}, dat, kReturned, ""},
        {"index cut inside an entry", true, cut(ind, 3), dat, kReturned, ""},
        {"offset past the end", true, le32_bytes(uint32_t(dat.size()) + 10) + cut(ind, 28), dat,
         kReturned, ""},
        {"offset 0xFFFFFFFF", true, le32_bytes(0xFFFFFFFF) + cut(ind, 28), dat, kReturned, ""},
        {"empty archive", true, ind, {}, kReturned, ""},
    };
    for (size_t boundary :
         {size_t(64), size_t(frame1), size_t(frame1 + 8), size_t(chunk1), size_t(chunk1 + 3),
          size_t(chunk1 + 6), size_t(chunk1 + 100), dat.size() - 1})
        rows.push_back({"archive cut at byte " + std::to_string(boundary), true, ind,
                        cut(dat, boundary), kReturned, ""});
    // Frame and chunk sizes and counts at their extremes.
    Bytes huge_frame = dat, negative_chunks = dat, huge_chunk = dat;
    for (int k = 0; k < 4; k++) huge_frame[frame1 + k] = 0xFF;
    negative_chunks[frame1 + 6] = 0x00, negative_chunks[frame1 + 7] = 0x80;
    for (int k = 0; k < 4; k++) huge_chunk[chunk1 + k] = 0xFF;
    rows.push_back({"frame size 0xFFFFFFFF", true, ind, huge_frame, kReturned, ""});
    rows.push_back({"chunk count -32768", true, ind, negative_chunks, kReturned, ""});
    rows.push_back({"chunk size 0xFFFFFFFF", true, ind, huge_chunk, kReturned, ""});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<std::string, Bytes>> files = {{"VESKADAC.DAT", row.archive}};
        if (row.index_present) files.push_back({"VESKADAC.IND", row.index});
        const int status = run_with(files, [] {
            Open_Dac();
            mcga1 = static_cast<uint8_t*>(farcalloc(64000, 1));
            mcga2 = static_cast<uint8_t*>(farcalloc(64000, 1));
            init_fli();
            for (int i = 0; i < 12; i++) {  // past the end: the animation loops
                display_fli("VESKADAC.DAT", 0);
                fli_to_screen();
                delay_ms(60);
            }
            end_fli();
        });
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(pc().dos().console(), row.console);
        EXPECT_EQ(pc().dos().open_files(), 0u);
    }
}

// ---- The launch record and the game's memory ------------------------------------------

// A memory image of `size` bytes with `text` at `at` (cut at the end of the image).
Bytes memory_with(size_t size, size_t at, const std::string& text) {
    Bytes m(size, ' ');
    for (size_t i = 0; i < text.size() && at + i < size; i++) m[at + i] = uint8_t(text[i]);
    return m;
}

TEST_F(HostileFilesTest, LaunchRecords) {
    const std::string title(kGameTitle, 10);  // with its NUL
    const Bytes good = tools::launch_record(4, 0x0010, 0x0005, 2);
    const Bytes memory = memory_with(0x200, 0x105, title);
    auto record = [](int16_t state, uint16_t seg, uint16_t off, uint16_t drive) {
        return tools::launch_record(state, seg, off, drive);
    };
    struct Row {
        std::string name;
        Bytes record;
        Bytes memory;
        bool passes;  // the checks pass: the screen is switched (and back)
    };
    std::vector<Row> rows = {
        {"45 bytes", good, memory, true},
        {"trailing bytes", good + Bytes{1, 2, 3}, memory, true},
        {"title's NUL on the last byte", record(4, 0x10, 0x05, 2), memory_with(0x10F, 0x105, title),
         true},
        {"title without its NUL at the end", record(4, 0x10, 0x05, 2),
         memory_with(0x10E, 0x105, title), false},
        {"pointer at the last byte", record(4, 0x10, 0xFF, 2), memory, false},
        {"pointer just past the end", record(4, 0x10, 0x100, 2), memory, false},
        {"pointer FFFF:FFFF", record(4, 0xFFFF, 0xFFFF, 2), memory, false},
        {"empty memory image", good, {}, false},
        {"state with 4 in its low byte", record(0x0104, 0x10, 0x05, 2), memory, false},
        {"state 4 with the sign bit", record(int16_t(0x8004), 0x10, 0x05, 2), memory, false},
        {"drive 65535 leaves C:", record(4, 0x10, 0x05, 0xFFFF), memory, true},
        {"unmapped drive Z: leaves C:", record(4, 0x10, 0x05, 25), memory, true},
    };
    for (size_t boundary : {0, 1, 2, 23, 25, 27, 41, 43, 44})
        rows.push_back(
            {"cut at byte " + std::to_string(boundary), cut(good, boundary), memory, false});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        write_file("MURDOL.DAT", row.record);
        auto cfg = default_config();
        cfg.game_memory = row.memory;
        boot(cfg);
        // The drive holds no media: a record that passes runs into the missing sprite bank,
        // which ends the program silently.
        EXPECT_EQ(run(&veskaend_main), 0);
        EXPECT_EQ(pc().dos().console(), "");
        EXPECT_EQ(pc().vga().mode_sets(), row.passes ? 2u : 0u);
        EXPECT_EQ(pc().vga().mode(), 0x03);
        EXPECT_EQ(getdisk(), 2);
        EXPECT_EQ(pc().dos().open_files(), 0u);
    }
}

}  // namespace
