// Credit lines in a TrueType or OpenType font: shaped with HarfBuzz (so accents, ligatures
// and scripts that join come out as the font means them) and rasterised by FreeType in
// monochrome at the font's pixel size, hinted to the pixel grid.
//
// Monochrome, because a sprite pixel is drawn or not: an edge smoothed onto the ink ramp
// would blend toward one background colour, but the credits slide over a night lake, a
// dawn sky and black. Hard pixels with the one-pixel drop shadow read on all of them and
// match the 320 x 200 pictures and the built-in pixel font.
//
//     tools::OutlineCreditFont font(tools::kDefaultCreditFont, 16);
//     demo::CreditsBuild b = demo::build_credits(text, font, demo::demo_credit_inks());
#pragma once

#include <memory>
#include <string>

#include "demo/credits.h"

namespace tools {

// DejaVu Sans Bold from Debian's fonts-dejavu-core: Latin with accents, Greek and Cyrillic.
// Bold, because its two-pixel strokes at these sizes carry the names' gradient and sit
// beside the pictures as the built-in font's doubled pixels do; the regular weight's
// one-pixel strokes look thin and grey there.
constexpr const char* kDefaultCreditFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// The names' size in pixels (em) when none is given; roles and card lines are drawn at
// 11/16 of it, card titles at 3/2.
constexpr int kDefaultCreditSize = 16;

class OutlineCreditFont : public demo::CreditFont {
  public:
    // Throws formats::FormatError naming the file when it cannot be read as a font.
    OutlineCreditFont(const std::string& path, int name_px);
    ~OutlineCreditFont() override;

    std::string name() const override;
    std::u32string missing(std::u32string_view text) override;
    demo::TextMask render(std::u32string_view text, demo::TextKind kind) override;

    // The pixel size of each kind of line.
    int size_px(demo::TextKind kind) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tools
