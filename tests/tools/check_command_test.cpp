// veskakit check --game: what passes, what is a problem, and that a folder the program
// refuses never passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "demo/demo_game.h"
#include "demo/song.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "music/ims_format.h"
#include "music/midi_import.h"
#include "tests/support/dense_midi.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/check.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// Builds one line per finding as "severity file: text", and any severity other than problem or
// warning is written as "ok". The tests search this text for expected phrases and print it when an
// expectation fails.
std::string findings_text(const tools::CheckReport& r) {
    std::string s;
    for (const tools::Finding& f : r.findings)
        s += std::string(f.severity == tools::Severity::problem   ? "problem "
                         : f.severity == tools::Severity::warning ? "warning "
                                                                  : "ok ") +
             f.file + ": " + f.text + "\n";
    return s;
}

// Every sprite these tests build comes from here, so a case varies only width and height, and 4 x
// 4 blocks serve as filler.
formats::IndexedImage block(int w, int h) {
    return formats::IndexedImage(w, h, 3);
}

// The untouched demo folder must pass two ways. Through check_game directly it gives no problems,
// no warnings and an ending longer than 60 seconds. Through the command line it exits 0 and prints
// the palette line and the summary.
TEST(CheckCommand, TheDemoFolderPassesAndTheCommandSaysSo) {
    TempDir dir;
    demo::write_demo_game(dir.path().string());
    const tools::CheckReport r = tools::check_game(dir.path().string());
    EXPECT_EQ(r.problems(), 0u) << findings_text(r);
    EXPECT_EQ(r.warnings(), 0u) << findings_text(r);
    EXPECT_GT(r.ending_seconds, 60);
    const testsupport::KitOutput o = testsupport::kit({"check", "--game", dir.path().string()});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("END1.FBK: shown with END4.PAL palette 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("0 problems, 0 warnings"), std::string::npos) << o.out;
}

TEST(CheckCommand, BrokenFoldersAreProblemsAndLesserFaultsWarnings) {
    // Each helper returns a change to apply later to a fresh demo folder, so the table below holds
    // a description of the damage rather than a damaged folder.
    const auto remove = [](const std::string& name) {
        return [name](const fs::path& d) { fs::remove(d / name); };
    };
    const auto write = [](const std::string& name, std::vector<uint8_t> bytes) {
        return
            [name, bytes](const fs::path& d) { formats::write_file((d / name).string(), bytes); };
    };
    std::vector<uint8_t> wide_palette(768, 0);
    for (size_t i = 0; i < 768; i += 3) wide_palette[i] = uint8_t(i / 3);  // red 0..255
    // The demo's END4.PAL with entry 0 green: the closing card stands on it.
    TempDir demo_dir;
    demo::write_demo_game(demo_dir.path().string());
    // Starts from the demo's own palette bytes, so only entry 0 differs; the expected warning
    // quotes it as (0, 63, 0).
    std::vector<uint8_t> green_zero = formats::read_file((demo_dir.path() / "END4.PAL").string());
    green_zero[0] = 0;
    green_zero[1] = 63;
    green_zero[2] = 0;
    music::ImsSong strange = demo::demo_song();
    // The song names one instrument more than the demo bank holds, so the check must report that
    // name as not found.
    strange.instruments.push_back("gong");
    // 41 sprites: a bank of 40 with its count raised and one more record after them.
    std::vector<uint8_t> many = formats::encode_fx4(std::vector(40, block(4, 4)));
    // Copies the first encoded record, which starts at offset 30 and spans 4 bytes plus a 16-bit
    // length read high byte first from offsets 32 and 33. After offset 28 is set to 40 and the
    // copy is appended, the bank holds the 41 sprites the comment names.
    const std::vector<uint8_t> record(many.begin() + 30,
                                      many.begin() + 30 + 4 + many[32] * 256 + many[33]);
    many[28] = 40;
    many.insert(many.end(), record.begin(), record.end());
    std::vector<formats::IndexedImage> few(5, block(4, 4)), wide(11, block(4, 4));
    wide[2] = block(250, 20);  // at (100, 60) its right 30 columns are off the screen
    std::vector<formats::IndexedImage> wide_title(11, block(4, 4));
    wide_title[10] = block(230, 20);  // on the screen at (80, 90), but 10 columns stay at x = -220
    std::vector<uint8_t> cut_bank = music::write_bnk(demo::demo_instruments());
    // Keeping only 20 bytes leaves a bank too short to be read as instruments.
    cut_bank.resize(20);

    // A problems value of 0 means the case must warn without any problem. A higher value is only a
    // lower bound, since the trial run can add a problem of its own.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        size_t problems;  // at least this many (the trial run may add one)
        const char* says;
    } rows[] = {
        {"no sprite bank", remove("STAFF.FX4"), 1, "before it shows anything"},
        {"41 sprites", write("STAFF.FX4", many), 1, "a bank holds 40"},
        {"5 sprites", write("STAFF.FX4", formats::encode_fx4(few)), 0,
         "sprite 7 is missing: nothing is shown in the second credits"},
        {"a wide sprite", write("STAFF.FX4", formats::encode_fx4(wide)), 0,
         "loses its right 30 columns"},
        {"a title card too wide for its slide", write("STAFF.FX4", formats::encode_fx4(wide_title)),
         0, "too wide for their slide: block 11 (sprite 10, \"FAREWELL\") by 10 pixels"},
        {"no END1.FBK", remove("END1.FBK"), 1, "File not found : END1.FBK"},
        {"a cut picture", write("END2.FBK", std::vector<uint8_t>(40, 0)), 1, "colour 255"},
        {"8-bit palette", write("END4.PAL", wide_palette), 1, "8-bit colours"},
        {"no END3.PAL", remove("END3.PAL"), 0, "shown with END1.PAL instead"},
        {"no END4.PAL", remove("END4.PAL"), 1, "stay black"},
        {"a green entry 0", write("END4.PAL", green_zero), 0, "entry 0 is (0, 63, 0), not black"},
        {"an instrument the bank lacks", write("S-END2.FX4", music::write_ims(strange)), 1,
         "\"gong\" is not found"},
        {"a cut bank", write("SIGNAL.BNK", cut_bank), 1, "not an instrument bank"},
        {"no song", remove("S-END2.FX4"), 2, "S-END2.FX4 file not found"},
    };
    // Each row gets its own fresh demo folder, so no change leaks into the next row.
    for (const auto& row : rows) {
        TempDir dir;
        demo::write_demo_game(dir.path().string());
        row.change(dir.path());
        const tools::CheckReport r = tools::check_game(dir.path().string());
        const std::string text = findings_text(r);
        EXPECT_NE(text.find(row.says), std::string::npos) << row.name << ":\n" << text;
        if (row.problems == 0) {
            EXPECT_EQ(r.problems(), 0u) << row.name << ":\n" << text;
            EXPECT_GT(r.warnings(), 0u) << row.name << ":\n" << text;
        } else {
            EXPECT_GE(r.problems(), row.problems) << row.name << ":\n" << text;
        }
    }
}

