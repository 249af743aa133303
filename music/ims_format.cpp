/*
 * Writes and reads IMS song files and BNK bank files, and builds and measures the event streams
 * that songs carry. write_ims lays out a 71-byte header, the stream, one skipped byte, a 16-bit
 * name count and 9-byte names; read_ims undoes this and tolerates files cut short. write_bnk sorts
 * the name records bytewise so that find_in_bnk can pass them to search_bank, while parameter
 * records stay in input order and each name record points at its own. EventWriter holds waits in
 * pending_ until the next event or finish turns them into delay bytes, and tracks running_ so it
 * can omit repeated status bytes; measure_stream walks a stream to total its ticks and seconds.
 */
#include "music/ims_format.h"

#include <algorithm>
#include <cstring>

#include "music/song_format.h"
#include "platform/pc.h"

namespace music {

// The name and largest accepted value of each of the 13 per-operator timbre parameters, in the
// order of timbre indexes 0-12 (modulator) and 13-25 (carrier).
const std::array<OperatorParam, 13> kOperatorParams = {{
    {"key_scale_level", 3},
    {"multiple", 15},
    {"feedback", 7},
    {"attack", 15},
    {"sustain_level", 15},
    {"sustaining", 1},
    {"decay", 15},
    {"release", 15},
    {"output_level", 63},
    {"tremolo", 1},
    {"vibrato", 1},
    {"key_scale_rate", 1},
    {"frequency_modulation", 1},
}};

namespace {
// The event stream starts at byte 71. The header holds the title at 6 (30 bytes), the stream
// length at 42, the mode at 58 and the basic tempo at 60.
constexpr size_t kImsHeader = 71;
constexpr size_t kNameBytes = kBankNameBytes;
constexpr size_t kBnkHeader = 20;
// A name record holds a 16-bit parameter index, a byte at 2 left zero, and the 9-byte name at 3.
constexpr size_t kNameRecord = 12;
// A parameter record is two zero bytes followed by the 28 timbre bytes.
constexpr size_t kParamRecord = 30;

// Little-endian; bits above 16 are dropped.
void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    put16(out, at, v & 0xFFFF);
    put16(out, at + 2, v >> 16);
}
uint32_t get16(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t(in[at] | in[at + 1] << 8);
}
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

// A song's names are limited to 8 bytes, so the 9th byte of each zero-filled field stays NUL.
void check_name(const std::string& name) {
    if (name.empty() || name.size() > 8 || name.find('\0') != std::string::npos)
        throw FormatError("instrument name \"" + name + "\" must have 1 to 8 characters");
}

void check_range(const char* what, int value, int lo, int hi) {
    if (value < lo || value > hi)
        throw FormatError(std::string(what) + " " + std::to_string(value) + " is outside " +
                          std::to_string(lo) + ".." + std::to_string(hi));
}

// Only ASCII letters change; other bytes pass as they are.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// The 9-byte name field at `at`, empty past the end of the file.
std::array<uint8_t, kNameBytes> name_field(const std::vector<uint8_t>& file, uint64_t at) {
    std::array<uint8_t, kNameBytes> out{};
    // Bytes past the end stay zero, so a record cut short compares as a shorter name instead of
    // reading beyond the vector.
    for (size_t k = 0; k < kNameBytes; k++) {
        if (at + k < file.size()) out[k] = file[at + k];
    }
    return out;
}

std::string name_from_field(const uint8_t* field) {
    // The name ends at the first NUL, or after 9 bytes when the field has none.
    size_t n = 0;
    while (n < kNameBytes && field[n] != 0) n++;
    return std::string(reinterpret_cast<const char*>(field), n);
}
}  // namespace

// ---- IMS ------------------------------------------------------------------------------

std::vector<uint8_t> write_ims(const ImsSong& song) {
    if (song.mode > 1) throw FormatError("mode must be 0 or 1");
    if (song.instruments.size() > 0xFFFF) throw FormatError("too many instruments");
    for (const std::string& name : song.instruments) check_name(name);
    const size_t stream = song.events.size();
    // This is the offset of the first name, and the count sits two bytes before it: a 100-byte
    // stream puts the count at 172 and the first name at 174.
    const size_t names = kImsHeader + stream + 1 + 2;
    // The buffer is zero-filled, so the skipped byte is 0 and names shorter than 9 bytes are
    // NUL-padded.
    std::vector<uint8_t> out(names + kNameBytes * song.instruments.size(), 0);
    out[0] = 1;  // our format version, 1.0 (not read by the player)
    // Titles are cut to 30 bytes; shorter ones end in zeros.
    std::copy_n(song.title.begin(), std::min<size_t>(song.title.size(), 30), out.begin() + 6);
    put32(out, 42, uint32_t(stream));
    out[58] = song.mode;
    put16(out, 60, uint16_t(song.basic_tempo));
    std::copy(song.events.begin(), song.events.end(), out.begin() + kImsHeader);
    // out[kImsHeader + stream] is the byte the player skips.
    put16(out, names - 2, uint32_t(song.instruments.size()));
    for (size_t i = 0; i < song.instruments.size(); i++) {
        const std::string& name = song.instruments[i];
        std::copy(name.begin(), name.end(), out.begin() + long(names + i * kNameBytes));
    }
    return out;
}

