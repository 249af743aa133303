/*
 * Draws credit lines with FreeType and HarfBuzz behind demo::CreditFont. The constructor loads
 * both libraries lazily, opens a scalable face with a Unicode map at the name size, and ties a
 * HarfBuzz font to it. render resizes that face to the kind's size, shapes the text, rasterises
 * each glyph in monochrome and copies them into one mask cropped to the ink horizontally. Impl
 * owns the library, face and HarfBuzz font and frees them in reverse order of creation. missing
 * only queries the character map, so it does not depend on the size render last set.
 */
#include "tools/outline_font.h"

#include <algorithm>
#include <filesystem>

#include "formats/format_error.h"

// Last: the font libraries' names become lazy calls (lazy/lazy_lib.h).
#include "lazy/fonts.h"

namespace tools {

namespace {

// The same flags go to HarfBuzz for advances and to FT_Load_Glyph for rasters, so glyph positions
// match the hinted monochrome bitmaps.
constexpr int32_t kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO;

// Characters that draw nothing by design (joiners, variation selectors, the soft hyphen,
// the byte-order mark): a font need not have them, shaping drops them.
bool default_ignorable(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

struct OutlineCreditFont::Impl {
    std::string path;
    int name_px = kDefaultCreditSize;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;

    // Reverse order of creation: the HarfBuzz font holds a reference to the face, and the face
    // belongs to the library.
    ~Impl() {
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

OutlineCreditFont::OutlineCreditFont(const std::string& path, int name_px)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->name_px = name_px;
    std::string why;
    // Throws when either library cannot be loaded, and the message names the font file.
    if (!lazy::open({lazy::Lib::freetype, lazy::Lib::harfbuzz}, why))
        throw formats::FormatError(path + ": " + why);
    if (FT_Init_FreeType(&impl_->library) != 0)
        throw formats::FormatError(path + ": cannot start the font engine");
    const FT_Error e = FT_New_Face(impl_->library, path.c_str(), 0, &impl_->face);
    // Keeps a file that cannot be opened apart from a file that opens but is not a usable font.
    if (e == FT_Err_Cannot_Open_Resource)
        throw formats::FormatError(path + ": cannot open the font");
    if (e != 0 || !FT_IS_SCALABLE(impl_->face))
        throw formats::FormatError(path + ": not a TrueType or OpenType font");
    // Glyphs are looked up by Unicode code point.
    if (FT_Select_Charmap(impl_->face, FT_ENCODING_UNICODE) != 0)
        throw formats::FormatError(path + ": the font has no Unicode character map");
    // A width of 0 makes FreeType use the height for both, so the em is name_px pixels square.
    FT_Set_Pixel_Sizes(impl_->face, 0, FT_UInt(name_px));
    impl_->font = hb_ft_font_create_referenced(impl_->face);
    hb_ft_font_set_load_flags(impl_->font, kLoadFlags);
}

OutlineCreditFont::~OutlineCreditFont() = default;

std::string OutlineCreditFont::name() const {
    return std::filesystem::path(impl_->path).filename().string();
}

// Worked for n = 16: names 16, card titles (48 + 1) / 2 = 24, roles and card lines (176 + 8) / 16
// = 11. For n = 4 the small kinds would be 3 and are raised to the floor of 6.
int OutlineCreditFont::size_px(demo::TextKind kind) const {
    const int n = impl_->name_px;
    switch (kind) {
        case demo::TextKind::name:
            return n;
        case demo::TextKind::card_title:
            return (n * 3 + 1) / 2;
        case demo::TextKind::role:
        case demo::TextKind::card_line:
            break;
    }
    return std::max(6, (n * 11 + 8) / 16);
}

// Each missing code point is listed once, in order of first appearance. Glyph index 0 means the
// map has no glyph, and default-ignorable characters are never reported.
std::u32string OutlineCreditFont::missing(std::u32string_view text) {
    std::u32string out;
    for (const char32_t c : text)
        if (!default_ignorable(c) && FT_Get_Char_Index(impl_->face, FT_ULong(c)) == 0 &&
            out.find(c) == std::u32string::npos)
            out.push_back(c);
    return out;
}

demo::TextMask OutlineCreditFont::render(std::u32string_view text, demo::TextKind kind) {
    FT_Face face = impl_->face;
    const int px = size_px(kind);
    // The size is set on every call because kinds differ, and hb_ft_font_changed makes HarfBuzz
    // pick up the new scale before shaping.
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    hb_ft_font_changed(impl_->font);

    hb_buffer_t* buffer = hb_buffer_create();
    // The whole text is both the item and its context, so shaping sees no neighbours beyond it.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), 0,
                        int(text.size()));
    // Direction, script and language are guessed from the text itself, since nothing else supplies
    // them.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(impl_->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

    // The line's box: from the ascender to the descender around the baseline, widened
    // for any glyph that reaches past them.
    const FT_Size_Metrics& metrics = face->size->metrics;
    // Both are rounded outward to whole pixels. A descender of -250 in 26.6 units shifts
    // arithmetically to -4 and becomes 4 rows below the baseline.
    const int ascender = int((metrics.ascender + 63) >> 6);
    const int descender = int(-(metrics.descender >> 6));
    struct Bitmap {
        int left, top, width, rows;
        std::vector<uint8_t> bits;
    };
    std::vector<Bitmap> glyphs;
    int pen = 0;  // 26.6
    // The vertical bounds start at the line's ascender and descender, so every mask at a size has
    // at least that height. The horizontal bounds start inverted so the first inked glyph sets
    // them.
    int min_x = 1 << 30, max_x = -(1 << 30), min_y = -ascender, max_y = descender;
    for (unsigned i = 0; i < count; i++) {
        // The pen stays in unrounded 26.6 units and each glyph is rounded on its own (+32 >> 6),
        // so rounding errors do not build up along the line. y is negated because HarfBuzz offsets
        // point up and bitmap rows go down.
        const int x = (pen + pos[i].x_offset + 32) >> 6;
        const int y = -((pos[i].y_offset + 32) >> 6);
        pen += pos[i].x_advance;
        // A glyph that fails to load or render is skipped, but its advance has already moved the
        // pen.
        if (FT_Load_Glyph(face, info[i].codepoint, kLoadFlags) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
            continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        Bitmap g{x + face->glyph->bitmap_left,
                 y - face->glyph->bitmap_top,
                 int(bm.width),
                 int(bm.rows),
                 {}};
        g.bits.assign(size_t(g.width) * size_t(g.rows), 0);
        for (int r = 0; r < g.rows; r++)
            for (int c = 0; c < g.width; c++) {
                // Mono bitmaps hold one bit per pixel, most significant bit first, with pitch
                // bytes per row. Column 10 is byte 1, bit 7 - 2 = 5.
                const uint8_t byte = bm.buffer[r * bm.pitch + (c >> 3)];
                g.bits[size_t(r) * size_t(g.width) + size_t(c)] = (byte >> (7 - (c & 7))) & 1;
            }
        // Blank glyphs such as spaces do not widen the box, so leading and trailing spaces add no
        // width.
        if (g.width > 0 && g.rows > 0) {
            min_x = std::min(min_x, g.left);
            max_x = std::max(max_x, g.left + g.width);
            min_y = std::min(min_y, g.top);
            max_y = std::max(max_y, g.top + g.rows);
        }
        glyphs.push_back(std::move(g));
    }
    hb_buffer_destroy(buffer);
    // With no ink at all, the mask is zero pixels wide but keeps the line's height.
    if (min_x > max_x) min_x = max_x = 0;

    // Each line starts at its leftmost ink, so lines line up on what is drawn.
    demo::TextMask m;
    m.width = max_x - min_x;
    m.height = max_y - min_y;
    m.bits.assign(size_t(m.width) * size_t(m.height), 0);
    for (const Bitmap& g : glyphs)
        for (int r = 0; r < g.rows; r++)
            for (int c = 0; c < g.width; c++)
                if (g.bits[size_t(r) * size_t(g.width) + size_t(c)])
                    m.bits[size_t(g.top + r - min_y) * size_t(m.width) +
                           size_t(g.left + c - min_x)] = 1;

    // The gradient runs from the capitals' top to the baseline: accents above take the
    // first ink, descenders the last, as on the built-in font's capitals.
    int cap = 0;
    // Only OS/2 table version 2 and later carry sCapHeight. It is scaled from font units to pixels
    // with rounding, e.g. (1493 * 16 + 1024) / 2048 = 12.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version >= 2 && os2->sCapHeight > 0)
        cap = int((int64_t(os2->sCapHeight) * px + face->units_per_EM / 2) / face->units_per_EM);
    // Falls back to 70 % of the ascender, and never below 1.
    if (cap <= 0) cap = std::max(1, ascender * 7 / 10);
    m.levels = cap;
    // Each row's level is its distance below the cap height. With min_y = -15 and cap = 12, row 0
    // gets -3 (above the capitals), and row 15 (the baseline) gets 12.
    for (int y = 0; y < m.height; y++) m.row_level.push_back(y + min_y + cap);
    return m;
}

}  // namespace tools