// With two files renamed to other cases the check must still report no problems, which means names
// are looked up without regard to case.
TEST(CheckCommand, NamesAreFoundInAnyCaseAsTheProgramFindsThem) {
    TempDir dir;
    demo::write_demo_game(dir.path().string());
    fs::rename(dir.path() / "END1.FBK", dir.path() / "end1.fbk");
    fs::rename(dir.path() / "SIGNAL.BNK", dir.path() / "Signal.Bnk");
    const tools::CheckReport r = tools::check_game(dir.path().string());
    EXPECT_EQ(r.problems(), 0u) << findings_text(r);
}

TEST(CheckCommand, WhatOnlyTheProgramRefusesStillFails) {
    // Each file is valid on its own, but together they need more memory than the program
    // has: big sprites and a song of six full pages. Only the trial run can see it.
    TempDir dir;
    demo::write_demo_game(dir.path().string());
    std::vector<formats::IndexedImage> sprites(11, block(4, 4));
    // Seven of the eleven sprites become 200 x 200, which is 40000 pixels each.
    for (size_t i = 0; i < 7; i++) sprites[i] = block(200, 200);
    formats::write_file((dir.path() / "STAFF.FX4").string(), formats::encode_fx4(sprites));
    music::ImsSong song = demo::demo_song();
    // 6 * 32768 is 196608 event bytes, the figure the song test below expects as what song memory
    // holds.
    song.events.resize(6 * 32768, 0x10);  // long waits of no-op running status after the end
    formats::write_file((dir.path() / "S-END2.FX4").string(), music::write_ims(song));
    const tools::CheckReport r = tools::check_game(dir.path().string());
    EXPECT_GE(r.problems(), 1u) << findings_text(r);
    EXPECT_NE(findings_text(r).find("Not enough memory"), std::string::npos) << findings_text(r);
    // The same folder run through the command line with --json must exit 1, count at least one
    // problem, and end its findings with a problem.
    const testsupport::KitOutput o =
        testsupport::kit({"check", "--game", dir.path().string(), "--json"});
    EXPECT_EQ(o.status, 1);
    // nlohmann::json::parse throws on output that is not JSON, so any stray text on standard
    // output fails the test.
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_GE(doc["problems"].get<int>(), 1) << o.out;
    EXPECT_EQ(doc["findings"].back()["severity"], "problem") << o.out;
}

}  // namespace

