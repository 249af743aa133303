// veskakit credits build | show: the credit sprites of STAFF.FX4 from a credits text, in
// the built-in pixel font or an outline font, and a sheet of them for review.
//
//   veskakit credits build CREDITS.txt STAFF.FX4 [--font builtin|FILE] [--size PX]
//                          [--palette FILE.PAL] [--keep-from STAFF.FX4]
//   veskakit credits show STAFF.FX4 --palette END4.PAL sheet.png [--scale N]
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo/credits.h"
#include "demo/pixel_font.h"
#include "formats/fx4.h"
#include "outputs/png.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/outline_font.h"

namespace tools {

namespace {

// Options of credits build as CLI11 fills them. An empty font means kDefaultCreditFont and
// "builtin" means the pixel font; any other value is a font file's path.
struct BuildArgs {
    std::string text, out, font, palette, keep_from;
    int size = 0;  // 0: the default
};

// Options of credits show; CLI11 keeps scale within 1-4.
struct ShowArgs {
    std::string bank, palette, out;
    int scale = 1;
};

void write_output(const std::string& path, std::span<const uint8_t> bytes) {
    formats::write_file(path, bytes);
}

// The entry among 0-15 of the palette closest to the colour (the lowest on a tie).
uint8_t nearest_ink(const formats::Palette& p, uint32_t rgb) {
    // Each 8-bit component is moved to the DAC scale of the palette's entries, so the squared
    // distance below compares like units.
    const int r = platform::dac_from_8bit(uint8_t(rgb >> 16));
    const int g = platform::dac_from_8bit(uint8_t(rgb >> 8));
    const int b = platform::dac_from_8bit(uint8_t(rgb));
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 16; i++) {
        const int d = (p[size_t(i)].r - r) * (p[size_t(i)].r - r) +
                      (p[size_t(i)].g - g) * (p[size_t(i)].g - g) +
                      (p[size_t(i)].b - b) * (p[size_t(i)].b - b);
        if (d < best_d) best = i, best_d = d;
    }
    return uint8_t(best);
}

// The demo's inks, each moved to the entry of 0-15 that shows its colour in the palette.
demo::CreditInks inks_in(const formats::Palette& p) {
    // Entries that demo_ink_colours does not list keep colour 0, so they map to the palette entry
    // nearest black.
    std::vector<uint32_t> colour(16, 0);
    for (const demo::InkColour& c : demo::demo_ink_colours()) colour[c.entry] = c.rgb;
    const auto map = [&](uint8_t entry) { return nearest_ink(p, colour[entry]); };
    demo::CreditInks inks = demo::demo_credit_inks();
    inks.role = map(inks.role);
    for (uint8_t& e : inks.name) e = map(e);
    for (uint8_t& e : inks.card_title) e = map(e);
    inks.card_line = map(inks.card_line);
    inks.rule = map(inks.rule);
    inks.shadow = map(inks.shadow);
    return inks;
}

// Joins entry numbers with single spaces: {3, 5, 7} gives "3 5 7", and an empty list gives "".
std::string entries(const std::vector<uint8_t>& list) {
    std::string s;
    for (uint8_t e : list) s += (s.empty() ? "" : " ") + std::to_string(e);
    return s;
}

// Reports credits-text and build errors one by one and returns 1 without writing. Other failures
// are thrown, so run_status maps them. Every check and read happens before the single write of the
// bank.
int credits_build(const BuildArgs& a) {
    const bool builtin = a.font == "builtin";
    // font_path is empty only for the built-in font, so only outline fonts join the inputs below.
    const std::string font_path = builtin ? "" : a.font.empty() ? kDefaultCreditFont : a.font;
    if (builtin && a.size != 0)
        throw UsageError(
            "--size: the built-in font has fixed sizes (7-pixel roles, 14-pixel "
            "names); --size is for outline fonts");
    std::vector<std::string> inputs = {a.text};
    if (!font_path.empty()) inputs.push_back(font_path);
    std::optional<PaletteArg> pal;
    if (!a.palette.empty()) {
        pal = parse_palette_arg(a.palette);
        inputs.push_back(pal->path);
    }
    // --keep-from may name the bank being replaced: it is read whole before anything is
    // written.
    check_not_an_input(a.out, inputs);

    const std::vector<uint8_t> bytes = read_input(a.text, "a credits text");
    const demo::CreditsText text = demo::parse_credits(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Each parse error is reported with the text's name and a colon in front, and nothing further
    // is tried.
    if (!text.errors.empty()) {
        for (const std::string& e : text.errors) report(a.text + ":" + e);
        return kExitBadInput;
    }
    if (text.blocks.empty()) fail(a.text, "no credits", "every line is blank or a comment");

    std::unique_ptr<demo::CreditFont> font;
    if (builtin) {
        font = std::make_unique<demo::BuiltinCreditFont>();
    } else {
        // Only a missing default font gets this install hint; a missing --font file fails inside
        // read_input instead.
        if (!std::filesystem::exists(font_path) && a.font.empty())
            fail(font_path, "the default font is missing",
                 "install fonts-dejavu-core (scripts/setup does) or give --font FILE.ttf");
        // The bytes are discarded: the call only checks that the file exists and is not some other
        // known kind.
        read_input(font_path, "a TrueType or OpenType font");
        font = std::make_unique<OutlineCreditFont>(font_path, a.size ? a.size : kDefaultCreditSize);
    }

    demo::CreditInks inks = demo::demo_credit_inks();
    if (pal) {
        // Only with --palette are the inks remapped and then printed, so the user sees which
        // entries were chosen.
        inks = inks_in(load_target_palette(*pal));
        std::printf("inks from %s: roles %d, names %s, card titles %s, card lines %d, shadow %d\n",
                    a.palette.c_str(), inks.role, entries(inks.name).c_str(),
                    entries(inks.card_title).c_str(), inks.card_line, inks.shadow);
    }

    std::vector<formats::IndexedImage> kept;
    if (!a.keep_from.empty()) {
        const std::vector<uint8_t> bank = read_input(a.keep_from, "an FX4 sprite bank");
        kept = about_file(a.keep_from, [&] { return formats::decode_fx4(bank); });
    }

    demo::CreditsBuild b = demo::build_credits(text, *font, inks);
    for (const std::string& w : b.warnings) warn(a.text + ":" + w, "");
    if (!b.errors.empty()) {
        for (const std::string& e : b.errors) report(a.text + ":" + e);
        // This hint is given only when the built-in font lacked a character.
        if (b.glyphs_missing && builtin)
            report(
                "the built-in font has capitals A-Z, digits and . , ' - ! ? : & only; without "
                "--font the text is drawn in DejaVu Sans Bold (Latin, Greek, Cyrillic)");
        report(a.out + ": not written");
        return kExitBadInput;
    }
    const size_t made = b.sprites.size();
    // Kept sprites take only the indices after the newly drawn ones: with 11 made and 14 kept,
    // kept sprites 11-13 are appended and kept 0-10 are dropped.
    for (size_t i = made; i < kept.size(); i++) b.sprites.push_back(kept[i]);
    // The limit is checked before encoding, so an oversized bank fails and nothing is written.
    if (b.sprites.size() > formats::kFx4MaxSprites)
        fail(a.keep_from, "too many sprites to keep",
             std::to_string(made) + " from " + a.text + " and " +
                 std::to_string(b.sprites.size() - made) + " kept make " +
                 std::to_string(b.sprites.size()) + "; a bank holds 40");
    const std::vector<uint8_t> fx4 =
        about_file(a.out, [&] { return formats::encode_fx4(b.sprites); });
    write_output(a.out, fx4);
    std::printf("%s: %zu sprite(s) from %s (%s", a.out.c_str(), made, a.text.c_str(),
                font->name().c_str());
    if (!builtin) {
        // Only the non-builtin branch above creates an OutlineCreditFont, so the cast matches the
        // object.
        const auto* outline = static_cast<const OutlineCreditFont*>(font.get());
        std::printf(", names %d px, roles %d px, card titles %d px",
                    outline->size_px(demo::TextKind::name), outline->size_px(demo::TextKind::role),
                    outline->size_px(demo::TextKind::card_title));
    }
    std::printf(")");
    if (b.sprites.size() > made)
        std::printf(", sprite(s) %zu-%zu kept from %s", made, b.sprites.size() - 1,
                    a.keep_from.c_str());
    std::printf("\n");
    return kExitOk;
}

// The sheet: each credit sprite at its size (times the scale) over a checkerboard that
// shows its transparent positions, its box outlined, with its number and place above it.
int credits_show(const ShowArgs& a) {
    const PaletteArg pal_arg = parse_palette_arg(a.palette);
    // Both the bank and the palette file count as inputs, and the output name is checked before
    // any file is read.
    check_png_output(a.out, {a.bank, pal_arg.path});
    const std::vector<uint8_t> bytes = read_input(a.bank, "an FX4 sprite bank");
    const std::vector<formats::IndexedImage> all =
        about_file(a.bank, [&] { return formats::decode_fx4(bytes); });
    const formats::Palette pal = load_palette(pal_arg);
    // Only the first kShownSprites sprites are drawn; the rest are named in the closing line.
    const size_t shown = std::min(all.size(), size_t(demo::kShownSprites));
    if (shown == 0) fail(a.bank, "no sprites", "the bank is empty");

    // Each entry stacks a label_h-row label, the sprite's box (size times k plus a 1-pixel border
    // each side) and a gap. One sprite 20 high at scale 2 gives 8 + 10 + 42 + 8 = 68 rows, because
    // the last gap is swapped for the bottom margin.
    const int k = a.scale, margin = 8, label_h = 10, gap = 8;
    int width = 0, height = margin;
    std::vector<std::string> labels;
    for (size_t i = 0; i < shown; i++) {
        const demo::CreditPlace p = demo::credit_place(int(i));
        char label[96];
        std::snprintf(label, sizeof label, "%zu: %d X %d AT %d,%d", i, all[i].width, all[i].height,
                      p.x, p.y);
        labels.push_back(label);
        demo::TextStyle style;
        // The sheet is as wide as its widest box or label, plus a margin on each side.
        width = std::max({width, all[i].width * k + 2, demo::text_width(label, style)});
        height += label_h + all[i].height * k + 2 + gap;
    }
    width += 2 * margin;
    height += margin - gap;

    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // Three bytes per pixel, row by row, red first.
    const auto put = [&](int x, int y, uint32_t c) {
        uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) put(x, y, 0x30343C);
    int top = margin;
    for (size_t i = 0; i < shown; i++) {
        // The label in the built-in font, light grey.
        std::vector<std::pair<int, int>> ink;
        demo::text_ink(labels[i], ink);
        for (const auto& [px, py] : ink) put(margin + px, top + py, 0xD0D4DC);
        top += label_h;
        const formats::IndexedImage& s = all[i];
        const int bw = s.width * k + 2, bh = s.height * k + 2;
        for (int y = 0; y < bh; y++)
            for (int x = 0; x < bw; x++) {
                // Inner pixels map back to sprite pixels: at k = 2, x 1 and 2 give sx 0, and x 3
                // and 4 give 1. Border pixels compute a value here that goes unused.
                const int sx = (x - 1) / k, sy = (y - 1) / k;
                uint32_t c;
                if (x == 0 || y == 0 || x == bw - 1 || y == bh - 1) {
                    c = 0x707888;  // the sprite's box
                } else if (s.is_opaque(sx, sy)) {
                    // The palette holds DAC values, which are widened to 8 bits for the PNG.
                    const formats::Rgb v = pal[s.at(sx, sy)];
                    c = uint32_t(platform::dac_to_8bit(v.r)) << 16 |
                        uint32_t(platform::dac_to_8bit(v.g)) << 8 | platform::dac_to_8bit(v.b);
                } else {
                    // Transparent positions show 4-pixel squares of two greys, counted from the
                    // box's inside corner.
                    c = (((x - 1) / 4 + (y - 1) / 4) & 1) ? 0x4A505C : 0x5A6070;
                }
                put(margin + x, top + y, c);
            }
        top += bh + gap;
    }
    std::string error;
    if (!platform::write_png_rgb(a.out, width, height, rgb.data(), &error))
        fail(a.out, "cannot write", error);
    std::printf("%s: %zu credit sprite(s) of %s", a.out.c_str(), shown, a.bank.c_str());
    if (all.size() > shown)
        std::printf(" (sprites %zu-%zu are never shown: fx4 unpack gives them all)", shown,
                    all.size() - 1);
    std::printf("\n");
    return kExitOk;
}

}  // namespace

// The options live in shared_ptr objects captured by the callbacks, so the fields CLI11 writes
// into outlive this function.
void register_credits(CLI::App& app, int& result) {
    auto* credits = app.add_subcommand("credits", "The credit sprites from a credits text");
    // A bare "credits" without build or show is a usage error.
    credits->require_subcommand(1);

    auto b = std::make_shared<BuildArgs>();
    auto* build = credits->add_subcommand(
        "build", "Draw every block of a credits text as its sprite and write the sprite bank");
    build
        ->add_option("CREDITS.txt", b->text,
                     "the credits text (veskakit demo --out DIR writes the demo's)")
        ->required();
    build->add_option("STAFF.FX4", b->out, "the sprite bank to write")->required();
    build->add_option("--font", b->font,
                      "builtin (the demo's capitals-only pixel font) or a TrueType/OpenType "
                      "file; default DejaVu Sans Bold (" +
                          std::string(kDefaultCreditFont) + ")");
    build
        ->add_option("--size", b->size,
                     "outline fonts: the names' size in pixels (default 16); roles and card "
                     "lines are drawn at 11/16 of it, card titles at 3/2")
        ->check(CLI::Range(6, 96));
    build->add_option("--palette", b->palette,
                      "FILE.PAL[:N]: draw with the entries of 0-15 of this palette closest to "
                      "the demo's inks (default: the demo's entries 1-7)");
    build->add_option("--keep-from", b->keep_from,
                      "an existing sprite bank (the one replaced too) whose sprites after the "
                      "text's blocks are kept");
    build->footer(
        "Blocks 1-9 are the credits (sprites 0-8), 10 the closing card, 11 the title card.\n"
        "A line too wide or a block too tall for its place in the ending, or a character\n"
        "the font lacks, is named and nothing is written (status 1).\n"
        "Example: veskakit credits build demo-game/CREDITS.txt demo-game/STAFF.FX4");
    // Through run_status, both credits_build's returned 1 and any thrown failure reach result.
    build->callback([b, &result] { result = run_status([&] { return credits_build(*b); }); });

    auto s = std::make_shared<ShowArgs>();
    auto* show = credits->add_subcommand(
        "show", "Every credit sprite (0-10) of a sprite bank on one PNG sheet, at its size");
    show->add_option("STAFF.FX4", s->bank, "the sprite bank")->required();
    show->add_option("--palette", s->palette, "FILE.PAL[:N]: the palette the sprites are seen in")
        ->required();
    show->add_option("OUT.png", s->out, "the sheet to write")->required();
    show->add_option("--scale", s->scale, "pixels per sprite pixel (default 1)")
        ->check(CLI::Range(1, 4));
    show->footer(
        "Example: veskakit credits show demo-game/STAFF.FX4 --palette "
        "demo-game/END4.PAL credits.png");
    show->callback([s, &result] { result = run_status([&] { return credits_show(*s); }); });
}

}  // namespace tools
