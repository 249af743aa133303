/*
 * Runs the credits commands through the toolkit's command line. "credits build" turns a
 * CREDITS.txt of blank-line-separated blocks into a STAFF.FX4 sprite bank, and "credits show" lays
 * a bank's sprites out on one PNG sheet. The demo's media supplies the reference bank, text and
 * palette, and credits_with builds eleven-block texts with one block swapped. The cases cover a
 * byte-exact rebuild with the built-in font, whole rendering of accented, Greek and Cyrillic text
 * with the outline font, refusals that name file, line and reason and write nothing, and sprites
 * carried over with --keep-from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "demo/credits.h"
#include "demo/demo_game.h"
#include "formats/fx4.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/outline_font.h"
#include "tools/png_io.h"

namespace {

using testsupport::kit;
using testsupport::TempDir;

// Indexes the demo's media by file name; a name listed twice keeps its last bytes.
std::map<std::string, std::vector<uint8_t>> demo_media() {
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& f : demo::demo_game_media()) files[f.name] = f.bytes;
    return files;
}

std::string demo_credits_text() {
    // at throws if the demo media has no CREDITS.txt, which fails the test rather than building
    // from empty text.
    const std::vector<uint8_t> t = demo_media().at("CREDITS.txt");
    return {t.begin(), t.end()};
}

void write_text(const std::string& path, const std::string& text) {
    formats::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Eleven blocks as the ending shows them, with `block` (0-based) replaced.
std::string credits_with(size_t block, const std::string& replacement) {
    // Blocks 9 and 10 are the closing cards, with the title last; the other nine are two-line
    // credits.
    std::vector<std::string> blocks = {"A\nB",      "C\nD", "E\nF", "G\nH", "I\nJ",
                                       "K\nL",      "M\nN", "O\nP", "Q\nR", "THE END\nTHANKS",
                                       "TITLE\nSUB"};
    // An index past the end, such as 99, leaves all eleven blocks as they are.
    if (block < blocks.size()) blocks[block] = replacement;
    std::string text;
    for (const std::string& b : blocks) text += b + "\n\n";
    return text;
}

// Adds the mask's bytes, which gives the number of inked pixels when each byte holds 0 or 1.
int ink_count(const demo::TextMask& m) {
    int n = 0;
    for (uint8_t b : m.bits) n += b;
    return n;
}

TEST(Credits, BuiltinFontRebuildsTheDemoBankByteForByte) {
    const auto media = demo_media();
    TempDir dir;
    write_text(dir / "CREDITS.txt", demo_credits_text());
    const auto r =
        kit({"credits", "build", dir / "CREDITS.txt", dir / "STAFF.FX4", "--font", "builtin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With the built-in font, the built bank must equal the demo's STAFF.FX4 byte for byte.
    EXPECT_EQ(formats::read_file(dir / "STAFF.FX4"), media.at("STAFF.FX4"));
    EXPECT_NE(r.out.find("11 sprite(s)"), std::string::npos) << r.out;
}

// Every character of these lines has a glyph in the default font, draws ink, and every
// pixel of that ink lands in the sprite.
TEST(Credits, DefaultFontDrawsAccentsGreekAndCyrillicWhole) {
    // The outline font is read from a fixed path, so the case is skipped rather than failed when
    // that file is absent.
    if (!std::filesystem::exists(tools::kDefaultCreditFont)) GTEST_SKIP() << "no DejaVu Sans Bold";
    struct Case {
        const char* what;
        const char* role;
        const char* name;
    };
    const Case cases[] = {
        {"Latin with accents", "Régie et scénario", "Jörg Müßig, Åçø Žšć"},
        {"Greek", "Μουσική", "Ελένη Παπαδοπούλου"},
        {"Cyrillic", "Режиссёр", "Юлия Щербакова"},
    };
    tools::OutlineCreditFont font(tools::kDefaultCreditFont, tools::kDefaultCreditSize);
    const demo::CreditInks inks = demo::demo_credit_inks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const demo::CreditsText text =
            demo::parse_credits(std::string(c.role) + "\n" + c.name + "\n");
        ASSERT_EQ(text.blocks.size(), 1u);
        for (const demo::CreditLine& line : text.blocks[0].lines) {
            // missing returns the characters the font lacks, so an empty string means every
            // character has a glyph.
            EXPECT_EQ(font.missing(line.text), U"");
            for (const char32_t ch : line.text) {
                // Spaces draw no ink, so only the other characters must render at least one pixel.
                if (ch == U' ') continue;
                EXPECT_GT(ink_count(font.render(std::u32string(1, ch), demo::TextKind::name)), 0)
                    << demo::describe_code_point(ch);
            }
        }
        const demo::CreditsBuild b = demo::build_credits(text, font, inks);
        ASSERT_TRUE(b.errors.empty()) << b.errors.front();
        ASSERT_EQ(b.sprites.size(), 1u);
        const formats::IndexedImage& s = b.sprites[0];
        // Counts opaque sprite pixels in the role ink and in any of the name inks. Matching these
        // counts to each rendered line's ink shows that no pixel was clipped or drawn in another
        // colour.
        int role = 0, name = 0;
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++) {
                if (!s.is_opaque(x, y)) continue;
                role += s.at(x, y) == inks.role;
                name += std::count(inks.name.begin(), inks.name.end(), s.at(x, y)) > 0;
            }
        EXPECT_EQ(role, ink_count(font.render(text.blocks[0].lines[0].text, demo::TextKind::role)));
        EXPECT_EQ(name, ink_count(font.render(text.blocks[0].lines[1].text, demo::TextKind::name)));
        // 220 is the widest a credit may be, the same limit the too-wide case below quotes.
        EXPECT_LE(s.width, 220);
    }
}

TEST(Credits, WhatDoesNotFitIsNamedAndNothingWritten) {
    const bool have_dejavu = std::filesystem::exists(tools::kDefaultCreditFont);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> said;  // on standard error
        size_t sprites;                 // written when the status is 0
    };
    // 247 pixels is 27 over the 220 limit, and 152 rows is 12 over 140. A block of "-" builds a
    // sprite one pixel wide with nothing opaque at (0, 0). Too many blocks only warn, and all 13
    // sprites are written.
    const Case cases[] = {
        {"a line too wide for the first credits",
         credits_with(1, "ROLE\nBARTHOLOMEW MAXIMILIAN"),
         {"--font", "builtin"},
         1,
         {"CREDITS.txt:5: block 2 (sprite 1), \"BARTHOLOMEW MAXIMILIAN\": 247 pixels wide, 27 "
          "too many (at most 220: shown at x = 100)"},
         0},
        {"a title card too wide for its slide",
         credits_with(10, "FAREWELL WORLD\nSUB"),
         {"--font", "builtin"},
         1,
         {"block 11 (sprite 10)", "its slide ends at x = -220"},
         0},
        {"a block too tall",
         credits_with(6, "ROLE\nA\nB\nC\nD\nE\nF\nG\nH"),
         {"--font", "builtin"},
         1,
         {"block 7 (sprite 6), \"H\": the block is 152 pixels tall, 12 too many (at most 140 "
          "below y = 60)"},
         0},
        {"a character the built-in font lacks",
         credits_with(0, "RÉGIE\nÄRGER"),
         {"--font", "builtin"},
         1,
         {"CREDITS.txt:1: block 1 (sprite 0), \"RÉGIE\": the built-in font has no U+00C9 'É'",
          "CREDITS.txt:2: block 1 (sprite 0), \"ÄRGER\": the built-in font has no U+00C4 'Ä'",
          "STAFF.FX4: not written"},
         0},
        {"an empty block", credits_with(3, "-"), {"--font", "builtin"}, 0, {}, 11},
        {"too many blocks",
         credits_with(99, "") + "EXTRA\nONE\n\nEXTRA\nTWO\n",
         {"--font", "builtin"},
         0,
         {"warning: ", "CREDITS.txt:34: blocks 12-13 (sprites 11-12) are never shown"},
         13},
        {"not UTF-8",
         "ROLE\nJ\xE9R\xD4ME\n",
         {"--font", "builtin"},
         1,
         {"CREDITS.txt:2: not UTF-8 text (byte 0xE9 at column 2)"},
         0},
        {"not text at all",
         std::string("ROLE\nNAME\x02\x03\nX\x01\n"),
         {"--font", "builtin"},
         1,
         {"CREDITS.txt:2: not text (control character U+0002 at character 5)"},
         0},
        {"--size with the built-in font",
         credits_with(99, ""),
         {"--font", "builtin", "--size", "20"},
         2,
         {"--size: the built-in font"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_text(dir / "CREDITS.txt", c.text);
        std::vector<std::string> args = {"credits", "build", dir / "CREDITS.txt",
                                         dir / "STAFF.FX4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = kit(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        // A refused build must leave no STAFF.FX4 behind, whatever the exit status.
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "STAFF.FX4"));
            continue;
        }
        const auto sprites = formats::decode_fx4(formats::read_file(dir / "STAFF.FX4"));
        ASSERT_EQ(sprites.size(), c.sprites);
        if (std::string(c.what) == "an empty block") {
            EXPECT_EQ(sprites[3].width, 1);
            EXPECT_FALSE(sprites[3].is_opaque(0, 0));
        }
    }
    // Without --font the default outline font is used, so this case runs only when that font file
    // exists.
    if (have_dejavu) {
        // A character the outline font lacks: named by code point, nothing written.
        TempDir dir;
        write_text(dir / "CREDITS.txt", credits_with(2, "Regie\n山田 太郎"));
        const auto r = kit({"credits", "build", dir / "CREDITS.txt", dir / "STAFF.FX4"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find("CREDITS.txt:8: block 3 (sprite 2), \"山田 太郎\": DejaVuSans-Bold.ttf "
                       "has no U+5C71 '山', U+7530 '田', U+592A '太', U+90CE '郎'"),
            std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "STAFF.FX4"));
    }
}

TEST(Credits, KeepFromKeepsTheSpritesAfterTheTextsBlocks) {
    TempDir dir;
    const auto media = demo_media();
    // The output bank is also the --keep-from bank, and sprites 9 and 10 must survive even though
    // that same file is overwritten.
    formats::write_file(dir / "STAFF.FX4", media.at("STAFF.FX4"));
    // Only the nine credits: the cards are kept from the bank being replaced.
    std::string nine;
    // Nine blocks fill sprites 0 to 8 only, so 9 and 10 must come from the kept bank.
    for (size_t i = 0; i < 9; i++) nine += "ROLE " + std::to_string(i) + "\nNAME\n\n";
    write_text(dir / "CREDITS.txt", nine);
    const auto r = kit({"credits", "build", dir / "CREDITS.txt", dir / "STAFF.FX4", "--font",
                        "builtin", "--keep-from", dir / "STAFF.FX4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sprite(s) 9-10 kept"), std::string::npos) << r.out;
    const auto before = formats::decode_fx4(media.at("STAFF.FX4"));
    const auto after = formats::decode_fx4(formats::read_file(dir / "STAFF.FX4"));
    ASSERT_EQ(after.size(), 11u);
    // Sprite 0 must change, which shows the text was built, while sprites 9 and 10 must match the
    // old bank.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[9], before[9]);
    EXPECT_EQ(after[10], before[10]);
}

TEST(Credits, ShowPutsEveryCreditSpriteOnOneSheet) {
    TempDir dir;
    const auto media = demo_media();
    formats::write_file(dir / "STAFF.FX4", media.at("STAFF.FX4"));
    formats::write_file(dir / "END4.PAL", media.at("END4.PAL"));
    const auto r = kit(
        {"credits", "show", dir / "STAFF.FX4", "--palette", dir / "END4.PAL", dir / "sheet.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const tools::PngImage png = tools::read_png(dir / "sheet.png");
    // Wide enough for the widest sprite and its box, tall enough for all eleven.
    const auto sprites = formats::decode_fx4(media.at("STAFF.FX4"));
    // Every sprite needs its width plus 2 across, and all eleven heights plus 2 each down, to
    // leave room for its box.
    int height = 0;
    for (const auto& s : sprites) {
        EXPECT_GE(png.width, s.width + 2);
        height += s.height;
    }
    EXPECT_GE(png.height, height + 11 * 2);
    // The gold of the names is there as the palette shows it.
    bool gold = false;
    // The sheet's pixels are read four bytes at a time. Gold means one pixel whose first byte is
    // over 200, second over 150 and third under 120.
    for (size_t i = 0; i + 3 < png.pixels.size(); i += 4)
        gold |= png.pixels[i] > 200 && png.pixels[i + 1] > 150 && png.pixels[i + 2] < 120;
    EXPECT_TRUE(gold);
    // An output name that does not end in .png is a usage error, so the command exits with status
    // 2.
    const auto bad = kit(
        {"credits", "show", dir / "STAFF.FX4", "--palette", dir / "END4.PAL", dir / "sheet.fx4"});
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
