/*
 * Builds FLI animations and their archive from 320x200 pictures, and decodes them back on the
 * host. encode_fli writes the header, then for each picture a frame holding a colour chunk and the
 * smallest picture chunk against the previous picture, and finally a ring frame back to the first
 * picture. Size fields are written as 0 and patched once the bytes behind them are appended.
 * build_archive concatenates animations behind an index of their offsets, which read_archive and
 * read_index load back. decode_fli walks a header and its N + 1 frames through apply_frame, which
 * uses the player's own decoders so the pictures come out as the player draws them.
 */
#include "anim/fli_format.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace anim {

namespace {

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
}

// The size field counts the 6-byte header, so a black chunk is 6 bytes and a copy chunk 64,006.
std::vector<uint8_t> chunk(ChunkType type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    c.reserve(data.size() + kFliChunkHeaderBytes);
    put32(c, uint32_t(data.size() + kFliChunkHeaderBytes));
    put16(c, unsigned(type));
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// Length of the run of equal bytes at p[0], at most `limit`, within `end` bytes.
int run_length(const uint8_t* p, int end, int limit) {
    // Starts at 1, so the result is never 0; bytes 5 5 5 7 with limit 127 give 3.
    int r = 1;
    while (r < end && r < limit && p[r] == p[0]) r++;
    return r;
}

// One line of a byte run: packet count, then packets (size > 0 repeats one byte, size < 0
// copies -size bytes). Runs of 3 or more repeat; shorter ones go into literals.
void byte_run_line(const uint8_t* row, std::vector<uint8_t>& out) {
    const size_t count_at = out.size();
    out.push_back(0);
    unsigned packets = 0;
    int x = 0;
    while (x < kFliWidth) {
        const int r = run_length(row + x, kFliWidth - x, 127);
        // Repeats stop at 127, the largest positive i8 size, so a run of 200 equal bytes becomes
        // packets of 127 and 73.
        if (r >= 3) {
            out.push_back(uint8_t(r));
            out.push_back(row[x]);
            x += r;
        } else {
            const int start = x;
            int len = 0;
            // A literal grows until a run of three begins or it holds 128 bytes; uint8_t(-128)
            // reads back as size -128. A row with no runs takes literals of 128, 128 and 64.
            while (x < kFliWidth && len < 128 && run_length(row + x, kFliWidth - x, 3) < 3) {
                x++;
                len++;
            }
            out.push_back(uint8_t(-len));
            out.insert(out.end(), row + start, row + start + len);
        }
        packets++;
    }
    out[count_at] = uint8_t(packets);  // at most 160 on a 320-pixel line
}

// The packets of one changed span b[x..e) of a delta line; the first carries `skip`.
unsigned delta_span(const uint8_t* b, int x, int e, unsigned skip, std::vector<uint8_t>& out) {
    unsigned packets = 0;
    int i = x;
    while (i < e) {
        // Only a span's first packet carries the skip; later ones start where the previous one
        // ended.
        out.push_back(uint8_t(packets == 0 ? skip : 0));
        const int r = run_length(b + i, e - i, 128);
        if (r >= 3) {
            // Signs are the reverse of byte run: a repeat is -r and may reach 128, while literals
            // stop at 127.
            out.push_back(uint8_t(-r));
            out.push_back(b[i]);
            i += r;
        } else {
            const int start = i;
            int len = 0;
            while (i < e && len < 127 && run_length(b + i, e - i, 3) < 3) {
                i++;
                len++;
            }
            out.push_back(uint8_t(len));
            out.insert(out.end(), b + start, b + start + len);
        }
        packets++;
    }
    return packets;
}

// One line of a delta; false when it needs more than 255 packets.
bool delta_line(const uint8_t* a, const uint8_t* b, std::vector<uint8_t>& out) {
    const size_t count_at = out.size();
    out.push_back(0);
    unsigned packets = 0;
    int pos = 0, x = 0;
    for (;;) {
        while (x < kFliWidth && a[x] == b[x]) x++;
        if (x == kFliWidth) break;
        // A span of changes takes in gaps of up to two unchanged pixels: a new packet
        // would cost as much.
        int e = x;
        while (e < kFliWidth) {
            if (a[e] != b[e]) {
                e++;
                continue;
            }
            int g = e;
            while (g < kFliWidth && a[g] == b[g]) g++;
            // A gap joins only when a change follows it on this row, so unchanged pixels at the
            // row's end never do. Changes at 10, 11 and 14 make one span 10..15 that sends 12 and
            // 13 again unchanged.
            if (g < kFliWidth && g - e <= 2) {
                e = g;
                continue;
            }
            break;
        }
        // pos is where the previous span ended (0 at the row start); a skip of 600 becomes two
        // empty packets (255, 0) and then a skip of 90.
        unsigned skip = unsigned(x - pos);
        while (skip > 255) {  // a skip byte holds 255 at most: an empty packet moves on
            out.push_back(255);
            out.push_back(0);
            packets++;
            skip -= 255;
        }
        packets += delta_span(b, x, e, skip, out);
        pos = x = e;
    }
    // A false return makes encode_delta_chunk return empty, and picture_chunk then keeps the byte
    // run.
    if (packets > 255) return false;
    out[count_at] = uint8_t(packets);
    return true;
}

bool all_zero(const uint8_t* p) {
    for (size_t i = 0; i < kFliFrameBytes; i++)
        if (p[i]) return false;
    return true;
}

std::vector<uint8_t> frame_bytes(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> f;
    // Header padded to 16 bytes, so a frame without chunks is 16 bytes with size 16.
    put32(f, 0);
    put16(f, kFliFrameMark);
    put16(f, unsigned(chunks.size()));
    f.resize(kFliFrameHeaderBytes, 0);
    for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
    set32(f, 0, uint32_t(f.size()));
    return f;
}

// The smallest chunk that turns `before` (null: nothing yet) into `after`; empty when
// nothing changes.
std::vector<uint8_t> picture_chunk(const uint8_t* before, const uint8_t* after, bool force_copy) {
    // Choices in order: nothing when unchanged, a copy when forced, black for an all-zero frame,
    // otherwise the byte run or the delta when it is no larger.
    if (before && std::memcmp(before, after, kFliFrameBytes) == 0) return {};
    if (force_copy) return encode_copy_chunk(after);
    if (all_zero(after)) return encode_black_chunk();
    std::vector<uint8_t> best = encode_byte_run_chunk(after);
    if (before) {
        std::vector<uint8_t> delta = encode_delta_chunk(before, after);
        if (!delta.empty() && delta.size() <= best.size()) best = std::move(delta);
    }
    // A byte run can outgrow the raw frame: a row without repeats takes 1 + 3 + 320 = 324 bytes,
    // so 200 such rows make 64,800 and the 64,006-byte copy chunk wins.
    if (best.size() > kFliFrameBytes + kFliChunkHeaderBytes) best = encode_copy_chunk(after);
    return best;
}

void check_picture(const FliPicture& p) {
    if (p.pixels.size() != kFliFrameBytes)
        throw std::invalid_argument("an FLI picture holds 64,000 pixels, this one " +
                                    std::to_string(p.pixels.size()));
}

}  // namespace

