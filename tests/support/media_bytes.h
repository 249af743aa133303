// Tiny writers of picture, palette and sprite bank bytes, for fixtures built in tests and
// benchmarks. They write the simplest correct encoding; the decoders' own edge cases are
// written by hand in the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// ---- FBK pictures ------------------------------------------------------------------
// One 320-pixel row: equal neighbours and values 0xC0..0xFF as runs, the rest literal.
inline void fbk_encode_row(const uint8_t* row, Bytes& out) {
    int x = 0;
    while (x < 320) {
        const uint8_t v = row[x];
        int n = 1;
        while (x + n < 320 && n < 63 && row[x + n] == v) n++;
        if (n == 1 && v < 0xC0) {
            out.push_back(v);
        } else {
            out.push_back(uint8_t(0xC0 | n));
            out.push_back(v);
        }
        x += n;
    }
}

// A test picture: diagonal bands of equal colour (runs of about 12) with scattered single
// pixels, values across the whole byte range.
inline std::vector<uint8_t> banded_picture() {
    std::vector<uint8_t> px(64000);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            uint8_t v = uint8_t(((x + y) / 12) * 9 + 16);
            if ((x * 7 + y * 3) % 29 == 0) v = uint8_t(x ^ y);
            px[size_t(y * 320 + x)] = v;
        }
    }
    return px;
}

// A whole picture (64,000 pixels) behind a 30-byte header.
inline Bytes fbk_file(const std::vector<uint8_t>& pixels) {
    Bytes out(30, 0x42);
    for (int y = 0; y < 200; y++) fbk_encode_row(pixels.data() + 320 * y, out);
    return out;
}

// ---- Palettes ------------------------------------------------------------------------
struct Palette {
    uint8_t r[256], g[256], b[256];
};

inline Bytes pal_file(const std::vector<Palette>& palettes) {
    Bytes out;
    for (const Palette& p : palettes) {
        for (int i = 0; i < 256; i++) {
            out.push_back(p.r[i]);
            out.push_back(p.g[i]);
            out.push_back(p.b[i]);
        }
    }
    return out;
}

// ---- Sprite banks --------------------------------------------------------------------
// A sprite as an image: width x height values, -1 where it is transparent.
struct SpriteImage {
    int width = 0, height = 0;
    std::vector<int> px;
    int at(int c, int r) const { return px[size_t(r * width + c)]; }
};

// Row data: per row, runs of opaque pixels (skip up to 254, count up to 255), then 255.
inline Bytes fx4_rows(const SpriteImage& s) {
    Bytes out;
    for (int r = 0; r < s.height; r++) {
        int c = 0, pen = 0;
        for (;;) {
            while (c < s.width && s.at(c, r) < 0) c++;
            if (c == s.width) break;
            int n = 0;
            while (c + n < s.width && s.at(c + n, r) >= 0 && n < 255) n++;
            out.push_back(uint8_t(c - pen));
            out.push_back(uint8_t(n));
            for (int k = 0; k < n; k++) out.push_back(uint8_t(s.at(c + k, r)));
            c += n;
            pen = c;
        }
        out.push_back(255);
    }
    return out;
}

struct SpriteRecord {
    uint8_t width = 0, height = 0;
    Bytes rows;
};

inline SpriteRecord fx4_record(const SpriteImage& s) {
    return {uint8_t(s.width), uint8_t(s.height), fx4_rows(s)};
}

// A bank file: 28 unread bytes, the last sprite number, the records. `last` overrides
// the stored last sprite number when it is not -1.
inline Bytes fx4_file(const std::vector<SpriteRecord>& sprites, int last = -1) {
    Bytes out(28, 0x11);
    const uint16_t l = uint16_t(last >= 0 ? last : int(sprites.size()) - 1);
    out.push_back(uint8_t(l & 0xFF));
    out.push_back(uint8_t(l >> 8));
    for (const SpriteRecord& s : sprites) {
        out.push_back(s.width);
        out.push_back(s.height);
        out.push_back(uint8_t(s.rows.size() >> 8));  // size: high byte first
        out.push_back(uint8_t(s.rows.size() & 0xFF));
        out.insert(out.end(), s.rows.begin(), s.rows.end());
    }
    return out;
}

}  // namespace testsupport
