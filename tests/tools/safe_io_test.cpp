// What the toolkit's commands do with the files a person gives them: an input of another
// kind is refused by name, an output that is one of the inputs is refused before
// anything is written, a write that fails (a full disk) leaves the old file whole, and a
// signal leaves whole files only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/complete_demo.h"
#include "demo/midi_example.h"
#include "formats/image.h"
#include "outputs/png.h"
#include "outputs/vgm_capture.h"
#include "tests/support/child_tool.h"
#include "tests/support/full_disk.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kit;

// Reads the whole file as bytes, with no newline translation, for exact before-and-after
// comparisons.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes text in binary mode. The temporary stream closes, and
// so flushes, at the end of the statement.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Files in a folder named as a temporary of OutputFile: ".NAME.part-XXXXXX".
int temporaries(const fs::path& dir) {
    // The walk goes into subfolders too, so temporaries in sig/tmp or full/ count. Any name that
    // contains ".part-" counts, wherever it sits.
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".part-") != std::string::npos) n++;
    return n;
}

// Each argument is followed by a space. The line labels a row in SCOPED_TRACE, so a failure shows
// which command line it came from.
std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    return line;
}

// One temporary folder is shared by every test of the suite and filled once in SetUpTestSuite.
// Tests add their own subfolders (same, full, huge, sig) beside the shared inputs.
class SafeIo : public ::testing::Test {
  protected:
    // The demo game is written first because the decode, unpack and dump steps below read its
    // files. Those steps produce frames/frame0001.png, staff/ and bank.json, which later tests use
    // as valid inputs of those kinds.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        demo::write_complete_demo(at("game"));
        std::vector<uint8_t> rgb(320 * 200 * 3);
        // Each byte is i*7 mod 251, so neighbouring bytes differ; for example, byte 40 is 280 mod
        // 251 = 29. The PNG is 320x200 with three bytes a pixel.
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7 % 251);
        platform::write_png_rgb(at("photo.png"), 320, 200, rgb.data());
        formats::write_file(at("tune.mid"), demo::example_midi());
        // A sound file, the first bytes of one are enough to tell.
        put(at("tune.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, '\0'));
        put(at("map.json"), "{\"default\": \"piano1\"}\n");
        // One second of silence and one register write, as a VGM file.
        formats::write_file(at("one.vgm"),
                            platform::vgm_file({0x5A, 0x20, 0x01, 0x61, 0x44, 0xAC, 0x66}, 44100));
        fs::create_directory(at("frames"));
        ASSERT_EQ(kit({"fbk", "decode", at("game/END1.FBK"), at("frames/frame0001.png"),
                       "--palette", at("game/END4.PAL")})
                      .status,
                  0);
        fs::create_directory(at("odd"));
        // A WAV's bytes under a .png name, so fli pack must judge the frame by its content, not by
        // its extension.
        fs::copy_file(at("tune.wav"), at("odd/frame0001.png"));
        ASSERT_EQ(kit({"fx4", "unpack", at("game/STAFF.FX4"), at("staff"), "--palette",
                       at("game/END4.PAL")})
                      .status,
                  0);
        ASSERT_EQ(kit({"bnk", "dump", at("game/SIGNAL.BNK"), at("bank.json")}).status, 0);
    }
    // Frees the shared folder object and clears the pointer, so at() cannot reach it after the
    // suite.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, while dir_ is set.
    static std::string at(const std::string& name) { return *dir_ / name; }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* SafeIo::dir_ = nullptr;

// Every input of every command, given a file of another kind: refused by name, status 1,
// no output made.
TEST_F(SafeIo, InputsOfAnotherKindAreRefusedByName) {
    // One output name, out, serves every row that needs an output. The shared game files are only
    // read here.
    const std::string g = at("game/"), out = at("never");
    const std::string fbk = g + "END1.FBK", pal = g + "END4.PAL", song = g + "S-END2.FX4",
                      bank = g + "SIGNAL.BNK", dat = g + "VESKADAC.DAT", ind = g + "VESKADAC.IND";
    const std::string photo = at("photo.png"), wav = at("tune.wav"), midi = at("tune.mid");
    // Each expected message starts with the path that was refused, so the check shows which
    // argument was judged. Some messages also name the kind the file was found to be, after "it
    // is".
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"fbk", "decode", photo, out + ".png"}, photo + ": not an FBK picture: it is a PNG"},
        {{"fbk", "decode", fbk, out + ".png", "--palette", photo}, photo + ": not a palette file"},
        {{"fbk", "encode", wav, out}, wav + ": not a picture: it is a WAV sound file"},
        {{"fbk", "encode", photo, out, "--palette", wav}, wav + ": not a palette file"},
        {{"fx4", "unpack", photo, out}, photo + ": not an FX4 sprite bank: it is a PNG"},
        {{"fx4", "unpack", g + "STAFF.FX4", out, "--palette", midi},
         midi + ": not a palette file: it is a MIDI file"},
        {{"fx4", "pack", out, wav}, wav + ": not a picture"},
        {{"fx4", "pack", out, at("staff/sprite00.png"), "--palette", photo},
         photo + ": not a palette file"},
        {{"pal", "show", photo, out + ".png"}, photo + ": not a palette file"},
        {{"pal", "build", out, wav}, wav + ": not a picture"},
        {{"pal", "build", out, photo, "--base", midi}, midi + ": not a palette file"},
        {{"fm", "render-vgm", photo, out}, photo + ": not a VGM file: it is a PNG picture"},
        {{"ims", "info", photo}, photo + ": not an IMS song"},
        {{"ims", "info", song, "--bank", photo}, photo + ": not a BNK instrument bank"},
        {{"ims", "render", wav, bank, out}, wav + ": not an IMS song: it is a WAV"},
        {{"ims", "render", song, photo, out}, photo + ": not a BNK instrument bank"},
        {{"ims", "play", midi, bank, "--audio", "none", "--seconds", "1"},
         midi + ": not an IMS song: it is a MIDI file"},
        {{"ims", "play", song, photo, "--audio", "none", "--seconds", "1"},
         photo + ": not a BNK instrument bank: it is a PNG picture"},
        {{"ims", "from-midi", photo, out, "--bank", bank},
         photo + ": not a MIDI file: it is a PNG picture"},
        {{"ims", "from-midi", fbk, out, "--bank", bank}, fbk + ": not a MIDI file"},
        {{"ims", "from-midi", midi, out, "--bank", photo},
         photo + ": not a BNK instrument bank: it is a PNG picture"},
        {{"ims", "from-midi", midi, out, "--bank", bank, "--map", photo},
         photo + ": not a JSON mapping: it is a PNG picture"},
        {{"bnk", "list", wav}, wav + ": not a BNK instrument bank: it is a WAV"},
        {{"bnk", "dump", photo, out}, photo + ": not a BNK instrument bank"},
        {{"bnk", "build", photo, out}, photo + ": not a bank as JSON"},
        {{"bnk", "build", bank, out}, bank + ": not a bank as JSON"},
        {{"fli", "info", photo, ind}, photo + ": not an animation archive"},
        {{"fli", "info", dat, photo}, photo + ": not an animation index"},
        {{"fli", "export", dat, wav, "0", out}, wav + ": not an animation index"},
        {{"fli", "pack", out, out + ".IND", at("odd")}, "frame0001.png: not a PNG picture"},
        {{"text", "HI", "--font", photo, "--seconds", "0"},
         photo + ": not an FX4 sprite bank: it is a PNG picture"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const testsupport::KitOutput o = kit(row.args);
        // Status 1 marks a bad input file, as distinct from the status 2 of the next test for
        // outputs that clash with inputs.
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out)) << o.out;
    }
}