// ---- Chunks ------------------------------------------------------------------------------

std::vector<uint8_t> encode_colour_chunk(const Palette* before, const Palette& after) {
    std::vector<uint8_t> data;
    put16(data, 0);
    unsigned packets = 0;
    if (!before) {
        // The whole palette: one packet whose count 0 means all 256 colours.
        data.push_back(0);
        data.push_back(0);
        data.insert(data.end(), after.begin(), after.end());
        packets = 1;
    } else {
        // index is the colour after the previous packet, as the decoder adds each skip and then
        // each count; changes at 3..5 and 10 give packets (skip 3, count 3) and (skip 4, count 1).
        unsigned index = 0, c = 0;
        auto changed = [&](unsigned k) {
            return std::memcmp(&(*before)[k * 3], &after[k * 3], 3) != 0;
        };
        while (c < 256) {
            if (!changed(c)) {
                c++;
                continue;
            }
            unsigned e = c;
            while (e < 256 && changed(e)) e++;
            // Only a change of all 256 colours gives a run of 256, which no count byte holds, so
            // it is sent as count 0.
            if (c == 0 && e == 256) {
                data.push_back(0);
                data.push_back(0);  // all 256
            } else {
                data.push_back(uint8_t(c - index));  // c - index < 256 as c < 256
                data.push_back(uint8_t(e - c));
            }
            data.insert(data.end(), after.begin() + c * 3, after.begin() + e * 3);
            packets++;
            index = e;
            c = e;
        }
        // No change yields no chunk, and encode_fli then leaves it out of the frame.
        if (packets == 0) return {};
    }
    data[0] = uint8_t(packets);
    data[1] = uint8_t(packets >> 8);
    return chunk(ChunkType::colours, data);
}

