// DOS on the emulated PC: drives and file lookup, buffered and handle files, the clock,
// the far heap, the console, exit hooks and the launching game's memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Each test starts from the default machine that SetUp boots; a test that needs another config
// calls boot again, replacing that machine.
class DosTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // Drive C: = dir(), drive D: = dir()/d.
    void boot_two_drives() {
        // The folder is made before boot(cfg), so drive D: points at an existing folder from the
        // start.
        fs::create_directory(dir() + "/d");
        auto cfg = default_config();
        cfg.drives['D'] = dir() + "/d";
        boot(cfg);
    }
    std::string read_all(const char* name) {
        DosFile* f = dos_fopen(name, "rb");
        if (!f) return "<none>";
        std::string s;
        // c is an int, so DOS_EOF is compared before the value is narrowed to a char.
        for (int c; (c = dos_fgetc(f)) != DOS_EOF;) s += char(c);
        dos_fclose(f);
        return s;
    }
};

// Each row must open through both the buffered and the handle calls exactly when it has content.
// Lookup ignores case but accepts no folder part, drive prefix, parent step or host path.
TEST_F(DosTest, FileNamesAreFoundWithoutCaseAndCannotLeaveTheDriveFolder) {
    fs::create_directory(dir() + "/sub");
    write_file("GAME.DAT", bytes("game"));
    write_file("sub/INNER.DAT", bytes("inner"));
    // A file beside the drive folder, named after it so that parallel runs do not meet.
    const std::string outside = fs::path(dir()).filename().string() + ".dat";
    write_file("../" + outside, bytes("outside"));
    struct Row {
        const char* name;
        const char* content;
    };
    const Row rows[] = {
        {"GAME.DAT", "game"},
        {"game.dat", "game"},
        {"GaMe.DaT", "game"},
        {"GAME.DA", "<none>"},
        {"", "<none>"},
        {".", "<none>"},
        {"..", "<none>"},
        {"sub", "<none>"},  // a folder is no file
        {"sub/INNER.DAT", "<none>"},
        {"sub\\INNER.DAT", "<none>"},
        {"../*", "<none>"},
        {"..\\*", "<none>"},
        {"C:GAME.DAT", "<none>"},
        {"C:\\GAME.DAT", "<none>"},
        {"/etc/passwd", "<none>"},
    };
    for (const Row& row : rows) {
        std::string name = row.name;
        if (name.size() > 1 && name.back() == '*') name = name.substr(0, name.size() - 1) + outside;
        EXPECT_EQ(read_all(name.c_str()), row.content) << "name \"" << name << "\"";
        EXPECT_EQ(dos_open(name.c_str(), DOS_O_RDONLY | DOS_O_BINARY) >= 0,
                  std::string(row.content) != "<none>")
            << "handle open of \"" << name << "\"";
    }
    // The outside file lies beside dir(), not in it, so it is removed here by hand.
    fs::remove(dir() + "/../" + outside);

    // When two host files differ only in case, the exact name wins.
    write_file("pic.fbk", bytes("lower"));
    write_file("PIC.FBK", bytes("upper"));
    EXPECT_EQ(read_all("PIC.FBK"), "upper");
    EXPECT_EQ(read_all("pic.fbk"), "lower");
}

// Drive numbers count from A: = 0, so C: is 2 and D: is 3. setdisk(2) before each row stops one
// row's result from carrying into the next.
TEST_F(DosTest, SetdiskSelectsMappedDrivesOnly) {
    boot_two_drives();
    write_file("WHERE.TXT", bytes("c"));
    write_file("d/WHERE.TXT", bytes("d"));
    struct Row {
        int drive;
        int current_after;
    };
    // 0 and 1 (A: and B:) are unmapped, 25 is Z:, and 26, -1 and 0xFFFF are out of range. All of
    // them leave C: current.
    const Row rows[] = {{3, 3}, {2, 2}, {0, 2}, {1, 2}, {25, 2}, {26, 2}, {-1, 2}, {0xFFFF, 2}};
    for (const Row& row : rows) {
        setdisk(2);
        setdisk(row.drive);
        EXPECT_EQ(getdisk(), row.current_after) << "setdisk(" << row.drive << ")";
        // The lowercase name is found without case, and its content shows which drive's folder was
        // read.
        EXPECT_EQ(read_all("where.txt"), row.current_after == 3 ? "d" : "c") << row.drive;
    }
}