// An output that is one of the inputs (or the other output), however it is spelled:
// status 2, both named, every file as it was.
TEST_F(SafeIo, OutputsThatAreInputsAreRefusedBeforeAnyWrite) {
    // The inputs are copied into a folder of their own, so rows can aim outputs at them without
    // risking the shared game files.
    fs::create_directory(at("same"));
    const std::string s = at("same/");
    for (const char* name : {"END4.PAL", "SIGNAL.BNK", "S-END2.FX4", "END1.FBK"})
        fs::copy_file(at("game/") + name, s + name);
    fs::copy_file(at("tune.mid"), s + "tune.mid");
    fs::copy_file(at("photo.png"), s + "photo.png");
    fs::copy_file(at("bank.json"), s + "bank.json");
    fs::copy_file(at("map.json"), s + "map.json");
    fs::copy_file(at("one.vgm"), s + "one.vgm");
    // The symbolic link is another name for photo.png and the hard link another name for END4.PAL.
    // The refusals must see through both.
    fs::create_symlink(s + "photo.png", s + "link.png");
    fs::create_hard_link(s + "END4.PAL", s + "hard.PAL");
    // The text differs from s while the folder is the same, so comparing path strings alone would
    // not catch these rows.
    const std::string other = s + "../same/";  // another spelling of the folder
    // Every file's bytes, links included, are recorded before the rows, so any write by a refused
    // command shows afterwards.
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& e : fs::directory_iterator(at("same")))
        before.push_back({e.path().string(), slurp(e.path().string())});

    // Most messages name the output as it was given and the input it matches. The --palette with
    // --palette-out row is a usage error, which also ends with status 2 before anything is
    // written.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"ims", "from-midi", s + "tune.mid", s + "tune.mid", "--bank", s + "SIGNAL.BNK"},
         s + "tune.mid: will not write: it is also an input"},
        {{"ims", "from-midi", s + "tune.mid", s + "SIGNAL.BNK", "--bank", s + "SIGNAL.BNK"},
         "SIGNAL.BNK: will not write: it is also an input"},
        {{"ims", "from-midi", s + "tune.mid", other + "map.json", "--bank", s + "SIGNAL.BNK",
          "--map", s + "map.json"},
         "map.json: will not write: it is the input " + s + "map.json (the same file)"},
        {{"pal", "build", s + "photo.png", s + "photo.png"}, "it is also an input"},
        {{"pal", "build", s + "hard.PAL", s + "photo.png", "--base", s + "END4.PAL"},
         s + "hard.PAL: will not write: it is the input " + s + "END4.PAL"},
        {{"fbk", "encode", s + "photo.png", s + "link.png"},
         s + "link.png: will not write: it is the input " + s + "photo.png"},
        {{"fbk", "encode", s + "photo.png", s + "o.FBK", "--palette", s + "END4.PAL",
          "--palette-out", s + "x.PAL"},
         "do not go together"},  // usage, still before any write
        {{"fbk", "encode", s + "photo.png", s + "hard.PAL", "--palette", s + "END4.PAL"},
         "hard.PAL: will not write: it is the input " + s + "END4.PAL"},
        {{"fbk", "encode", s + "photo.png", s + "o.FBK", "--palette-out", other + "o.FBK"},
         "o.FBK: will not write"},
        {{"fbk", "decode", s + "END1.FBK", s + "link.png", "--palette", s + "photo.png"},
         "link.png: will not write: it is the input " + s + "photo.png"},
        {{"fx4", "pack", s + "photo.png", s + "photo.png"}, "will not write"},
        {{"fx4", "pack", s + "hard.PAL", s + "photo.png", "--palette", s + "END4.PAL"},
         "will not write"},
        {{"fm", "render-vgm", s + "one.vgm", other + "one.vgm"}, "will not write"},
        {{"fm", "demo", s + "o.wav", "--vgm", other + "o.wav"}, "will not write"},
        {{"ims", "render", s + "S-END2.FX4", s + "SIGNAL.BNK", s + "S-END2.FX4"}, "will not write"},
        {{"ims", "render", s + "S-END2.FX4", s + "SIGNAL.BNK", s + "o.wav", "--vgm", s + "o.wav"},
         "will not write"},
        {{"bnk", "dump", s + "SIGNAL.BNK", other + "SIGNAL.BNK"}, "will not write"},
        {{"bnk", "build", s + "bank.json", s + "bank.json"}, "will not write"},
        {{"fli", "pack", s + "o.DAT", other + "o.DAT", at("frames")}, "will not write"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const testsupport::KitOutput o = kit(row.args);
        // Every row, including the usage error, must end with status 2.
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    }
    // Every file recorded before the rows must still hold its earlier bytes.
    for (const auto& [path, bytes] : before) EXPECT_EQ(slurp(path), bytes) << path;
    // Outputs that rows name under fresh names; none may have been created, even partly.
    for (const char* made : {"o.FBK", "o.wav", "o.DAT", "x.PAL"})
        EXPECT_FALSE(fs::exists(s + made)) << made;
}