std::vector<uint8_t> encode_byte_run_chunk(const uint8_t* pixels) {
    std::vector<uint8_t> data;
    data.reserve(16000);
    for (int y = 0; y < kFliHeight; y++) byte_run_line(pixels + y * kFliWidth, data);
    return chunk(ChunkType::byte_run, data);
}

std::vector<uint8_t> encode_copy_chunk(const uint8_t* pixels) {
    return chunk(ChunkType::copy, std::vector<uint8_t>(pixels, pixels + kFliFrameBytes));
}

std::vector<uint8_t> encode_black_chunk() {
    return chunk(ChunkType::black, {});
}

std::vector<uint8_t> encode_delta_chunk(const uint8_t* before, const uint8_t* after) {
    // Only rows first..last are sent; unchanged rows between them cost one byte each, a packet
    // count of 0.
    int first = -1, last = -1;
    for (int y = 0; y < kFliHeight; y++) {
        if (std::memcmp(before + y * kFliWidth, after + y * kFliWidth, kFliWidth) != 0) {
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0) return {};
    std::vector<uint8_t> data;
    put16(data, unsigned(first));
    put16(data, unsigned(last - first + 1));
    for (int y = first; y <= last; y++)
        if (!delta_line(before + y * kFliWidth, after + y * kFliWidth, data)) return {};
    return chunk(ChunkType::delta, data);
}

// ---- Animations --------------------------------------------------------------------------

std::vector<uint8_t> encode_fli(const FliAnimation& animation, const EncodeOptions& options) {
    if (animation.frames.empty()) throw std::invalid_argument("an FLI animation needs a frame");
    if (animation.frames.size() > 0xFFFF)
        throw std::invalid_argument("an FLI animation holds at most 65,535 frames");
    for (const FliPicture& p : animation.frames) check_picture(p);

    std::vector<uint8_t> out;
    // The file size is patched at the end; the header is padded to 128 bytes.
    put32(out, 0);
    put16(out, kFliMark);
    put16(out, unsigned(animation.frames.size()));
    put16(out, kFliWidth);
    put16(out, kFliHeight);
    put16(out, 8);  // bits per pixel
    put16(out, 3);  // flags: written completely
    put16(out, animation.speed);
    out.resize(kFliHeaderBytes, 0);

    const size_t n = animation.frames.size();
    // N + 1 frames: frame 1 against nothing, frames 2..N against their predecessor, and the ring
    // frame from picture N to picture 1. With one picture the ring frame compares it with itself
    // and has no chunks.
    for (size_t k = 0; k <= n; k++) {
        // Frame k + 1; the last one (k == n) is the ring frame back to frame 1.
        const FliPicture& cur = animation.frames[k == n ? 0 : k];
        const FliPicture* prev = k == 0 ? nullptr : &animation.frames[k - 1];
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<uint8_t> colours =
            encode_colour_chunk(prev ? &prev->palette : nullptr, cur.palette);
        if (!colours.empty()) chunks.push_back(std::move(colours));
        std::vector<uint8_t> pixels =
            picture_chunk(prev ? prev->pixels.data() : nullptr, cur.pixels.data(),
                          k == 0 && options.first_frame_copy);
        if (!pixels.empty()) chunks.push_back(std::move(pixels));
        const std::vector<uint8_t> f = frame_bytes(chunks);
        out.insert(out.end(), f.begin(), f.end());
    }
    set32(out, 0, uint32_t(out.size()));
    return out;
}

// ---- Archive -----------------------------------------------------------------------------

Archive build_archive(const std::vector<std::vector<uint8_t>>& animations) {
    if (animations.size() > size_t(kArchiveSlots))
        throw std::invalid_argument("the archive holds at most 8 animations");
    Archive a;
    // Offsets follow the given order; ind is padded with zeros to kArchiveSlots four-byte slots,
    // so unused slots read as offset 0.
    for (const auto& fli : animations) {
        put32(a.ind, uint32_t(a.dat.size()));
        a.dat.insert(a.dat.end(), fli.begin(), fli.end());
    }
    a.ind.resize(kArchiveSlots * 4, 0);
    return a;
}

bool read_archive(const std::string& dat_path, const std::string& ind_path, Archive& archive,
                  std::string& error) {
    // The dat file is read first; if the index then fails, archive.dat stays filled.
    for (auto [path, bytes] : {std::pair{&dat_path, &archive.dat}, {&ind_path, &archive.ind}}) {
        std::ifstream in(*path, std::ios::binary);
        if (!in) {
            error = "cannot read " + *path;
            return false;
        }
        bytes->assign(std::istreambuf_iterator<char>(in), {});
    }
    return true;
}

std::array<uint32_t, kArchiveSlots> read_index(const std::vector<uint8_t>& ind) {
    std::array<uint32_t, kArchiveSlots> offsets{};
    // Slots missing from a short index stay 0; bytes past the last slot are ignored.
    for (size_t i = 0; i < offsets.size() && (i + 1) * 4 <= ind.size(); i++)
        offsets[i] = le32(ind.data() + i * 4);
    return offsets;
}

// ---- Reading -----------------------------------------------------------------------------

void apply_frame(const uint8_t* data, size_t bytes, int16_t chunks, FliPicture& picture,
                 FrameInfo* info) {
    // Pixels and palette carry over from the previous frame, as chunks change them in place;
    // pixels are reset to black only when they are not 64,000 bytes.
    if (picture.pixels.size() != kFliFrameBytes) picture.pixels.assign(kFliFrameBytes, 0);
    uint8_t* frame = picture.pixels.data();
    for_each_chunk(data, bytes, chunks, [&](const uint8_t* header, const uint8_t* d, size_t n) {
        const uint16_t type = le16(header + 4);
        // The declared chunk size is recorded, not the part clipped to the frame's data.
        if (info) {
            info->chunk_types.push_back(type);
            info->chunk_sizes.push_back(le32(header));
        }
        // Types other than these five match no case and are skipped.
        switch (ChunkType(type)) {
            case ChunkType::colours:
                // As the player sends them: through the DAC's write index, which wraps at
                // 256; a run whose last index passes 32767 (compared signed) sends nothing.
                for_each_colour_run(d, n, [&](unsigned first, unsigned count, const uint8_t* rgb) {
                    if (int16_t(first + count - 1) < int16_t(first)) return;
                    for (unsigned k = 0; k < count; k++)
                        std::memcpy(&picture.palette[((first + k) & 255) * 3], rgb + k * 3, 3);
                });
                break;
            case ChunkType::delta:
                unlccomp(d, n, frame, kFliFrameBytes);
                break;
            case ChunkType::black:
                std::memset(frame, 0, kFliFrameBytes);
                break;
            case ChunkType::byte_run:
                unbrun(d, n, frame, kFliFrameBytes, kFliHeight);
                break;
            case ChunkType::copy:
                std::memcpy(frame, d, std::min(n, kFliFrameBytes));
                break;
        }
    });
}

bool decode_fli(const std::vector<uint8_t>& dat, uint32_t offset, DecodedFli& out,
                std::string& error) {
    out = DecodedFli{};
    out.offset = offset;
    // The offset is tested first so that dat.size() - offset cannot wrap.
    if (offset > dat.size() || dat.size() - offset < kFliHeaderBytes) {
        error = "the animation header at offset " + std::to_string(offset) +
                " lies past the end of the archive";
        return false;
    }
    const uint8_t* h = dat.data() + offset;
    out.size = le32(h);
    out.frames = le16(h + 6);
    out.width = le16(h + 8);
    out.height = le16(h + 10);
    out.speed = le16(h + 16);

    FliPicture picture;
    picture.pixels.assign(kFliFrameBytes, 0);
    size_t p = size_t(offset) + kFliHeaderBytes;
    for (unsigned f = 0; f <= out.frames; f++) {
        if (dat.size() - p < kFliFrameHeaderBytes) {
            error = "frame " + std::to_string(f + 1) + " lies past the end of the archive";
            return false;
        }
        FrameInfo info;
        info.offset = uint32_t(p);
        info.size = le32(dat.data() + p);
        info.chunks = int16_t(le16(dat.data() + p + 6));
        p += kFliFrameHeaderBytes;
        const size_t declared =
            info.size >= kFliFrameHeaderBytes ? info.size - kFliFrameHeaderBytes : 0;
        // A frame cut short by the archive's end decodes what is there, and the next frame's
        // header test then fails.
        const size_t avail = std::min(declared, dat.size() - p);
        apply_frame(dat.data() + p, avail, info.chunks, picture, &info);
        p += avail;
        out.frame_info.push_back(std::move(info));
        // Each entry copies the running picture, so pictures[k] is the picture after frame k + 1.
        out.pictures.push_back(picture);
    }
    return true;
}

}  // namespace anim
