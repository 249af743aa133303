#include "files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/same_file.h"
#include "tests/support/full_disk.h"
#include "tests/tools/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Only the files named: no temporary left beside them.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class OutputFileTest : public ::testing::Test {
  protected:
    testsupport::TempDir dir;
    std::string at(const std::string& name) { return dir / name; }
};

// Each way a write can end: only a commit changes the target; nothing else stays behind.
TEST_F(OutputFileTest, OnlyACommitReplacesTheTarget) {
    enum class End { commit, discard, destroyed, exception, failed_write };
    const struct {
        End end;
        bool existed;
        const char* expected;  // the target afterwards; null: no file
    } cases[] = {
        {End::commit, false, "new"},        {End::commit, true, "new"},
        {End::discard, true, "old"},        {End::discard, false, nullptr},
        {End::destroyed, true, "old"},      {End::exception, true, "old"},
        {End::failed_write, true, "old"},   {End::failed_write, false, nullptr},
    };
    for (const auto& c : cases) {
        const std::string target = at("out.bin");
        fs::remove(target);
        if (c.existed) put(target, "old");
        try {
            files::OutputFile out(target);
            ASSERT_TRUE(out.write(std::span(reinterpret_cast<const uint8_t*>("new"), 3)));
            EXPECT_EQ(slurp(target), c.existed ? "old" : "");  // nothing seen before the commit
            switch (c.end) {
                case End::commit: EXPECT_TRUE(out.commit()) << out.error(); break;
                case End::discard: out.discard(); break;
                case End::destroyed: break;
                case End::exception: throw std::runtime_error("cut");
                case End::failed_write:
                    EXPECT_FALSE(out.fail("the encoder stopped"));
                    EXPECT_EQ(out.error(), target + ": cannot write: the encoder stopped");
                    EXPECT_FALSE(out.commit());
                    break;
            }
        } catch (const std::runtime_error&) {
        }
        const int end = int(c.end);
        if (c.expected)
            EXPECT_EQ(slurp(target), c.expected) << "case " << end;
        else
            EXPECT_FALSE(fs::exists(target)) << "case " << end;
        EXPECT_EQ(names(dir.path()).size(), c.expected ? 1u : 0u) << "case " << end;
    }
}

