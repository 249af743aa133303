/*
 * Checks the generated demo media: that each build gives the same bytes and writes them unchanged
 * to disk, pinned by per-file hashes; that the sprites fit where the ending draws them, use only
 * the inks 1..15 shared by the palettes and have gaps inside rows; that the pictures keep to
 * palette entries from 16 up, with END1 and END2 apart and the dusk palette darker; and that the
 * pixel font's measured size matches what it draws. Each test rebuilds the name-to-bytes map
 * through media().
 */
#include "demo/demo_game.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "demo/pixel_font.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "tests/tools/temp_dir.h"

namespace {

// Keys the generated files by name; a repeated name would keep the bytes of its last entry.
std::map<std::string, std::vector<uint8_t>> media() {
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& f : demo::demo_game_media()) files[f.name] = f.bytes;
    return files;
}

// 64-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the
// prime, wrapping modulo 2^64.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// Two fresh builds must be equal, and each file written under the temp folder's "drive" must read
// back as the in-memory bytes.
TEST(DemoGame, SameBytesOnEveryRunAndOnDisk) {
    const auto first = media();
    EXPECT_EQ(media(), first);
    testsupport::TempDir dir;
    demo::write_demo_game((dir.path() / "drive").string());
    for (const auto& [name, bytes] : first)
        EXPECT_EQ(formats::read_file((dir.path() / "drive" / name).string()), bytes) << name;

    // The art is integer arithmetic only, so these hold on every machine; a change of
    // the art changes them on purpose.
    const std::map<std::string, uint64_t> expected = {
        {"END06.FBK", 0xc43dca7f4350024dull},  {"END1.FBK", 0xb9dc96fb24123bcbull},
        {"END2.FBK", 0x6ef64471819aa6caull},   {"END1.PAL", 0x7910dc45bcdb4ad3ull},
        {"END3.PAL", 0xbc79491a8cd41da7ull},   {"END4.PAL", 0x832f990c9b22e1e2ull},
        {"STAFF.FX4", 0x4bfc914ffffff617ull},  {"S-END2.FX4", 0xbe2cfeedc42c390eull},
        {"SIGNAL.BNK", 0x32f936d4a172fd52ull}, {"CREDITS.txt", 0xc956e932effe41adull},
    };
    // Together with the size check at the end, every expected name being present means the media
    // are exactly these ten files, none extra.
    std::set<std::string> names;
    for (const auto& [name, bytes] : first) names.insert(name);
    for (const auto& [name, hash] : expected) {
        ASSERT_TRUE(names.count(name)) << name << " missing";
        EXPECT_EQ(fnv1a(first.at(name)), hash)
            << name << std::hex << " hash 0x" << fnv1a(first.at(name));
    }
    EXPECT_EQ(names.size(), expected.size());
}

// Sprite i is checked against the place that draws it, so all 11 must exist.
TEST(DemoGame, SpritesFitTheirPlacesInTheEnding) {
    const auto files = media();
    const std::vector<formats::IndexedImage> sprites = formats::decode_fx4(files.at("STAFF.FX4"));
    ASSERT_EQ(sprites.size(), 11u);
    struct Place {
        int first, last, x, y;
    };
    // Where the ending draws them: credits 0-4 and 5-8, the closing card 9, the title 10.
    const Place places[] = {{0, 4, 100, 60}, {5, 8, 10, 60}, {9, 9, 50, 90}, {10, 10, 80, 90}};
    for (const Place& p : places)
        for (int i = p.first; i <= p.last; i++) {
            const formats::IndexedImage& s = sprites[size_t(i)];
            // x + width may equal 320, since the last drawn column is x + width - 1 = 319.
            EXPECT_LE(p.x + s.width, 320) << "sprite " << i;
            EXPECT_LE(p.y + s.height, 200) << "sprite " << i;
        }
    // The cards are centred on the screen at their places.
    EXPECT_EQ(50 + sprites[9].width + 50, 320);
    // Sprite 10 at x 80 must be exactly 320 - 160 = 160 wide, as sprite 9 at x 50 must be 220
    // wide.
    EXPECT_EQ(80 + sprites[10].width + 80, 320);

    // Sprites are drawn only with the inks 1..15, which every palette shares, and have
    // gaps between letters (skips within rows, not only at their ends).
    const formats::Palette end1 = formats::decode_palette(files.at("END1.PAL"), 0);
    const formats::Palette end3 = formats::decode_palette(files.at("END3.PAL"), 0);
    const formats::Palette end4 = formats::decode_palette(files.at("END4.PAL"), 0);
    for (size_t i = 0; i < sprites.size(); i++) {
        const formats::IndexedImage& s = sprites[i];
        int inner_gaps = 0;
        // A transparent pixel opens a gap only after ink in that row, and the gap counts when ink
        // follows it: in a row transparent, ink, transparent, ink, the first pixel opens nothing
        // and the fourth counts one gap; trailing transparency counts nothing.
        for (int y = 0; y < s.height; y++) {
            bool seen_ink = false, in_gap = false;
            for (int x = 0; x < s.width; x++) {
                if (!s.is_opaque(x, y)) {
                    in_gap = seen_ink;
                    continue;
                }
                const uint8_t v = s.at(x, y);
                // An ink outside 1..15 ends the test here rather than indexing on.
                ASSERT_TRUE(v >= 1 && v < 16) << "sprite " << i << " draws index " << int(v);
                // Every ink a sprite uses must have the same colour under the three palettes the
                // ending shows.
                EXPECT_EQ(end3[v], end4[v]) << "ink " << int(v);
                EXPECT_EQ(end1[v], end4[v]) << "ink " << int(v);
                if (in_gap) inner_gaps++;
                seen_ink = true;
                in_gap = false;
            }
        }
        EXPECT_GT(inner_gaps, 0) << "sprite " << i;
    }
}