TEST_F(DosTest, BufferedAndHandleFilesReadSeekAndClose) {
    write_file("DATA.BIN", bytes("0123456789"));
    DosFile* f = dos_fopen("data.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(dos_fread(buf, 1, 4, f), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Ten bytes, two back from the end, gives position 8. The fread of 8 that follows therefore
    // gets only "89".
    EXPECT_EQ(dos_fseek(f, -2, SEEK_END), 0);
    EXPECT_EQ(dos_ftell(f), 8);
    EXPECT_EQ(dos_fread(buf, 1, 8, f), 2u);  // short read at the end
    EXPECT_EQ(dos_fgetc(f), DOS_EOF);
    EXPECT_EQ(dos_fclose(f), 0);

    const int h = dos_open("DATA.BIN", DOS_O_RDONLY | DOS_O_BINARY);
    ASSERT_GE(h, 0);
    // From 7, a read of 8 gets the three bytes "789".
    EXPECT_EQ(dos_lseek(h, 7, SEEK_SET), 7);
    EXPECT_EQ(dos_read(h, buf, 8), 3);
    EXPECT_EQ(dos_lseek(h, 100, SEEK_SET), 100);  // past the end is allowed...
    EXPECT_EQ(dos_read(h, buf, 8), 0);            // ...and reads nothing
    // 100 - 200 would be -100, so the seek is refused with -1.
    EXPECT_EQ(dos_lseek(h, -200, SEEK_CUR), -1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_close(h), -1);
    EXPECT_EQ(dos_read(h, buf, 1), -1);
    EXPECT_EQ(pc().dos().open_files(), 0u);

    // A read-only file opens for reading, not for reading and writing, whoever runs us.
    chmod((dir() + "/DATA.BIN").c_str(), 0444);
    EXPECT_EQ(dos_fopen("DATA.BIN", "r+b"), nullptr);
    DosFile* ro = dos_fopen("DATA.BIN", "rb");
    EXPECT_NE(ro, nullptr);
    EXPECT_EQ(dos_fwrite("x", 1, 1, ro), 0u);
    dos_fclose(ro);

    // A failed open that the caller does not check reads nothing and does not crash.
    DosFile* none = dos_fopen("MISSING.BIN", "rb");
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(dos_fgetc(none), DOS_EOF);
    EXPECT_EQ(dos_fread(buf, 1, 1, none), 0u);
    EXPECT_EQ(dos_fseek(none, 0, SEEK_SET), -1);
}

// A memory drive answers every file call as a host folder does: one script of calls
// gives the same results on drive C: (a folder) and on drive M: (memory), and leaves the
// same files behind.
TEST_F(DosTest, AMemoryDriveAnswersAsAFolderDoes) {
    auto memory = std::make_shared<platform::MemoryDrive>();
    // Both drives get the same two files, so a run of the script on either one starts from equal
    // contents.
    for (const auto& [name, content] : {std::pair{"GAME.DAT", "0123456789"}, {"song.ims", "abc"}}) {
        write_file(name, bytes(content));
        memory->files[name] = bytes(content);
    }
    auto cfg = default_config();
    cfg.memory_drives['M'] = memory;
    boot(cfg);
    // Every result is widened to long and pushed in order, so two runs compare as whole vectors.
    const auto script = [] {
        std::vector<long> out;
        char buf[8] = {};
        DosFile* f = dos_fopen("game.dat", "rb");
        out.push_back(f != nullptr);
        // Three-byte items, two of them, read "012345": two whole items, buf[5] is '5', and the
        // next fgetc gives '6'.
        out.push_back(long(dos_fread(buf, 3, 2, f)));
        out.push_back(buf[5]);
        out.push_back(dos_fgetc(f));
        out.push_back(dos_fseek(f, -2, SEEK_END));
        out.push_back(long(dos_fread(buf, 3, 2, f)));  // two bytes: no whole item
        out.push_back(dos_ftell(f));
        out.push_back(dos_fgetc(f));
        out.push_back(dos_fseek(f, 20, SEEK_SET));
        out.push_back(dos_fgetc(f));
        out.push_back(dos_fseek(f, -30, SEEK_CUR));
        out.push_back(dos_ftell(f));
        out.push_back(long(dos_fwrite("x", 1, 1, f)));  // opened for reading only
        dos_fclose(f);

        const int h = dos_open("SONG.IMS", DOS_O_RDONLY | DOS_O_BINARY);
        out.push_back(h >= 0);
        // "abc" ends at 3, then +5 gives 8, and the read there gets nothing. After a seek to 1,
        // the read of 4 gets "bc", so buf[1] is 'c'.
        out.push_back(dos_lseek(h, 0, SEEK_END));
        out.push_back(dos_lseek(h, 5, SEEK_CUR));
        out.push_back(dos_read(h, buf, 4));
        out.push_back(dos_lseek(h, -1, SEEK_SET));
        out.push_back(dos_lseek(h, 1, SEEK_SET));
        out.push_back(dos_read(h, buf, 4));
        out.push_back(buf[1]);
        dos_close(h);

        // "AB" overwrites "01". The seek to 12 and the "Z" grow the ten-byte file to 13 bytes,
        // with bytes 10 and 11 zero, and ftell reads 13.
        f = dos_fopen("GAME.DAT", "r+b");  // in place; past the end leaves zeros
        out.push_back(long(dos_fwrite("AB", 1, 2, f)));
        out.push_back(dos_fseek(f, 12, SEEK_SET));
        out.push_back(long(dos_fwrite("Z", 1, 1, f)));
        out.push_back(dos_ftell(f));
        dos_fclose(f);
        f = dos_fopen("NEW.DAT", "wb");
        out.push_back(long(dos_fwrite("new", 1, 3, f)));
        dos_fclose(f);
        // Appending through the lowercase name reaches the same NEW.DAT, making "newer"; the next
        // "wb" cuts it back before writing "newest".
        f = dos_fopen("new.dat", "ab");
        out.push_back(long(dos_fwrite("er", 1, 2, f)));
        dos_fclose(f);
        f = dos_fopen("NEW.DAT", "wb");  // truncated, then written again
        out.push_back(long(dos_fwrite("newest", 1, 6, f)));
        dos_fclose(f);
        for (const char* name : {"MISSING.DAT", "../GAME.DAT", "C:GAME.DAT", "", "."})
            out.push_back(dos_fopen(name, "rb") != nullptr);
        return out;
    };
    // The C: run changes only the host copies, so the M: run begins from the untouched memory
    // files.
    setdisk(2);
    const std::vector<long> on_folder = script();
    // 'M' - 'A' is drive number 12.
    setdisk('M' - 'A');
    ASSERT_EQ(getdisk(), 'M' - 'A');
    EXPECT_EQ(script(), on_folder);
    EXPECT_EQ(pc().dos().open_files(), 0u);

    // "AB", then "23456789", two zero bytes and "Z": 13 bytes, built with an explicit length so
    // the zeros stay.
    const std::string game("AB23456789\0\0Z", 13);
    EXPECT_EQ(memory->files["GAME.DAT"], bytes(game));
    EXPECT_EQ(read_all("GAME.DAT"), game);
    EXPECT_EQ(memory->files["NEW.DAT"], bytes("newest"));
    setdisk(2);
    EXPECT_EQ(read_all("GAME.DAT"), game);
    EXPECT_EQ(read_all("NEW.DAT"), "newest");
    // GAME.DAT, song.ims and NEW.DAT: the lowercase append added no key of its own.
    EXPECT_EQ(memory->files.size(), 3u);
}

TEST_F(DosTest, FtimeMovesInStepsOfAboutFiftyFiveMilliseconds) {
    std::vector<int64_t> changes;  // virtual ms at which the stamp changed
    DosTimeb last{};
    dos_ftime(&last);
    std::set<int64_t> steps_ms;
    for (int ms = 1; ms <= 2000; ms++) {
        pc().advance_to(platform::osc_from_ms(ms));
        DosTimeb t{};
        dos_ftime(&t);
        // Seconds and milliseconds are joined into one millisecond count. The ASSERT_GE checks
        // that the stamp never goes back.
        const int64_t a = int64_t(last.time) * 1000 + last.millitm;
        const int64_t b = int64_t(t.time) * 1000 + t.millitm;
        ASSERT_GE(b, a);
        if (b != a) {
            steps_ms.insert(b - a);
            changes.push_back(ms);
        }
        last = t;
    }
    // 18.2 steps a second, each reading 50 or 60 ms (the clock counts hundredths).
    EXPECT_NEAR(double(changes.size()), 36.4, 1.0);
    for (int64_t step : steps_ms) EXPECT_TRUE(step == 50 || step == 60) << step;
    for (size_t i = 1; i < changes.size(); i++)
        EXPECT_NEAR(double(changes[i] - changes[i - 1]), 54.9, 1.0);
}

TEST_F(DosTest, StartTimeReadsBackAndSleepAndDelayLastTheirTime) {
    DosTimeb t{};
    dos_ftime(&t);
    // 12 hours is 43200 seconds into the day.
    EXPECT_EQ(t.time % 86400, 12 * 3600);  // the fixture starts at 12:00:00
    EXPECT_LT(t.millitm, 60);

    for (unsigned s : {1u, 3u}) {
        const double t0 = platform::seconds_from_osc(pc().now());
        sleep_s(s);
        // The 0.06 s margin is about one 55 ms tick.
        EXPECT_NEAR(platform::seconds_from_osc(pc().now()) - t0, double(s), 0.06) << s;
    }
    const platform::OscTicks d0 = pc().now();
    delay_ms(250);
    // delay_ms must advance by exactly 250 ms of oscillator ticks, with no tick rounding.
    EXPECT_EQ(pc().now() - d0, platform::osc_from_ms(250));
}

// With a 100000-byte budget, 64000 fits, but a second 64000 (128000 in all) does not. calloc of
// 9000 x 4 = 36000 brings the total to exactly 100000 and still fits, and index 35999 is its last
// byte. Once a is freed, 64000 fits again.
TEST_F(DosTest, FarHeapKeepsToItsBudget) {
    auto cfg = default_config();
    cfg.heap_bytes = 100000;
    boot(cfg);
    void* a = farmalloc(64000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(farmalloc(64000), nullptr);
    EXPECT_EQ(pc().dos().heap_used(), 64000u);
    void* c = farcalloc(9000, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(c)[35999], 0);
    // 0x10000 x 0x10000 is 2^32 bytes, beyond the budget.
    EXPECT_EQ(farcalloc(0x10000, 0x10000), nullptr);
    farfree(a);
    void* b = farmalloc(64000);
    EXPECT_NE(b, nullptr);
    farfree(b);
    farfree(c);
    farfree(nullptr);
    EXPECT_EQ(pc().dos().heap_used(), 0u);
    int stack_var = 0;
    // Freeing a pointer the far heap never gave out raises MachineFault.
    EXPECT_THROW(farfree(&stack_var), platform::MachineFault);
}

// The hooks are lambdas without captures, so they record their order in this namespace-scope
// string.
std::string hook_order;
// dos_exit(7) ends the run, so run() returns 7.
int exiting_entry() {
    dos_atexit([] { hook_order += "1"; });
    dos_atexit([] { hook_order += "2"; });
    dos_printf("Memory error.%c", '\n');
    dos_puts_raw("raw");
    dos_exit(7);
}
int exit_in_handler_entry() {
    // Vector 8 is the PC timer interrupt (IRQ 0); its handler exits with 5 during the one-second
    // sleep.
    setvect(8, [] { dos_exit(5); });
    sleep_s(1);
    return 0;
}

TEST_F(DosTest, ExitRunsHooksLastFirstAndReturnsTheStatus) {
    hook_order.clear();
    auto cfg = default_config();
    cfg.echo_console = true;
    boot(cfg);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(exiting_entry), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Memory error.\nraw");
    EXPECT_EQ(pc().dos().console(), "Memory error.\nraw");
    EXPECT_EQ(std::string(pc().vga().text_screen(), 13), "Memory error.");
    // Hooks run last registered first: "2", then "1".
    EXPECT_EQ(hook_order, "21");

    // An exit from inside an interrupt handler leaves the machine usable for the hooks.
    boot();
    EXPECT_EQ(run(exit_in_handler_entry), 5);
    // After the exit the handler's state is unwound: interrupts are on again and IRQ 0 is no
    // longer in service.
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_FALSE(pc().pic().in_service(0));
}

TEST_F(DosTest, GameMemoryStringsAreBoundsChecked) {
    auto cfg = default_config();
    cfg.game_memory = {'a', 'b', 0, 'c', 'd', 0, 'e', 'f'};
    boot(cfg);
    struct Row {
        uint32_t address;
        const char* expect;  // nullptr: no string
    };
    // Addresses 6 and 7 start "ef", which has no terminating zero before the image ends. Address 8
    // is one past the image, and the last two lie far beyond it.
    const Row rows[] = {{0, "ab"},
                        {1, "b"},
                        {2, ""},
                        {3, "cd"},
                        {6, nullptr},
                        {7, nullptr},
                        {8, nullptr},
                        {0x10FFEF, nullptr},
                        {0xFFFFFFFFu, nullptr}};
    for (const Row& row : rows) {
        const char* s = game_memory_string(row.address);
        if (!row.expect) {
            EXPECT_EQ(s, nullptr) << "address " << row.address;
        } else {
            ASSERT_NE(s, nullptr) << "address " << row.address;
            EXPECT_STREQ(s, row.expect) << "address " << row.address;
        }
    }
    // The default boot loads no image, so even address 0 gives no string.
    boot();  // no image at all
    EXPECT_EQ(game_memory_string(0), nullptr);
}

}  // namespace