std::optional<ImsSong> read_ims(const std::vector<uint8_t>& file, std::string& error) {
    if (file.size() < kImsHeader) {
        error = "too short for a song header (" + std::to_string(file.size()) + " bytes)";
        return std::nullopt;
    }
    ImsSong song;
    size_t title = 0;  // NUL-padded, up to 30 bytes
    while (title < 30 && file[6 + title] != 0) title++;
    song.title.assign(reinterpret_cast<const char*>(file.data() + 6), title);
    song.mode = file[58];
    song.basic_tempo = int16_t(get16(file, 60));
    // The declared length may exceed the file, and only the bytes present are kept: a length of
    // 500 in a 300-byte file keeps 229.
    const uint64_t stream = get32(file, 42);
    const uint64_t in_file = file.size() - kImsHeader;
    const uint64_t kept = std::min(stream, in_file);
    song.events.assign(file.begin() + kImsHeader, file.begin() + long(kImsHeader + kept));
    // The names are located from the declared length, not from the kept one, so a stream cut short
    // leaves the name list empty.
    const uint64_t names_at = kImsHeader + stream + 1;
    if (names_at + 2 <= file.size()) {
        const uint32_t count = get16(file, names_at);
        for (uint32_t i = 0; i < count; i++) {
            const uint64_t at = names_at + 2 + uint64_t(i) * kNameBytes;
            // A list cut short ends at the last complete name, with no error.
            if (at + kNameBytes > file.size()) break;
            song.instruments.push_back(name_from_field(file.data() + at));
        }
    }
    return song;
}

// ---- BNK ------------------------------------------------------------------------------

std::vector<uint8_t> write_bnk(const std::vector<Instrument>& instruments) {
    if (instruments.size() > 0xFFFF) throw FormatError("too many instruments");
    std::vector<size_t> order(instruments.size());
    for (size_t i = 0; i < order.size(); i++) {
        // A bank's name field holds 9 bytes; a name of 9 has no NUL, and the search compares
        // no further than the field.
        const std::string& name = instruments[i].name;
        if (name.size() > kNameBytes || name.find('\0') != std::string::npos)
            throw FormatError("instrument name \"" + name +
                              "\" must have at most 9 bytes and no NUL");
        order[i] = i;
    }
    // Byte-wise unsigned order, as the search compares; equal names keep their order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::lexicographical_compare(instruments[a].name.begin(), instruments[a].name.end(),
                                            instruments[b].name.begin(), instruments[b].name.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    });
    const size_t count = instruments.size();
    const size_t names = kBnkHeader, params = names + count * kNameRecord;
    std::vector<uint8_t> out(params + count * kParamRecord, 0);
    out[0] = 1;  // our format version, 1.0 (not read by the player)
    std::memcpy(out.data() + 2, "VESKA", 5);
    // Offsets 8 and 10 both get the count; read_bnk and find_in_bnk read only offset 8.
    put16(out, 8, uint32_t(count));
    put16(out, 10, uint32_t(count));
    // Absolute offsets: the name records start at 20 and the parameters follow them. With 3
    // instruments the parameters start at 56 and the file is 146 bytes.
    put32(out, 12, uint32_t(names));
    put32(out, 16, uint32_t(params));
    for (size_t k = 0; k < count; k++) {
        const Instrument& ins = instruments[order[k]];
        const size_t rec = names + k * kNameRecord;
        // The record at sorted position k points to the instrument's input index, which is also
        // the number of its parameter record.
        put16(out, rec, uint32_t(order[k]));
        std::memcpy(out.data() + rec + 3, ins.name.data(), ins.name.size());
    }
    for (size_t i = 0; i < count; i++) {
        // Parameter records keep input order, each after its two zero bytes.
        std::memcpy(out.data() + params + i * kParamRecord + 2, instruments[i].timbre.data(), 28);
    }
    return out;
}