TEST(DemoGame, PicturesUseTheirOwnPaletteEntries) {
    const auto files = media();
    std::set<uint8_t> used[3];
    const char* names[3] = {"END06.FBK", "END1.FBK", "END2.FBK"};
    for (int n = 0; n < 3; n++) {
        const formats::IndexedImage p = formats::decode_fbk(files.at(names[n]));
        used[n].insert(p.pixels.begin(), p.pixels.end());
        // The set is ordered, so its first element is the smallest index used; it must lie above
        // the sprite inks 1..15.
        EXPECT_GE(*used[n].begin(), 16) << names[n] << " uses a sprite ink";
        EXPECT_GT(used[n].size(), 60u) << names[n] << " has too few colours for smooth ramps";
    }
    // END1 and END2 are shown under the same palette: their entries must not overlap.
    for (uint8_t v : used[1]) EXPECT_FALSE(used[2].count(v)) << "entry " << int(v);
    // Values from 0xC0 up (coded only as runs) occur in the pictures.
    EXPECT_GE(*used[0].rbegin(), 0xC0);
    EXPECT_GE(*used[2].rbegin(), 0xC0);
    // The dusk palette is the opening palette darkened, entry by entry.
    const formats::Palette day = formats::decode_palette(files.at("END3.PAL"), 0);
    const formats::Palette dusk = formats::decode_palette(files.at("END1.PAL"), 0);
    // Each entry END06 uses must be no greener under END1 than under END3, and must differ between
    // them.
    for (uint8_t v : used[0]) {
        EXPECT_LE(dusk[v].g, day[v].g) << int(v);
        EXPECT_NE(dusk[v], day[v]) << int(v);
    }
}

TEST(PixelFont, TextWidthMatchesTheDrawnPixels) {
    struct Case {
        const char* text;
        demo::TextStyle style;
    };
    const Case cases[] = {
        {"I", {.scale = 1, .ink = {1}, .shadow = -1}},
        {"A B", {.scale = 1, .ink = {1}, .shadow = 2}},
        {"THE END", {.scale = 3, .ink = {1, 7}, .shadow = 2}},
    };
    for (const Case& c : cases) {
        const int w = demo::text_width(c.text, c.style), h = demo::text_height(c.style);
        formats::IndexedImage s = demo::blank_sprite(w, h);
        demo::draw_text(s, 0, 0, c.text, c.style);
        // Tracks the furthest opaque column and row, which must be the sprite's last ones, so the
        // measured size is neither short nor padded.
        int max_x = -1, max_y = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (s.is_opaque(x, y)) max_x = std::max(max_x, x), max_y = std::max(max_y, y);
        EXPECT_EQ(max_x, w - 1) << c.text;
        EXPECT_EQ(max_y, h - 1) << c.text;
    }
    formats::IndexedImage s = demo::blank_sprite(20, 8);
    // With the default style, the lowercase "a" must throw invalid_argument, and "W" drawn from x
    // 16 of a 20-wide sprite must throw out_of_range.
    EXPECT_THROW(demo::draw_text(s, 0, 0, "a", {}), std::invalid_argument);
    EXPECT_THROW(demo::draw_text(s, 16, 0, "W", {}), std::out_of_range);
}

}  // namespace