namespace {

// Songs the ending cannot play through: a pass of no tick, a stream past song memory in a
// file far over its size (read without copying it), a file with a long tail.
TEST(CheckCommand, SongsThatDoNotEndOrDoNotFitAreFound) {
    // Writes the song file. A nonzero declared value is stored little-endian in bytes 42 to 45, so
    // 300000 (0x493E0) becomes E0 93 04 00. A nonzero size then stretches the file with zeros.
    const auto song_file = [](const fs::path& d, std::vector<uint8_t> bytes, uint64_t size,
                              uint32_t declared) {
        if (declared)
            for (int k = 0; k < 4; k++) bytes[size_t(42 + k)] = uint8_t(declared >> (8 * k));
        formats::write_file((d / "S-END2.FX4").string(), bytes);
        if (size) fs::resize_file(d / "S-END2.FX4", size);  // sparse: nothing on the disk
    };
    music::ImsSong instant = demo::demo_song();
    // A short event stream replaces the demo's, and the check must report it as shorter than one
    // tick.
    instant.events = {0xC0, 0x00, 0x00, 0x90, 60, 100, 0x00, 0xFC};
    const std::vector<uint8_t> demo_song = music::write_ims(demo::demo_song());
    music::MidiOptions raw;
    // The dense MIDI is imported with raw_velocities set. The resulting song must only warn that
    // it plays late in the ending.
    raw.raw_velocities = true;
    const std::vector<uint8_t> dense = music::write_ims(
        music::import_midi(testsupport::dense_midi(), music::MidiMapping::defaults(), {}, raw).song);
    // 3ull << 30 is 3221225472 bytes. With 300000 declared, the stream reaches past song memory
    // and is a problem. With the header left as written, only the unread tail is reported, and
    // only as a warning.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t size;
        uint32_t declared;
        bool problem;
        const char* says;
    } rows[] = {
        {"a pass of no tick", music::write_ims(instant), 0, 0, true, "shorter than one tick"},
        {"a stream past song memory in 3 GB", demo_song, 3ull << 30, 300000, true,
         "song memory holds 196608"},
        {"a long tail", demo_song, 3ull << 30, 0, false, "the rest is never read"},
        {"a dense song", dense, 0, 0, false, "plays late in the ending: +0."},
    };
    for (const auto& row : rows) {
        TempDir dir;
        demo::write_demo_game(dir.path().string());
        song_file(dir.path(), row.bytes, row.size, row.declared);
        const tools::CheckReport r = tools::check_game(dir.path().string());
        const std::string text = findings_text(r);
        EXPECT_NE(text.find(row.says), std::string::npos) << row.name << ":\n" << text;
        // Each row is decided by whether any problem appears, so a warning-only row fails if a
        // problem shows up too.
        EXPECT_EQ(r.problems() > 0, row.problem) << row.name << ":\n" << text;
    }
}

}  // namespace