std::optional<std::vector<Instrument>> read_bnk(const std::vector<uint8_t>& file,
                                                std::string& error) {
    if (file.size() < kBnkHeader) {
        error = "too short for a bank header (" + std::to_string(file.size()) + " bytes)";
        return std::nullopt;
    }
    // Instruments come back in name-record (sorted) order, not in parameter order.
    const uint32_t count = get16(file, 8);
    const uint64_t names = get32(file, 12), params = get32(file, 16);
    std::vector<Instrument> out;
    for (uint32_t k = 0; k < count; k++) {
        const uint64_t rec = names + uint64_t(k) * kNameRecord;
        if (rec + kNameRecord > file.size()) {
            error = "name record " + std::to_string(k) + " lies outside the file";
            return std::nullopt;
        }
        const uint64_t index = get16(file, rec);
        // The index comes from the file and may point anywhere; the 64-bit sum is checked against
        // the file size below.
        const uint64_t at = params + index * kParamRecord + 2;
        if (at + 28 > file.size()) {
            error = "parameter record " + std::to_string(index) + " lies outside the file";
            return std::nullopt;
        }
        Instrument ins;
        ins.name = name_from_field(file.data() + rec + 3);
        std::memcpy(ins.timbre.data(), file.data() + at, 28);
        out.push_back(std::move(ins));
    }
    return out;
}

std::optional<Timbre> find_in_bnk(const std::vector<uint8_t>& file, const std::string& name) {
    if (file.size() < kBnkHeader) return std::nullopt;
    std::array<uint8_t, kNameBytes> wanted{};
    // The wanted name is lowercased and zero-padded to the 9-byte field, so "Piano" is looked up
    // as "piano" followed by four zero bytes.
    const std::string low = lower(name);
    std::memcpy(wanted.data(), low.data(), std::min(low.size(), kNameBytes));
    const uint32_t count = get16(file, 8);
    const uint64_t names = get32(file, 12), params = get32(file, 16);
    // The callback fills the field of record k from the file, with zeros past its end; a negative
    // result means no match.
    const int32_t mid = search_bank(wanted.data(), uint16_t(count), [&](int32_t k, uint8_t* field) {
        const auto probe = name_field(file, names + uint64_t(k) * kNameRecord + 3);
        std::copy(probe.begin(), probe.end(), field);
    });
    if (mid < 0) return std::nullopt;
    const uint64_t rec = names + uint64_t(mid) * kNameRecord;
    // A record that ends before its index is read as pointing at parameter record 0.
    const uint64_t index = rec + 2 <= file.size() ? get16(file, rec) : 0;
    const uint64_t at = params + index * kParamRecord + 2;
    Timbre t{};
    for (size_t k = 0; k < 28; k++) {
        // The player keeps a byte read past the end as -1.
        t[k] = at + k < file.size() ? file[at + k] : 0xFF;
    }
    return t;
}

// ---- Event streams ------------------------------------------------------------------------

void EventWriter::flush_delay() {
    if (!has_event_) {
        if (pending_ == 0) return;
        // A stream opens with an event: a no-op stands in front of a leading wait.
        bytes_.push_back(0xB0);
        // running_ is set so that a later status is compared against this no-op.
        running_ = 0xB0;
        has_event_ = true;
    }
    // A long wait is split: 600 ticks gives 255, 0xB0, 255, 0xB0, 90.
    uint32_t left = pending_;
    pending_ = 0;
    for (;;) {
        uint32_t d = std::min<uint32_t>(left, 255);
        // For example, a wait of 248 becomes 247, then a no-op and 1.
        if (d == 0xF8) d = 0xF7;  // 0xF8 would be skipped, not waited
        bytes_.push_back(uint8_t(d));
        left -= d;
        if (left == 0) return;
        bytes_.push_back(0xB0);  // a no-op event carries the rest of the wait
        running_ = 0xB0;
    }
}

void EventWriter::begin_event(uint8_t status, bool allow_running) {
    // The previous event's delay: 0 if no wait came between.
    if (has_event_ || pending_ != 0) flush_delay();
    has_event_ = true;
    // The status byte is left out only when running status is allowed and the status repeats.
    // After a no-op inserted by flush_delay, running_ is 0xB0, so the next event writes its status
    // again.
    if (!allow_running || running_ != status) bytes_.push_back(status);
    running_ = status;
}

void EventWriter::note_on(int voice, int note, int volume) {
    check_range("voice", voice, 0, 15);
    check_range("note", note, 0, 127);
    // At least 1, because volume 0 on status 0x90 is how note_off writes a note off.
    check_range("volume", volume, 1, 127);
    begin_event(uint8_t(0x90 | voice), true);
    bytes_.push_back(uint8_t(note));
    bytes_.push_back(uint8_t(volume));
}

void EventWriter::note_off(int voice, int note) {
    check_range("voice", voice, 0, 15);
    check_range("note", note, 0, 127);
    begin_event(uint8_t(0x90 | voice), true);
    bytes_.push_back(uint8_t(note));
    bytes_.push_back(0);
}