// A replaced file keeps its permissions; a new one gets those of any new file; a link
// stays a link to the replaced file.
TEST_F(OutputFileTest, KeepsPermissionsAndLinks) {
    put(at("private.txt"), "old");
    chmod(at("private.txt").c_str(), 0640);
    files::write_file(at("private.txt"), std::string("new"));
    struct stat st {};
    ASSERT_EQ(stat(at("private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const mode_t mask = umask(022);
    files::write_file(at("fresh.txt"), std::string("x"));
    umask(mask);
    ASSERT_EQ(stat(at("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    fs::create_directory(at("real"));
    put(at("real/song.ims"), "old");
    fs::create_symlink("real/song.ims", at("link.ims"));
    files::write_file(at("link.ims"), std::string("new"));
    EXPECT_TRUE(fs::is_symlink(at("link.ims")));
    EXPECT_EQ(slurp(at("real/song.ims")), "new");
    EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"song.ims"});
}

// What cannot be written is refused at open, with the path and the reason.
TEST_F(OutputFileTest, RefusesWhatCannotBeWritten) {
    fs::create_directory(at("folder"));
    const struct {
        std::string path, reason;
    } cases[] = {
        {at("folder"), "it is a folder"},
        {at("missing/out.wav"), "no folder " + at("missing")},
        {"", "no file name"},
    };
    for (const auto& c : cases) {
        files::OutputFile out;
        EXPECT_FALSE(out.open(c.path));
        EXPECT_EQ(out.error(), c.path + ": cannot write: " + c.reason);
        EXPECT_THROW(files::write_file(c.path, std::string("x")), files::WriteError);
    }
    // A device is written in place.
    files::write_file("/dev/null", std::string("x"));
}

// A full disk: the write or the flush fails, the old file stays whole, no temporary stays.
TEST_F(OutputFileTest, FullDiskLeavesTheOldFile) {
    const std::string target = at("END1.FBK");
    put(target, "old bank");
    const std::string big(100000, 'x');
    const int status = testsupport::with_file_size_limit(50000, [&] {
        try {
            files::write_file(target, big);
        } catch (const files::WriteError& e) {
            return std::string(e.what()) == target + ": cannot write: File too large" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(target), "old bank");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"END1.FBK"});

    testsupport::SmallDisk disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "a small tmpfs needs root";
    put(disk / "END1.FBK", "old bank");
    try {
        files::write_file(disk / "END1.FBK", big);
        ADD_FAILURE() << "wrote 100 kB to a 64 KiB disk";
    } catch (const files::WriteError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(slurp(disk / "END1.FBK"), "old bank");
    EXPECT_EQ(names(disk.path()), std::vector<std::string>{"END1.FBK"});
}

// A signal in the middle of a write: the temporary goes, the old file stays, the process
// ends with 128 + the signal and one line.
TEST_F(OutputFileTest, SignalRemovesTemporaries) {
    // The test's own folder is a temporary folder a signal empties too: work below it.
    const fs::path here = dir.path() / "person";
    fs::create_directory(here);
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string target = (here / "song.ims").string();
        put(target, "old");
        const std::string err = (here / "err.txt").string();
        const int status = testsupport::with_file_size_limit(RLIM_INFINITY, [&] {
            if (!std::freopen(err.c_str(), "w", stderr)) return 1;
            files::end_on_signal("veskakit");
            files::OutputFile a(target), b((here / "other.wav").string());
            // A working folder, registered alone, with files put there afterwards.
            const fs::path work = here / "work";
            fs::create_directory(work);
            files::RemoveOnSignal on_signal(work.string());
            for (int i = 0; i < 300; i++) put((work / ("COPY" + std::to_string(i))).string(), "c");
            a.write("partial", 7);
            std::raise(sig);
            return 2;
        });
        EXPECT_EQ(status, 128 + sig);
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(names(here), (std::vector<std::string>{"err.txt", "song.ims"}));
        EXPECT_EQ(slurp(err), sig == SIGINT ? "veskakit: interrupted (Ctrl+C)\n"
                                            : "veskakit: interrupted (SIGTERM)\n");
        fs::remove(err);
    }
}

// The same file through another spelling, a link or a hard link; files not yet made
// compare by where they would be made.
TEST_F(OutputFileTest, SameFileThroughEverySpelling) {
    put(at("a.mid"), "x");
    put(at("b.mid"), "x");
    fs::create_directory(at("sub"));
    fs::create_symlink(at("a.mid"), at("soft.mid"));
    fs::create_hard_link(at("a.mid"), at("hard.mid"));
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {at("a.mid"), at("a.mid"), true},
        {at("a.mid"), at("sub/../a.mid"), true},
        {at("a.mid"), at("./soft.mid"), true},
        {at("a.mid"), at("hard.mid"), true},
        {at("a.mid"), at("b.mid"), false},
        {at("a.mid"), at("new.mid"), false},
        {at("new.mid"), at("sub/../new.mid"), true},
        {at("new.mid"), at("other.mid"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(files::same_file(c.a, c.b), c.same) << c.a << " " << c.b;

    const auto clash = files::find_clash({at("x.BNK"), at("a.mid")}, {at("out.FX4"), at("hard.mid")});
    ASSERT_TRUE(clash);
    EXPECT_EQ(files::clash_message(*clash),
              at("hard.mid") + " is also the input " + at("a.mid") + " (the same file)");
    const auto twice = files::find_clash({}, {at("o.wav"), at("sub/../o.wav")});
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->other_is_output);
    EXPECT_FALSE(files::find_clash({at("a.mid")}, {at("b.mid"), ""}));
}

}  // namespace
