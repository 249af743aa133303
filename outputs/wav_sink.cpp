/*
 * Streams 16-bit mono PCM into an output file behind a 44-byte header whose sizes start at zero.
 * On finish, it seeks back, writes the header with the real sample count and commits the file.
 * Once error_ is set, write() does nothing and finish() returns false. A sink destroyed before
 * finish() discards its file.
 */
#include "outputs/wav_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// The data size field is 32 bits; stop short of it.
constexpr uint64_t kMaxSamples = (0xFFFFFFFFull - WavSink::kHeaderBytes) / 2;

// Low byte first, whatever the host's byte order.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
}  // namespace

void wav_header(uint8_t out[WavSink::kHeaderBytes], uint32_t rate_hz, uint64_t samples) {
    // Clamping to kMaxSamples keeps both size fields within 32 bits: at most 4,294,967,250 data
    // bytes, and 4,294,967,286 for the RIFF size.
    const uint32_t data = uint32_t(std::min(samples, kMaxSamples) * 2);
    std::memcpy(out, "RIFF", 4);
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    put32(out + 4, data + 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, 1);
    put32(out + 24, rate_hz);
    put32(out + 28, rate_hz * 2);
    put16(out + 32, 2);
    put16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data);
}

WavSink::WavSink(const std::string& path, uint32_t rate_hz) : path_(path), rate_hz_(rate_hz) {
    if (!file_.open(path)) {
        error_ = file_.error();
        return;
    }
    uint8_t header[kHeaderBytes];
    // A zero-size header reserves the 44 bytes; finish() overwrites it once the count is known.
    wav_header(header, rate_hz_, 0);
    if (!file_.write(header, kHeaderBytes)) error_ = file_.error();
}

WavSink::~WavSink() {
    // Never finished (no run reached it, an exception): the old file stays.
    if (!finished_) file_.discard();
}

void WavSink::write(const int16_t* samples, size_t count) {
    if (finished_ || !ok()) return;
    // The whole call is refused before any byte is written, so the data never outgrows what the
    // header can state.
    if (samples_ + count > kMaxSamples) {
        file_.fail("too long for a WAV file");
        error_ = file_.error();
        return;
    }
    uint8_t buf[8192];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof buf / 2);
        // The uint16_t cast keeps the two's-complement bits of negative samples.
        for (size_t i = 0; i < n; i++) put16(buf + 2 * i, uint16_t(samples[done + i]));
        if (!file_.write(buf, n * 2)) {
            error_ = file_.error();
            return;
        }
        done += n;
    }
    samples_ += count;
}

bool WavSink::finish() {
    // A second call only reports the first call's outcome.
    if (finished_) return ok();
    finished_ = true;
    if (!ok()) return false;
    uint8_t header[kHeaderBytes];
    wav_header(header, rate_hz_, samples_);
    // The file is committed only after the header is written at offset 0.
    if (std::fseek(file_.stream(), 0, SEEK_SET) != 0)
        file_.fail(std::strerror(errno));
    else if (file_.write(header, kHeaderBytes))
        file_.commit();
    if (file_.failed()) error_ = file_.error();
    return ok();
}

void WavSink::on_audio(const int16_t* samples, size_t count, OscTicks) {
    write(samples, count);
}

void WavSink::on_end(OscTicks) {
    finish();
}

}  // namespace platform
