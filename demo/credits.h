// The ending's credits as text, and the credit sprites drawn from it.
//
// A credits text holds one block per sprite of STAFF.FX4, in sprite order, blocks
// separated by blank lines; lines starting with '#' are comments. Blocks 1-9 (sprites
// 0-8) are credits: the first line is the role, drawn small in one ink, each further line
// a name, drawn large with a top-to-bottom gradient. Blocks 10 and 11 (sprites 9 and 10)
// are cards: the first line large and centred, then a dashed rule, then the other lines.
// A block of the single line "-" is a sprite that draws nothing. Every line gets a drop
// shadow one pixel down and right.
//
// The glyphs come from a CreditFont: the built-in pixel font (capitals), or an outline
// font through the toolkit. Every block must fit its place in the ending: a credit
// slides in from a fixed position, and what does not fit is reported, never cut.
//
//     demo::CreditsText text = demo::parse_credits(utf8);
//     demo::BuiltinCreditFont font;
//     demo::CreditsBuild b = demo::build_credits(text, font, demo::demo_credit_inks());
//     if (b.errors.empty()) bytes = formats::encode_fx4(b.sprites);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image.h"

namespace demo {

struct CreditLine {
    int line_number = 0;  // in the text, from 1
    std::u32string text;  // trimmed of blanks at both ends
};

struct CreditBlock {
    int line_number = 0;  // of its first line
    std::vector<CreditLine> lines;
    bool empty = false;  // the block "-": a sprite that draws nothing
};

struct CreditsText {
    std::vector<CreditBlock> blocks;
    // "LINE: what is wrong": the first line that is not UTF-8 or holds a control
    // character (then `blocks` is incomplete).
    std::vector<std::string> errors;
};

// Reads a credits text (UTF-8; a byte-order mark and CR line ends are accepted).
CreditsText parse_credits(std::string_view utf8);

// Where sprite `sprite` is shown and how large it may be there (the first `kShownSprites`;
// later sprites are never shown and may take the bank's whole 255 x 255).
constexpr int kShownSprites = 11;
constexpr int kCreditSprites = 9;  // sprites 0-8 are credits; 9 and 10 cards
struct CreditPlace {
    int x = 0, y = 0;     // where it appears on the 320 x 200 screen
    int max_width = 255;  // what its slide (or its place) leaves for it
    int max_height = 255;
    const char* where = "never shown";
    const char* why_width = "";  // why max_width, for messages
};
CreditPlace credit_place(int sprite);

// The kinds of line, each with its own size in a font.
enum class TextKind { role, name, card_title, card_line };

// A line's ink before colouring: 1 where a pixel is drawn.
struct TextMask {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
    // The gradient: row y takes ink[row_level[y] * inks / levels].
    std::vector<int> row_level;
    int levels = 1;
};

class CreditFont {
  public:
    virtual ~CreditFont() = default;
    // A short name for messages ("the built-in font", "DejaVuSans.ttf").
    virtual std::string name() const = 0;
    // The code points of the text the font has no glyph for, each once, in order.
    virtual std::u32string missing(std::u32string_view text) = 0;
    // The line's ink. Called only for text with nothing missing.
    virtual TextMask render(std::u32string_view text, TextKind kind) = 0;
};

// The demo's capitals-only pixel font (demo/pixel_font.h): roles at scale 1, names at 2,
// card titles at 3, card lines at 1.
class BuiltinCreditFont : public CreditFont {
  public:
    std::string name() const override { return "the built-in font"; }
    std::u32string missing(std::u32string_view text) override;
    TextMask render(std::u32string_view text, TextKind kind) override;
};

// Palette entries the sprites are drawn with.
struct CreditInks {
    uint8_t role = 6;
    std::vector<uint8_t> name = {3, 4, 5};  // top to bottom
    std::vector<uint8_t> card_title = {1, 7};
    uint8_t card_line = 4;
    uint8_t rule = 4;
    uint8_t shadow = 2;
};

// The demo's inks (entries 1-7 of its palettes) and their colours, 0xRRGGBB.
CreditInks demo_credit_inks();
struct InkColour {
    uint8_t entry;
    uint32_t rgb;
};
const std::vector<InkColour>& demo_ink_colours();

struct CreditsBuild {
    std::vector<formats::IndexedImage> sprites;  // empty when anything is in `errors`
    // "LINE: block N (sprite S), ...: what is wrong"; nothing is to be written then.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // "LINE: ..." (blocks never shown)
    bool glyphs_missing = false;        // some of `errors` name characters the font lacks
};

// Draws every block as its sprite. Checks every line against the font and every sprite
// against its place; reports all that is wrong at once.
CreditsBuild build_credits(const CreditsText& text, CreditFont& font, const CreditInks& inks);

// "U+00E9 'é'" for messages.
std::string describe_code_point(char32_t c);
std::string to_utf8(std::u32string_view text);

}  // namespace demo