void EventWriter::note_on_keep(int voice, int note, int volume) {
    check_range("voice", voice, 0, 15);
    check_range("note", note, 0, 127);
    check_range("volume", volume, 0, 127);
    begin_event(uint8_t(0x80 | voice), true);
    bytes_.push_back(uint8_t(note));
    bytes_.push_back(uint8_t(volume));
}

void EventWriter::volume(int voice, int volume) {
    check_range("voice", voice, 0, 15);
    check_range("volume", volume, 0, 127);
    begin_event(uint8_t(0xA0 | voice), true);
    bytes_.push_back(uint8_t(volume));
}

void EventWriter::program(int voice, int instrument) {
    check_range("voice", voice, 0, 15);
    check_range("instrument", instrument, 0, 127);
    begin_event(uint8_t(0xC0 | voice), true);
    bytes_.push_back(uint8_t(instrument));
}

void EventWriter::pitch(int voice, int bend) {
    check_range("voice", voice, 0, 15);
    check_range("pitch bend", bend, 0, 0x3FFF);
    // The 14-bit bend is shifted left by one: 0x2000 gives the operands 0x00 and 0x40, and a bend
    // of 0x40 gives a low byte of 0x80.
    const uint32_t v = uint32_t(bend) << 1;
    // Running status only when the first operand cannot be taken for a status.
    begin_event(uint8_t(0xE0 | voice), (v & 0xFF) < 0x80);
    bytes_.push_back(uint8_t(v & 0xFF));
    bytes_.push_back(uint8_t(v >> 8));
}

void EventWriter::tempo(int multiplier, int fraction) {
    check_range("tempo multiplier", multiplier, 0, 255);
    check_range("tempo fraction", fraction, 0, 127);
    // Always with its status: the operands of a tempo event may reach 0x80 and above.
    begin_event(0xF0, false);
    // The multiplier and fraction sit in operands 2 and 3, where measure_stream reads them.
    const uint8_t operands[5] = {0x7F, 0x00, uint8_t(multiplier), uint8_t(fraction), 0x00};
    bytes_.insert(bytes_.end(), operands, operands + 5);
}

void EventWriter::wait(uint32_t ticks) {
    // Several waits between two events add up into one delay.
    pending_ += ticks;
}

std::vector<uint8_t> EventWriter::finish(bool loop) {
    if (!has_event_ && pending_ == 0) pending_ = 1;  // an empty song still waits
    flush_delay();
    std::vector<uint8_t> out = bytes_;
    // The loop marker follows the final delay.
    if (loop) out.push_back(0xFC);
    return out;
}

// ---- Measuring --------------------------------------------------------------------------

StreamLength measure_stream(const std::vector<uint8_t>& events, int16_t basic_tempo) {
    // Bytes past the end read as 0, so a stream cut short never reads beyond the vector.
    auto at = [&](size_t i) -> uint8_t { return i < events.size() ? events[i] : 0; };
    constexpr double kPitHz = PIT_INPUT_HZ;
    StreamLength len;
    // Until a tempo event arrives, each tick counts as 65536 cycles of kPitHz.
    double period = 65536;
    int status = 0;
    size_t pos = 0;
    while (pos < events.size()) {
        uint8_t s = at(pos);
        // A byte of 0x80 or above is a new status; otherwise the previous status repeats and the
        // byte is its first operand.
        if (s >= 0x80) {
            pos++;
            status = s;
        }
        if ((status & 0xF0) == 0xF0) {
            const int32_t ctemp = event_tempo(basic_tempo, at(pos + 2), at(pos + 3));
            const int32_t divisor = tempo_divisor(uint32_t(ctemp) * 100u / 100u);
            // A negative divisor leaves the period unchanged.
            if (divisor >= 0) period = divisor_period(divisor);
            len.tempo_events++;
        }
        pos += event_operand_bytes(uint16_t(status));
        // The delay: 0xF8 bytes before it are skipped; after every byte read, a loop marker
        // sends the position to index 0, so a marker after a skipped 0xF8 makes the byte at
        // index 0 the delay. A stream of nothing but 0xF8 ends the search after one pass.
        uint8_t d = 0;
        bool looped = false;
        size_t reads = 0;
        do {
            d = at(pos++);
            if (at(pos) == 0xFC) {
                pos = 0;
                looped = true;
            }
        } while (d == 0xF8 && ++reads <= events.size());
        // A search that met only 0xF8 bytes adds no time.
        if (d != 0xF8) {
            len.ticks += d;
            len.seconds += d * period / kPitHz;
        }
        // Measuring stops at the first loop marker, so a looping stream is counted once.
        if (looped) {
            len.loops = true;
            break;
        }
    }
    return len;
}

}  // namespace music