// A full disk (here: a limit on the size of any file the process writes) under every
// writer: status 1, the file's own one-line message, the old file whole, no temporary.
TEST_F(SafeIo, AFullDiskLeavesTheOldFiles) {
    const std::string g = at("game/");
    fs::create_directory(at("full"));
    // The rows' outputs go to full/, which the temporaries check searches after each row.
    const std::string out = at("full/");
    const struct {
        std::vector<std::string> args;
        std::string target;
        // Rows that give no third value take this 200-byte limit. The ims render row gives 8000
        // instead.
        rlim_t limit = 200;  // bytes any file may hold
    } rows[] = {
        {{"fbk", "encode", at("frames/frame0001.png"), out + "END1.FBK"}, "END1.FBK"},
        {{"fbk", "decode", g + "END1.FBK", out + "end1.png"}, "end1.png"},
        {{"pal", "build", out + "NEW.PAL", at("photo.png")}, "NEW.PAL"},
        {{"pal", "show", g + "END4.PAL", out + "pal.png"}, "pal.png"},
        {{"fx4", "pack", out + "STAFF.FX4", at("staff/sprite00.png")}, "STAFF.FX4"},
        {{"ims", "example-midi", out + "tune.mid"}, "tune.mid"},
        {{"ims", "render", g + "S-END2.FX4", g + "SIGNAL.BNK", out + "song.wav", "--seconds", "1"},
         "song.wav",
         8000},  // the song and bank fit on the emulated PC's drive, the sound does not
        {{"fm", "render-vgm", at("one.vgm"), out + "one.wav"}, "one.wav"},
        {{"fm", "demo", out + "demo.wav"}, "demo.wav"},
        {{"bnk", "dump", g + "SIGNAL.BNK", out + "bank.json"}, "bank.json"},
        {{"bnk", "build", at("bank.json"), out + "SIGNAL.BNK"}, "SIGNAL.BNK"},
        {{"fli", "pack", out + "VESKADAC.DAT", out + "VESKADAC.IND", at("frames")},
         "VESKADAC.DAT"},
        {{"launch", "--game", g, "--video", "none", "--until", "2", "--wav", out + "run.wav"},
         "run.wav"},
        {{"launch", "--game", g, "--video", "none", "--until", "9", "--contact-sheet",
          out + "sheet.png"},
         "sheet.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        // The target first holds known text, so the comparison after the run shows whether the
        // command truncated or replaced the person's file.
        const std::string target = out + row.target;
        put(target, "the person's own file");
        std::string message;
        // The command runs under the row's size limit. The lambda's return value is the status
        // checked below, and message receives the error text that is searched next.
        const int status = testsupport::with_file_size_limit(
            row.limit,
            [&] {
                // The command's normal output is discarded. If the redirect fails, 97 is returned,
                // which no row expects, so the status check fails.
                if (!std::freopen("/dev/null", "w", stdout)) return 97;
                return testsupport::veskakit(row.args);
            },
            &message);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(slurp(target), "the person's own file");
        EXPECT_EQ(temporaries(at("full")), 0);
        EXPECT_NE(message.find(target + ": cannot write"), std::string::npos) << message;
        EXPECT_NE(message.find("File too large"), std::string::npos) << message;
        // Exactly one newline: the failure is reported in a single line. The next check makes sure
        // no text from libpng's own error reporting appears.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_EQ(message.find("libpng"), std::string::npos) << message;
        // The target is removed, so only the next row's own files are in full/ when it runs.
        fs::remove(target);
    }

    // Snapshots stop at the first that cannot be written, and say so once.
    std::string message;
    // A launch that writes a snapshot every 0.1 s under the same 200-byte limit.
    const int status = testsupport::with_file_size_limit(
        200,
        [&] {
            if (!std::freopen("/dev/null", "w", stdout)) return 97;
            return testsupport::veskakit({"launch", "--game", g, "--video", "none", "--until",
                                          "5", "--snapshots", "every=0.1:" + out + "shots"});
        },
        &message);
    EXPECT_EQ(status, 1);
    EXPECT_NE(message.find("t000.100.png: cannot write the snapshot: File too large"),
              std::string::npos)
        << message;
    // The first failed snapshot ends the snapshots, so the next name, t000.200.png, never appears
    // in the message.
    EXPECT_EQ(message.find("t000.200.png"), std::string::npos) << message;
    EXPECT_EQ(temporaries(at("full")), 0);
    int shots = 0;
    // The shots folder may not exist at all. Either way it must hold no file, whole or partial.
    if (fs::exists(out + "shots"))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(out + "shots")) shots++;
    EXPECT_EQ(shots, 0);
}

