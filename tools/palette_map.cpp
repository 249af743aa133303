/*
 * Fits pictures to a 6-bit DAC palette and builds palettes that several pictures can share.
 * map_to_palette converts the picture to RGBA and treats alpha below 128 as transparent. It then
 * picks each opaque pixel's entry in one of four ways: a matching palette index, the nearest
 * colour, ordered dithering or serpentine Floyd-Steinberg. All of these search one cached Nearest
 * over the usable entries' displayed 8-bit colours, and the result's mean squared error is
 * measured afterwards. build_shared_palette counts the pictures' opaque colours and quantizes them
 * with libimagequant, with the kept entries as fixed colours. It writes the new colours, darkest
 * first, into the free entries.
 */
#include "tools/palette_map.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "platform/dac_colour.h"
#include "tools/commands/media_args.h"

namespace tools {

using formats::FormatError;

EntrySet all_entries() {
    EntrySet s;
    // All 256 entries are set to true.
    s.fill(true);
    return s;
}

// "0-15,240" yields entries 0..15 and 240. Empty text, an empty part such as a trailing comma,
// spaces, a sign or a number above 255 all throw. Overlapping ranges are allowed. At most three
// digits are accepted, so std::stoi cannot overflow.
EntrySet parse_entries(const std::string& text) {
    EntrySet set{};
    auto bad = [&] {
        return UsageError("entries '" + text +
                          "': expected N, LO-HI or a list such as 0-15,240-255");
    };
    auto number = [&](const std::string& s) {
        if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
            throw bad();
        const int v = std::stoi(s);
        if (v > 255) throw bad();
        return v;
    };
    size_t start = 0;
    // `<=` lets the empty part after a trailing comma still be read, and it is then rejected.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Only the first dash splits a part, so "1-2-3" leaves "2-3" as the upper bound, which the
        // digit check rejects.
        const size_t dash = part.find('-');
        const int lo = number(part.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : number(part.substr(dash + 1));
        if (hi < lo) throw bad();
        for (int i = lo; i <= hi; i++) set[size_t(i)] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return set;
}

std::string describe_entries(const EntrySet& set) {
    std::string out;
    // Each run of consecutive entries is printed once: {0..15, 240..255} becomes "0-15, 240-255",
    // a single entry prints as "7", and an empty set as "none".
    for (int i = 0; i < 256;) {
        if (!set[size_t(i)]) {
            i++;
            continue;
        }
        int j = i;
        while (j + 1 < 256 && set[size_t(j + 1)]) j++;
        if (!out.empty()) out += ", ";
        out += std::to_string(i);
        if (j > i) out += "-" + std::to_string(j);
        i = j + 1;
    }
    return out.empty() ? "none" : out;
}

PngImage to_rgba(const PngImage& png) {
    // A picture that is not indexed is returned as it is, with its pixels taken to be RGBA
    // already.
    if (!png.indexed) return png;
    PngImage out;
    out.width = png.width;
    out.height = png.height;
    out.pixels.resize(png.pixels.size() * 4);
    for (size_t i = 0; i < png.pixels.size(); i++) {
        const uint8_t idx = png.pixels[i];
        // An index beyond the PNG's palette becomes transparent black, so map_to_palette treats
        // that pixel as undrawn.
        const Rgba c = idx < png.palette.size() ? png.palette[idx] : Rgba{0, 0, 0, 0};
        out.pixels[i * 4 + 0] = c.r;
        out.pixels[i * 4 + 1] = c.g;
        out.pixels[i * 4 + 2] = c.b;
        out.pixels[i * 4 + 3] = c.a;
    }
    return out;
}

namespace {

struct Shown {
    int r = 0, g = 0, b = 0;
};

// The palette as the adapter shows it, in 8-bit units.
std::array<Shown, 256> shown_colours(const formats::Palette& palette) {
    std::array<Shown, 256> out{};
    for (size_t i = 0; i < 256; i++)
        out[i] = {platform::dac_to_8bit(palette[i].r), platform::dac_to_8bit(palette[i].g),
                  platform::dac_to_8bit(palette[i].b)};
    return out;
}

// The usable entry closest to the colour; ties go to the lowest entry.
class Nearest {
  public:
    // Entries are listed in ascending order, and the search replaces the best only on a strictly
    // smaller distance, so ties keep the lowest entry. front() needs at least one usable entry,
    // and map_to_palette checks this first.
    Nearest(const std::array<Shown, 256>& shown, const EntrySet& usable) : shown_(shown) {
        for (int i = 0; i < 256; i++)
            if (usable[size_t(i)]) entries_.push_back(i);
    }
    int operator()(int r, int g, int b) {
        // The key packs three 8-bit components, so callers must pass values in 0..255. The cache
        // lives as long as this Nearest, which is one mapping call.
        const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        const auto hit = cache_.find(key);
        if (hit != cache_.end()) return hit->second;
        int best = entries_.front();
        long best_d = -1;
        for (const int i : entries_) {
            const Shown& c = shown_[size_t(i)];
            // Plain squared RGB distance with no channel weights. The largest value, 3 * 255 *
            // 255, fits in a long.
            const long d =
                long(c.r - r) * (c.r - r) + long(c.g - g) * (c.g - g) + long(c.b - b) * (c.b - b);
            if (best_d < 0 || d < best_d) {
                best_d = d;
                best = i;
            }
        }
        cache_.emplace(key, best);
        return best;
    }

  private:
    const std::array<Shown, 256>& shown_;
    std::vector<int> entries_;
    std::unordered_map<uint32_t, int> cache_;
};

// The 8 x 8 Bayer matrix: thresholds 0..63 in an order that spreads each level evenly.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Ordered dithering on any palette: the closest entry and the next one on the colour's
// other side, mixed in the share that places the colour between them. Dense regions of the palette
// give fine steps, sparse ones coarse steps, without assuming an evenly spaced palette.
int ordered_entry(Nearest& nearest, const std::array<Shown, 256>& shown, int x, int y, int r, int g,
                  int b) {
    // A colour that some usable entry shows exactly is never dithered.
    const int e1 = nearest(r, g, b);
    const Shown& p1 = shown[size_t(e1)];
    const int dr = r - p1.r, dg = g - p1.g, db = b - p1.b;
    if (dr == 0 && dg == 0 && db == 0) return e1;
    // The nearest entry beyond the colour, seen from the first: farther and farther along
    // the error until another entry is closest.
    int e2 = e1;
    // Steps out along the error by doubling factors 1, 2, 4 ... 512, clamped to the 8-bit cube.
    // Colour 100 nearest to 96 (error 4) tries 104, 108, 116 and so on, until another entry wins.
    for (int m = 1; m <= 512 && e2 == e1; m *= 2)
        e2 = nearest(std::clamp(r + dr * m, 0, 255), std::clamp(g + dg * m, 0, 255),
                     std::clamp(b + db * m, 0, 255));
    if (e2 == e1) return e1;
    const Shown& p2 = shown[size_t(e2)];
    const double vr = p2.r - p1.r, vg = p2.g - p1.g, vb = p2.b - p1.b;
    const double vv = vr * vr + vg * vg + vb * vb;
    if (vv <= 0) return e1;
    // The error projected onto the segment from p1 to p2, as a fraction. p1 = 96, p2 = 128 and
    // colour 100 give 4 * 32 / 1024 = 0.125.
    const double share = std::clamp((dr * vr + dg * vg + db * vb) / vv, 0.0, 1.0);
    // Thresholds run from 1/128 to 127/128. With share 0.125, the cells holding 0..7 are below it,
    // so 8 of 64 pixels take e2, which is exactly one eighth.
    const double threshold = (kBayer8[y & 7][x & 7] + 0.5) / 64.0;
    return threshold < share ? e2 : e1;
}

}  // namespace

Mapped map_to_palette(const PngImage& png, const formats::Palette& palette, const EntrySet& usable,
                      Dither mode) {
    // This flag only turns on serpentine row order; the choice of method reads `mode`.
    const bool dither = mode == Dither::diffusion;
    // Nearest needs at least one entry to start its search from.
    if (std::none_of(usable.begin(), usable.end(), [](bool b) { return b; }))
        throw FormatError("no palette entry may be used");
    const std::array<Shown, 256> shown = shown_colours(palette);
    Nearest nearest(shown, usable);
    const PngImage rgba = to_rgba(png);
    const size_t n = size_t(rgba.width) * size_t(rgba.height);

    Mapped m;
    m.image = formats::IndexedImage(rgba.width, rgba.height);
    // Transparent pixels are skipped when mapping, so their index in the image is never written
    // here.
    std::vector<uint8_t> opaque(n, 1);
    bool any_transparent = false;
    for (size_t i = 0; i < n; i++) {
        if (rgba.pixels[i * 4 + 3] < 128) {
            opaque[i] = 0;
            any_transparent = true;
        }
    }

    // A palette PNG drawn in this very palette keeps its indices.
    std::vector<int> kept(png.indexed ? png.palette.size() : 0, -1);
    for (size_t i = 0; i < kept.size() && i < 256; i++) {
        const Rgba c = png.palette[i];
        if (usable[i] && platform::dac_from_8bit(c.r) == palette[i].r &&
            platform::dac_from_8bit(c.g) == palette[i].g &&
            platform::dac_from_8bit(c.b) == palette[i].b)
            kept[i] = int(i);
    }

    // Error diffusion: the error still to be placed, this row and the next (3 components).
    const int w = rgba.width;
    // The rows have w + 2 slots and pixel x uses slot x + 1. spread also checks the bounds and
    // drops error that falls outside the picture.
    std::vector<float> err_row(size_t(w + 2) * 3, 0.f), err_next(size_t(w + 2) * 3, 0.f);
    for (int y = 0; y < rgba.height; y++) {
        // Under diffusion, odd rows run right to left.
        const bool reverse = dither && (y % 2 == 1);  // serpentine: alternate directions
        for (int k = 0; k < w; k++) {
            const int x = reverse ? w - 1 - k : k;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (!opaque[i]) continue;
            const uint8_t* s = &rgba.pixels[i * 4];
            int entry;
            // Kept indices apply only without diffusion. Under diffusion every opaque pixel goes
            // through the error path, so the spread error stays consistent.
            if (png.indexed && mode != Dither::diffusion && png.pixels[i] < kept.size() &&
                kept[png.pixels[i]] >= 0) {
                entry = kept[png.pixels[i]];
            } else if (mode == Dither::none) {
                entry = nearest(s[0], s[1], s[2]);
            } else if (mode == Dither::ordered) {
                entry = ordered_entry(nearest, shown, x, y, s[0], s[1], s[2]);
            } else {
                float want[3];
                for (int c = 0; c < 3; c++)
                    want[c] = std::clamp(float(s[c]) + err_row[size_t(x + 1) * 3 + size_t(c)], 0.f,
                                         255.f);
                entry = nearest(int(std::lround(want[0])), int(std::lround(want[1])),
                                int(std::lround(want[2])));
                const Shown& got = shown[size_t(entry)];
                // The error is measured against the clamped wanted colour and the entry as
                // displayed, so clamped-off error is not passed on.
                const float e[3] = {want[0] - float(got.r), want[1] - float(got.g),
                                    want[2] - float(got.b)};
                // ahead follows the direction of travel, so on reversed rows the 7/16 share goes
                // to the left neighbour.
                const int ahead = reverse ? -1 : 1;
                for (int c = 0; c < 3; c++) {
                    auto spread = [&](std::vector<float>& row, int dx, float share) {
                        const int xx = x + dx;
                        if (xx < 0 || xx >= w) return;
                        // Error on the current row is not given to a transparent neighbour. Error
                        // sent to the next row lands there anyway but is never read, because
                        // transparent pixels are skipped.
                        if (&row == &err_row && !opaque[size_t(y) * size_t(w) + size_t(xx)]) return;
                        row[size_t(xx + 1) * 3 + size_t(c)] += e[c] * share;
                    };
                    // The weights 7, 3, 5 and 1 sixteenths add up to 1, so all of the error is
                    // passed on inside the picture.
                    spread(err_row, ahead, 7.f / 16);
                    spread(err_next, -ahead, 3.f / 16);
                    spread(err_next, 0, 5.f / 16);
                    spread(err_next, ahead, 1.f / 16);
                }
            }
            m.image.pixels[i] = uint8_t(entry);
        }
        // The next row's error becomes the current row's, and the old buffer is cleared for reuse.
        std::swap(err_row, err_next);
        std::fill(err_next.begin(), err_next.end(), 0.f);
    }
    // The mask is attached only when some pixel is transparent; an empty mask means every pixel is
    // drawn, as the loop below treats it.
    if (any_transparent) m.image.opaque = std::move(opaque);

    // The error as the adapter shows the result, over the drawn pixels.
    double sum = 0;
    size_t drawn = 0;
    std::array<bool, 256> used{};
    for (size_t i = 0; i < n; i++) {
        if (!m.image.opaque.empty() && !m.image.opaque[i]) continue;
        const Shown& c = shown[m.image.pixels[i]];
        used[m.image.pixels[i]] = true;
        const uint8_t* s = &rgba.pixels[i * 4];
        for (const auto& [a, b] : {std::pair{int(s[0]), c.r}, {int(s[1]), c.g}, {int(s[2]), c.b}})
            sum += double(a - b) * double(a - b);
        drawn++;
    }
    // The mean runs over three components of each drawn pixel and is 0 when nothing is drawn.
    m.mse = drawn ? sum / double(drawn * 3) : 0;
    m.entries_used = int(std::count(used.begin(), used.end(), true));
    return m;
}

double psnr_db(double mse) {
    // An exact mapping gives 99. Otherwise 10 * log10(65025 / mse): mse 1 gives about 48.1 dB, and
    // the result is capped at 99.
    if (mse <= 0) return 99;
    return std::min(99.0, 10 * std::log10(255.0 * 255.0 / mse));
}

SharedPalette build_shared_palette(const std::vector<PngImage>& pictures,
                                   const formats::Palette& base, const EntrySet& keep) {
    SharedPalette out;
    std::vector<size_t> free_entries;
    // Free entries are listed in ascending order and filled in that order.
    for (size_t i = 0; i < 256; i++) {
        if (keep[i])
            out.palette[i] = base[i];
        else
            free_entries.push_back(i);
    }
    if (free_entries.empty()) throw FormatError("every entry is kept: none is left to fill");

    // The drawn colours of all pictures, with how often each occurs.
    std::unordered_map<uint32_t, unsigned> counts;
    for (const PngImage& p : pictures) {
        const PngImage rgba = to_rgba(p);
        // `i + 3 <` stops before a partial pixel at the end of the buffer.
        for (size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) {
            if (rgba.pixels[i + 3] < 128) continue;
            counts[uint32_t(rgba.pixels[i]) << 16 | uint32_t(rgba.pixels[i + 1]) << 8 |
                   rgba.pixels[i + 2]]++;
        }
    }
    out.colours_seen = counts.size();
    // When no picture draws any pixel, the free entries stay as out.palette was initialised.
    if (counts.empty()) return out;

    // The kept entries' colours (as the adapter shows them) take part as fixed colours, so
    // the free entries go to colours the kept ones do not already show.
    std::vector<Rgba> fixed;
    // Each displayed colour is fixed only once, even when several kept entries show it.
    for (size_t i = 0; i < 256; i++) {
        if (!keep[i]) continue;
        const Rgba c{platform::dac_to_8bit(base[i].r), platform::dac_to_8bit(base[i].g),
                     platform::dac_to_8bit(base[i].b), 255};
        if (std::find(fixed.begin(), fixed.end(), c) == fixed.end()) fixed.push_back(c);
    }

    struct LiqDeleter {
        void operator()(liq_attr* p) const { liq_attr_destroy(p); }
        void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
        void operator()(liq_result* p) const { liq_result_destroy(p); }
    };
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    // The quantizer's palette includes the fixed colours, so the limit counts them along with the
    // free entries, capped at 256.
    const int max_colours = int(std::min<size_t>(256, fixed.size() + free_entries.size()));
    if (!attr || liq_set_max_colors(attr.get(), max_colours) != LIQ_OK ||
        liq_set_min_posterization(attr.get(), 2) != LIQ_OK)  // the DAC keeps 6 bits
        throw FormatError("cannot set up colour quantization");
    std::unique_ptr<liq_histogram, LiqDeleter> hist(liq_histogram_create(attr.get()));
    if (!hist) throw FormatError("cannot set up colour quantization");
    std::vector<liq_histogram_entry> entries;
    entries.reserve(counts.size());
    for (const auto& [rgb, count] : counts)
        entries.push_back({{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}, count});
    if (liq_histogram_add_colors(hist.get(), attr.get(), entries.data(), int(entries.size()), 0) !=
        LIQ_OK)
        throw FormatError("colour quantization failed");
    for (const Rgba& c : fixed)
        if (liq_histogram_add_fixed_color(hist.get(), {c.r, c.g, c.b, 255}, 0) != LIQ_OK)
            throw FormatError("colour quantization failed");
    liq_result* raw = nullptr;
    if (liq_histogram_quantize(hist.get(), attr.get(), &raw) != LIQ_OK)
        throw FormatError("colour quantization failed");
    // From here the result is owned, so it is destroyed on every path, including the throws above.
    std::unique_ptr<liq_result, LiqDeleter> result(raw);
    const liq_palette* pal = liq_get_palette(result.get());

    // The quantizer's colours less the fixed ones, darkest first, into the free entries.
    std::vector<Rgba> fixed_left = fixed;
    std::vector<formats::Rgb> chosen;
    // Each fixed colour is removed from the quantizer's list once, so it takes no free entry.
    // Colours are deduplicated after the 6-bit conversion, because different 8-bit colours can
    // become the same DAC value.
    for (unsigned i = 0; i < pal->count; i++) {
        const Rgba c{pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, 255};
        const auto f = std::find(fixed_left.begin(), fixed_left.end(), c);
        if (f != fixed_left.end()) {
            fixed_left.erase(f);
            continue;
        }
        const formats::Rgb dac{platform::dac_from_8bit(c.r), platform::dac_from_8bit(c.g),
                               platform::dac_from_8bit(c.b)};
        if (std::find(chosen.begin(), chosen.end(), dac) == chosen.end()) chosen.push_back(dac);
    }
    std::sort(chosen.begin(), chosen.end(), [](const formats::Rgb& a, const formats::Rgb& b) {
        // Brightness weighted 3:6:1 over the 6-bit components, with ties ordered by r, g and b so
        // the order is fully fixed.
        const int la = 3 * a.r + 6 * a.g + a.b, lb = 3 * b.r + 6 * b.g + b.b;
        return la != lb ? la < lb : std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
    });
    // When there are more colours than free entries, the brightest ones are dropped.
    if (chosen.size() > free_entries.size()) chosen.resize(free_entries.size());
    for (size_t k = 0; k < chosen.size(); k++) out.palette[free_entries[k]] = chosen[k];
    // This can be fewer than the free entries, and those left over stay as initialised.
    out.entries_filled = chosen.size();
    return out;
}

}  // namespace tools
