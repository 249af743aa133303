/*
 * Turns a credits text file into sprite images for the ending. parse_credits decodes the text line
 * by line, stopping at the first encoding fault or control character, skips '#' lines, and groups
 * non-blank lines into blocks separated by blank lines; a lone "-" marks an empty block.
 * build_credits makes block i into sprite i, checks each line's glyphs against the font and each
 * block's size against credit_place's limits, and then draws role and name lines, or a card's
 * centred title, rule and lines, in the given ink indexes. Errors and warnings accumulate across
 * blocks. Sprites are returned only when there are no errors at all; warnings never hold them
 * back.
 */
#include "demo/credits.h"

#include <algorithm>
#include <cstdio>

#include "demo/pixel_font.h"

namespace demo {

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kNameGap = 3;  // rows between a credit's lines
constexpr int kCardGap = 4;  // rows between a card's lines and its rule
constexpr int kRuleHeight = 2;

// The card's width when its lines are narrower: the closing card and the title card are
// centred on the screen at (50, 90) and (80, 90).
int card_width(int sprite) {
    return sprite == 9 ? 220 : 160;
}

bool is_card(int sprite) {
    return sprite == 9 || sprite == 10;
}

// Only spaces and tabs are trimmed from the ends of a line.
bool is_blank(char32_t c) {
    return c == U' ' || c == U'\t';
}

// Decodes one line; false at the first byte that is not UTF-8 (`column` is its byte).
bool decode_utf8(std::string_view s, std::u32string& out, size_t& column) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        // The column is set before the bytes are checked, so a fault anywhere in a sequence
        // reports the position of its lead byte.
        column = i;
        int n = 0;
        char32_t c = b;
        // The lead byte's high bits give the number of continuation bytes: 110xxxxx means 1,
        // 1110xxxx means 2 and 11110xxx means 3. A stray continuation byte or a byte of 0xF8 or
        // above fails.
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                n = 1, c = b & 0x1F;
            } else if ((b & 0xF0) == 0xE0) {
                n = 2, c = b & 0x0F;
            } else if ((b & 0xF8) == 0xF0) {
                n = 3, c = b & 0x07;
            } else {
                return false;
            }
        }
        // At least n bytes must follow i. A lone C3 at the end leaves 1 byte, and 1 <= 1 fails.
        if (s.size() - i <= size_t(n)) return false;
        for (int k = 1; k <= n; k++) {
            const auto cont = uint8_t(s[i + size_t(k)]);
            if ((cont & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, which is below kLeast[1] = 0x80, so it is rejected as overlong.
        if (c < kLeast[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        out.push_back(c);
        i += size_t(n) + 1;
    }
    return true;
}

std::string hex_byte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

// "14: block 2 (sprite 1)"
std::string where(int line_number, size_t block) {
    // Block numbers are shown 1-based and sprite numbers 0-based, so block index 1 appears as
    // "block 2 (sprite 1)".
    return std::to_string(line_number) + ": block " + std::to_string(block + 1) + " (sprite " +
           std::to_string(block) + ")";
}

std::string quoted(const std::u32string& text) {
    return "\"" + to_utf8(text) + "\"";
}

void set_drawn(formats::IndexedImage& s, int x, int y, uint8_t index) {
    s.at(x, y) = index;
    // opaque runs parallel to pixels in row-major order, and a 1 marks the pixel as drawn.
    s.opaque[size_t(y) * size_t(s.width) + size_t(x)] = 1;
}

// The line's shadow one pixel down and right, then its ink, with its top-left at (x, y).
void put_line(formats::IndexedImage& s, int x, int y, const TextMask& m,
              const std::vector<uint8_t>& ink, uint8_t shadow) {
    // The shadow is drawn first so the ink overwrites it where they overlap. Its one-pixel offset
    // is why box_width and box_height add 1.
    for (int py = 0; py < m.height; py++)
        for (int px = 0; px < m.width; px++)
            if (m.bits[size_t(py) * size_t(m.width) + size_t(px)])
                set_drawn(s, x + px + 1, y + py + 1, shadow);
    for (int py = 0; py < m.height; py++) {
        // The row's level is clamped into 0..levels-1 and then scaled to the length of the ink.
        // With 8 levels and 4 inks, level 5 picks ink[5 * 4 / 8] = ink[2]; a single-entry ink
        // always gives ink[0].
        const size_t level = size_t(std::clamp(m.row_level[size_t(py)], 0, m.levels - 1));
        const uint8_t colour = ink[level * ink.size() / size_t(m.levels)];
        for (int px = 0; px < m.width; px++)
            if (m.bits[size_t(py) * size_t(m.width) + size_t(px)])
                set_drawn(s, x + px, y + py, colour);
    }
}

int box_width(const TextMask& m) {
    return m.width + 1;  // with the shadow
}
int box_height(const TextMask& m) {
    return m.height + 1;
}

// A block line paired with its rendered mask and the kind it was rendered as. `line` points into
// the CreditsText, so that text must outlive the Laid.
struct Laid {
    const CreditLine* line;
    TextMask mask;
    TextKind kind;
};

}  // namespace

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        // One to four bytes, chosen by range; U+00E9, for example, becomes C3 A9.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string describe_code_point(char32_t c) {
    char s[16];
    std::snprintf(s, sizeof s, "U+%04X", unsigned(c));
    // Control characters and marks are named by number only.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0x300 && c < 0x370)) return s;
    return std::string(s) + " '" + to_utf8(std::u32string(1, c)) + "'";
}

CreditsText parse_credits(std::string_view utf8) {
    CreditsText t;
    // A UTF-8 byte order mark at the start is dropped.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    CreditBlock block;
    // Only a block with lines is flushed, so a run of several blank lines adds no block. A block
    // whose only line is exactly "-" is kept as an empty block so that it holds its sprite number.
    const auto end_block = [&] {
        if (block.lines.empty()) return;
        block.empty = block.lines.size() == 1 && block.lines[0].text == U"-";
        t.blocks.push_back(std::move(block));
        block = {};
    };
    int number = 0;
    while (!utf8.empty() || number == 0) {
        number++;
        const size_t nl = utf8.find('\n');
        std::string_view raw = utf8.substr(0, nl);
        // A last line without a newline consumes the rest of the text.
        utf8.remove_prefix(nl == std::string_view::npos ? utf8.size() : nl + 1);
        // CRLF line ends are accepted.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::u32string text;
        size_t column = 0;
        // The first fault is enough: a file in another encoding, or no text at all, would
        // give one on nearly every line.
        if (!decode_utf8(raw, text, column)) {
            t.errors.push_back(std::to_string(number) + ": not UTF-8 text (byte " +
                               hex_byte(uint8_t(raw[column])) + " at column " +
                               std::to_string(column + 1) + "): save the file as UTF-8");
            return t;
        }
        // Tab is the only control character allowed; any other C0 control or DEL rejects the file.
        const auto control = std::find_if(text.begin(), text.end(), [](char32_t c) {
            return (c < 0x20 && c != U'\t') || c == 0x7F;
        });
        if (control != text.end()) {
            t.errors.push_back(std::to_string(number) + ": not text (control character " +
                               describe_code_point(*control) + " at character " +
                               std::to_string(control - text.begin() + 1) + ")");
            return t;
        }
        size_t first = 0, last = text.size();
        while (first < last && is_blank(text[first])) first++;
        while (last > first && is_blank(text[last - 1])) last--;
        text = text.substr(first, last - first);
        if (text.empty()) {
            end_block();
            continue;
        }
        // A '#' line, checked after trimming, neither ends nor starts a block, though it still
        // counts in the line numbers.
        if (text[0] == U'#') continue;
        // A block's line number is that of its first text line, and it is used in the block-level
        // messages.
        if (block.lines.empty()) block.line_number = number;
        block.lines.push_back({number, std::move(text)});
    }
    end_block();
    return t;
}

CreditPlace credit_place(int sprite) {
    // A credit must be whole on the screen where it first shows; the title card must also
    // leave it by the end of its slide to x = -220.
    if (sprite >= 0 && sprite <= 4)
        return {100,
                60,
                kScreenWidth - 100,
                kScreenHeight - 60,
                "the first credits",
                "shown at x = 100"};
    if (sprite >= 5 && sprite <= 8)
        return {10, 60, 255, kScreenHeight - 60, "the second credits", "a sprite's widest"};
    if (sprite == 9)
        return {50, 90, 255, kScreenHeight - 90, "the closing card", "a sprite's widest"};
    if (sprite == 10)
        return {80, 90, 220, kScreenHeight - 90, "the opening", "its slide ends at x = -220"};
    return {};
}

std::u32string BuiltinCreditFont::missing(std::u32string_view text) {
    std::u32string out;
    // Every character at or above 0x80 counts as missing. Each missing character is listed once,
    // in the order it first appears.
    for (const char32_t c : text)
        if ((c >= 0x80 || !has_glyph(char(c))) && out.find(c) == std::u32string::npos)
            out.push_back(c);
    return out;
}

TextMask BuiltinCreditFont::render(std::u32string_view text, TextKind kind) {
    // Names are drawn at scale 2, card titles at 3, and roles and card lines at 1.
    const int scale = kind == TextKind::name ? 2 : kind == TextKind::card_title ? 3 : 1;
    std::string ascii;
    // In build_credits, render runs only after missing() found nothing, so each character here is
    // below 0x80.
    for (const char32_t c : text) ascii += char(c);
    std::vector<std::pair<int, int>> ink;
    // Each inked glyph pixel becomes a scale × scale square in the mask.
    const int columns = text_ink(ascii, ink);
    TextMask m;
    m.width = columns * scale;
    m.height = kGlyphHeight * scale;
    m.bits.assign(size_t(m.width) * size_t(m.height), 0);
    for (const auto& [px, py] : ink)
        for (int dy = 0; dy < scale; dy++)
            for (int dx = 0; dx < scale; dx++)
                m.bits[size_t(py * scale + dy) * size_t(m.width) + size_t(px * scale + dx)] = 1;
    // The gradient steps by glyph row, so a scaled letter keeps whole bands.
    m.levels = kGlyphHeight;
    // At scale 2, rows 0 and 1 both get level 0, so each glyph row keeps one colour.
    for (int y = 0; y < m.height; y++) m.row_level.push_back(y / scale);
    return m;
}

CreditInks demo_credit_inks() {
    return {};
}

const std::vector<InkColour>& demo_ink_colours() {
    static const std::vector<InkColour> colours = {
        {0, 0x000000}, {1, 0xFFFFFF}, {2, 0x080810}, {3, 0xFFE9A0},
        {4, 0xF0C050}, {5, 0xB07818}, {6, 0xB8D0F8}, {7, 0xC8CCD8},
    };
    return colours;
}

CreditsBuild build_credits(const CreditsText& text, CreditFont& font, const CreditInks& inks) {
    CreditsBuild b;
    const size_t count = text.blocks.size();
    // A sprite bank holds at most 40 sprites. The error points at the first line of block 41, and
    // nothing is built.
    if (count > 40) {
        b.errors.push_back(std::to_string(text.blocks[40].line_number) + ": block 41: " +
                           std::to_string(count) + " blocks, and a sprite bank holds 40");
        return b;
    }
    if (count > size_t(kShownSprites)) {
        // With 12 blocks the message reads "block 12 (sprite 11) is"; with 15 it reads "blocks
        // 12-15 (sprites 11-14) are". This is a warning only, and building continues.
        const std::string blocks = count == size_t(kShownSprites) + 1
                                       ? "block 12 (sprite 11) is"
                                       : "blocks 12-" + std::to_string(count) + " (sprites 11-" +
                                             std::to_string(count - 1) + ") are";
        b.warnings.push_back(std::to_string(text.blocks[kShownSprites].line_number) + ": " +
                             blocks + " never shown: the ending shows sprites 0-10");
    }

    // Once any block is missing a glyph, the later blocks are still checked but never drawn.
    bool& glyphs_missing = b.glyphs_missing;
    std::vector<formats::IndexedImage> sprites;
    for (size_t i = 0; i < count; i++) {
        const CreditBlock& block = text.blocks[i];
        const int sprite = int(i);
        const CreditPlace place = credit_place(sprite);
        // An empty block becomes a transparent 1x1 sprite so that the blocks after it keep their
        // sprite numbers.
        if (block.empty) {
            formats::IndexedImage s(1, 1);
            s.opaque.assign(1, 0);
            sprites.push_back(std::move(s));
            continue;
        }
        bool missing_here = false;
        for (const CreditLine& line : block.lines) {
            const std::u32string missing = font.missing(line.text);
            if (missing.empty()) continue;
            std::string list;
            for (const char32_t c : missing)
                list += (list.empty() ? "" : ", ") + describe_code_point(c);
            b.errors.push_back(where(line.line_number, i) + ", " + quoted(line.text) + ": " +
                               font.name() + " has no " + list);
            missing_here = true;
        }
        if (missing_here) {
            glyphs_missing = true;
            continue;
        }

        // Each line's ink and kind, in order.
        const bool card = is_card(sprite);
        std::vector<Laid> laid;
        for (size_t l = 0; l < block.lines.size(); l++) {
            const TextKind kind = card ? (l == 0 ? TextKind::card_title : TextKind::card_line)
                                       : (l == 0 ? TextKind::role : TextKind::name);
            laid.push_back({&block.lines[l], font.render(block.lines[l].text, kind), kind});
        }

        // A card is at least its card width, and its lines are centred within that width; any
        // other block takes the width of its widest line. Every line that is too wide gets its own
        // error.
        int width = card ? card_width(sprite) : 0;
        for (const Laid& l : laid) width = std::max(width, box_width(l.mask));
        bool fits = true;
        for (const Laid& l : laid) {
            const int w = box_width(l.mask);
            if (w <= place.max_width) continue;
            b.errors.push_back(where(l.line->line_number, i) + ", " + quoted(l.line->text) + ": " +
                               std::to_string(w) + " pixels wide, " +
                               std::to_string(w - place.max_width) + " too many (at most " +
                               std::to_string(place.max_width) + ": " + place.why_width + ")");
            fits = false;
        }
        // Rows: each line, the gaps, and a card's rule after its first line.
        std::vector<int> tops;
        int height = 0;
        for (size_t l = 0; l < laid.size(); l++) {
            // For a card whose title box is h tall, the second line's top is h + 4 + 2 + 4 = h +
            // 10, and the rule sits at h + 4.
            if (l > 0) height += card ? kCardGap : kNameGap;
            if (card && l == 1) height += kRuleHeight + kCardGap;
            tops.push_back(height);
            height += box_height(laid[l].mask);
        }
        if (height > place.max_height) {
            // The loop always stops: the last line's bottom equals the full height, which exceeds
            // the limit.
            size_t first_out = 0;
            while (tops[first_out] + box_height(laid[first_out].mask) <= place.max_height)
                first_out++;
            const CreditLine& line = *laid[first_out].line;
            b.errors.push_back(where(line.line_number, i) + ", " + quoted(line.text) +
                               ": the block is " + std::to_string(height) + " pixels tall, " +
                               std::to_string(height - place.max_height) + " too many (at most " +
                               std::to_string(place.max_height) +
                               (sprite < kShownSprites
                                    ? " below y = " + std::to_string(place.y) + ")"
                                    : ": a sprite's tallest)"));
            fits = false;
        }
        // A block that failed is not drawn; the errors it added keep `sprites` from being returned
        // anyway.
        if (!fits || glyphs_missing) continue;

        formats::IndexedImage s(width, height);
        s.opaque.assign(s.pixels.size(), 0);
        for (size_t l = 0; l < laid.size(); l++) {
            const TextMask& m = laid[l].mask;
            switch (laid[l].kind) {
                case TextKind::role:
                    put_line(s, 0, tops[l], m, {inks.role}, inks.shadow);
                    break;
                case TextKind::name:
                    put_line(s, 0, tops[l], m, inks.name, inks.shadow);
                    break;
                case TextKind::card_title:
                case TextKind::card_line:
                    // Card lines are centred on the card: a 100-pixel box on a 160-pixel card
                    // starts at x = 30.
                    put_line(s, (width - box_width(m)) / 2, tops[l], m,
                             laid[l].kind == TextKind::card_title
                                 ? inks.card_title
                                 : std::vector<uint8_t>{inks.card_line},
                             inks.shadow);
                    break;
            }
        }
        if (card && laid.size() > 1) {
            // Dashes of 6 pixels with gaps of 3 across the middle three quarters.
            const int y = tops[1] - kCardGap - kRuleHeight;
            // x % 9 < 6 gives dashes 6 pixels long with gaps of 3. On a 160-pixel card the rule
            // runs from x = 20 to 139.
            for (int x = width / 8; x < width * 7 / 8; x++)
                if (x % 9 < 6) {
                    set_drawn(s, x, y, inks.rule);
                    set_drawn(s, x + 1, y + 1, inks.shadow);
                }
        }
        sprites.push_back(std::move(s));
    }
    // Sprites are handed over only when the whole text built without any error.
    if (b.errors.empty()) b.sprites = std::move(sprites);
    return b;
}

}  // namespace demo