// A huge file in a game folder (sparse: it takes no room) is named by its size, never
// read or copied.
TEST_F(SafeIo, CheckSkipsHugeFilesBySize) {
    // A copy of the game, so that growing one file leaves the shared game folder as it was.
    fs::create_directory(at("huge"));
    for (const auto& e : fs::directory_iterator(at("game")))
        fs::copy_file(e.path(), at("huge") / e.path().filename());
    // The file grows to 3 << 30 = 3,221,225,472 bytes, the number the message must print with
    // thousands separators.
    fs::resize_file(at("huge/END1.FBK"), 3ull << 30);
    const testsupport::KitOutput o = kit({"check", "--game", at("huge")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("END1.FBK: 3,221,225,472 bytes: far more than any file the ending reads"),
              std::string::npos)
        << o.out;
    // Besides the size line, check must report that it skipped the run of the ending.
    EXPECT_NE(o.out.find("the ending is not tried"), std::string::npos) << o.out;
}

// The built veskakit, signalled once it is under way: 128 + the signal, one line, whole
// files only, no temporary (the sound file's or check's copy of the game).
TEST_F(SafeIo, SignalsLeaveWholeFilesOnly) {
    // Most of an hour of waits: long enough to be interrupted.
    std::vector<uint8_t> waits;
    // 2400 waits of 0xFFFF samples each, then the end command 0x66. The total given to vgm_file is
    // 2400 * 65535 = 157,284,000 samples, which at the VGM rate of 44100 a second is about 59
    // minutes.
    for (int i = 0; i < 2400; i++) waits.insert(waits.end(), {0x61, 0xFF, 0xFF});
    waits.push_back(0x66);
    formats::write_file(at("hour.vgm"), platform::vgm_file(waits, 2400ull * 0xFFFF));
    fs::create_directory(at("sig"));
    // sig/tmp is passed to start_veskakit as the child's folder for temporaries; check's copy of
    // the game appears there.
    fs::create_directory(at("sig/tmp"));
    const struct {
        std::vector<std::string> args;
        int signal;
        // Empty for check, which makes no WAV. under_way also uses it to tell the two kinds of row
        // apart.
        std::string wav;  // a WAV that must be whole, or empty
    } rows[] = {
        {{"fm", "render-vgm", at("hour.vgm"), at("sig/hour.wav")}, SIGINT, at("sig/hour.wav")},
        {{"fm", "render-vgm", at("hour.vgm"), at("sig/hour2.wav")}, SIGTERM, at("sig/hour2.wav")},
        {{"check", "--game", at("game")}, SIGTERM, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const std::string err = at("sig-err.txt");
        // The child's error output goes to err. A negative pid stops the test at once.
        const pid_t child = testsupport::start_veskakit(row.args, err, at("sig/tmp"));
        ASSERT_GE(child, 0);
        // Under way: the sound's temporary file, or check's copy of the game, is there.
        const bool check = row.wav.empty();
        auto under_way = [&] {
            // For check, any entry in sig/tmp counts as under way. For a render, only a ".part-"
            // file directly in sig counts.
            const fs::path where = check ? at("sig/tmp") : at("sig");
            for (const auto& e : fs::directory_iterator(where))
                if (check || e.path().filename().string().find(".part-") != std::string::npos)
                    return true;
            return false;
        };
        // Polls every 10 ms for at most 2000 tries (20 s), then waits 100 ms more so the signal
        // lands mid-work. If nothing ever appears, the signal is sent anyway.
        for (int i = 0; i < 2000 && !under_way(); i++) usleep(10000);
        usleep(100000);
        kill(child, row.signal);
        int status = 0;
        waitpid(child, &status, 0);
        // The child must exit through its own handling of the signal. Being killed by the signal
        // fails here.
        ASSERT_TRUE(WIFEXITED(status));
        const std::string message = slurp(err);
        // A status below 128 means the run finished before the signal; only success is accepted
        // then.
        if (WEXITSTATUS(status) < 128) {
            // Done before the signal came (a fast machine): nothing more to see.
            EXPECT_EQ(WEXITSTATUS(status), 0) << message;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 128 + row.signal);
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_NE(message.find("interrupted"), std::string::npos) << message;
        // The count is recursive, so no ".part-" file may be left in sig or in sig/tmp. sig/tmp
        // must also be empty, which covers check's copy.
        EXPECT_EQ(temporaries(at("sig")), 0);
        EXPECT_TRUE(fs::is_empty(at("sig/tmp")));
        // A WAV left behind must be whole. Bytes 40 to 43 of the 44-byte header hold the
        // little-endian data length, which must equal the file size minus 44; for example, a
        // 1,000,044-byte file must say 1,000,000.
        if (!row.wav.empty() && fs::exists(row.wav)) {
            const std::string w = slurp(row.wav);
            ASSERT_GE(w.size(), 44u);
            const uint32_t said = uint8_t(w[40]) | uint8_t(w[41]) << 8 | uint8_t(w[42]) << 16 |
                                  uint32_t(uint8_t(w[43])) << 24;
            EXPECT_EQ(said, w.size() - 44);
        }
    }
}

}  // namespace
