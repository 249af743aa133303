/*
 * Records in a sprite bank's first 28 bytes which of up to three palettes each of its first 40
 * sprites was drawn in, and reads that back. record_drawn_in hashes each palette with
 * palette_hash, numbers the distinct hashes 1 to 3 and stores them with a two-bit slot per sprite;
 * read_drawn_in maps slots back to hashes.
 */
#include "tools/drawn_in.h"

#include <algorithm>

namespace tools {

namespace {
// Ten slot bytes at four sprites each give the 40-sprite limit.
constexpr size_t kPalettes = 3, kHashes = 2, kSprites = 14, kMaxSprites = 40;
}

uint32_t palette_hash(const formats::Palette& palette) {
    uint32_t h = 2166136261u;
    for (const formats::Rgb& c : palette)
        for (const uint8_t v : {c.r, c.g, c.b}) {
            // Only the low six bits count, so components differing above them hash alike.
            h ^= uint8_t(v & 63);
            h *= 16777619u;
        }
    return h;
}

void record_drawn_in(std::vector<uint8_t>& bank,
                     const std::vector<std::optional<formats::Palette>>& per_sprite) {
    if (bank.size() < 30) return;
    std::fill(bank.begin(), bank.begin() + 28, 0);
    bank[0] = 'D';
    bank[1] = 'P';
    std::vector<uint32_t> known;
    for (size_t i = 0; i < per_sprite.size() && i < kMaxSprites; i++) {
        if (!per_sprite[i]) continue;
        const uint32_t h = palette_hash(*per_sprite[i]);
        auto at = std::find(known.begin(), known.end(), h);
        if (at == known.end()) {
            if (known.size() == kPalettes) continue;
            known.push_back(h);
            at = known.end() - 1;
        }
        const unsigned slot = unsigned(at - known.begin()) + 1;
        // Sprite 5 in slot 2: byte 14 + 5 / 4 = 15, shift 2, ORs in 8.
        bank[kSprites + i / 4] |= uint8_t(slot << (2 * (i % 4)));
    }
    for (size_t k = 0; k < known.size(); k++)
        for (size_t b = 0; b < 4; b++) bank[kHashes + k * 4 + b] = uint8_t(known[k] >> (8 * b));
}

std::vector<std::optional<uint32_t>> read_drawn_in(std::span<const uint8_t> bank, size_t count) {
    std::vector<std::optional<uint32_t>> out(count);
    if (bank.size() < 30 || bank[0] != 'D' || bank[1] != 'P') return out;
    for (size_t i = 0; i < count && i < kMaxSprites; i++) {
        const unsigned slot = (bank[kSprites + i / 4] >> (2 * (i % 4))) & 3;
        if (!slot) continue;
        uint32_t h = 0;
        for (size_t b = 0; b < 4; b++) h |= uint32_t(bank[kHashes + (slot - 1) * 4 + b]) << (8 * b);
        out[i] = h;
    }
    return out;
}

}  // namespace tools
