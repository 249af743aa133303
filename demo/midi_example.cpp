/*
 * Builds a format-1 Standard MIDI File in memory from a fixed tune. Each Track collects events at
 * absolute ticks in any order, and chunk() sorts them and writes them as an MTrk chunk with delta
 * times. example_midi fills four tracks (title and tempo, melody with chords, bass, drums), then
 * writes the MThd header followed by the chunks in that order. Every call returns the same bytes.
 */
#include "demo/midi_example.h"

#include <algorithm>
#include <string>

namespace demo {

namespace {

// At 96 ticks a quarter, an eighth is 48 ticks and a bar of eight eighths is 384 ticks; the
// header's division byte reuses this value.
constexpr int kQuarter = 96;  // MIDI ticks a quarter note
constexpr int kEighth = kQuarter / 2;

// One track's timed events, written out in time order.
struct Track {
    struct Event {
        uint32_t tick;
        int order;  // note-offs before note-ons at the same tick
        std::vector<uint8_t> bytes;
    };
    std::vector<Event> events;

    void add(uint32_t tick, int order, std::vector<uint8_t> bytes) {
        events.push_back({tick, order, std::move(bytes)});
    }
    // Adds a note-on and its note-off `length` ticks later. Order 1 against 0 puts a note ending
    // on a tick ahead of a note starting there, so back-to-back notes of one key do not cut each
    // other off.
    void note(int ch, uint32_t at, uint32_t length, int key, int velocity) {
        add(at, 1, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(velocity)});
        add(at + length, 0, {uint8_t(0x80 | ch), uint8_t(key), 0});
    }
    // Reorders `events` in place. Because the sort is stable, events with equal tick and order,
    // such as the title and the first tempo, stay in the order they were added.
    std::vector<uint8_t> chunk() {
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<uint8_t> data;
        uint32_t now = 0;
        for (const Event& e : events) {
            // Cannot underflow, since the events are sorted by tick.
            uint32_t delta = e.tick - now;
            now = e.tick;
            // Variable-length quantity: seven bits a byte, collected least significant first, then
            // written most significant first with the top bit set on all but the last byte. A
            // delta of 200 (0xC8) becomes 0x81 0x48, and 0 becomes the single byte 0.
            uint8_t vlq[4];
            int n = 0;
            do {
                vlq[n++] = uint8_t(delta & 0x7F);
                delta >>= 7;
            } while (delta);
            while (n > 1) data.push_back(uint8_t(vlq[--n] | 0x80));
            data.push_back(vlq[0]);
            data.insert(data.end(), e.bytes.begin(), e.bytes.end());
        }
        // End-of-track meta event at delta 0, which every track chunk needs.
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
        // Chunk length as four big-endian bytes, counting only the data, not the tag or the length
        // itself.
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(data.size() >> s));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// Set Tempo meta event: microseconds per quarter note in three big-endian bytes; beats a minute
// are 60,000,000 divided by the value, so 750000 gives 80.
std::vector<uint8_t> tempo_bytes(uint32_t us_per_quarter) {
    return {0xFF,
            0x51,
            0x03,
            uint8_t(us_per_quarter >> 16),
            uint8_t(us_per_quarter >> 8),
            uint8_t(us_per_quarter)};
}

// The tune in eighths: key (0 a rest) and length, two bars a line.
const int kTune[][2] = {
    {69, 2}, {72, 2}, {76, 3}, {74, 1}, {72, 2}, {69, 2}, {67, 4},  //
    {65, 2}, {67, 2}, {69, 3}, {72, 1}, {71, 4}, {0, 4},            //
    {69, 2}, {72, 2}, {76, 3}, {79, 1}, {77, 2}, {76, 2}, {74, 4},  //
    {72, 2}, {71, 2}, {69, 8}, {0, 4},
};
// One chord a bar: bass root and three chord notes.
const int kChords[][4] = {{45, 57, 60, 64}, {41, 57, 60, 65}, {43, 55, 59, 62}, {40, 56, 59, 64},
                          {45, 57, 60, 64}, {38, 57, 62, 65}, {40, 56, 59, 62}, {45, 57, 60, 64}};
// Each kTune line sums to 16 eighths (two bars), so its four lines fill the eight bars of kChords;
// for example 2+2+3+1+2+2+4 = 16.
constexpr int kBars = 8;
constexpr uint32_t kBar = 8 * kEighth;

}  // namespace

std::vector<uint8_t> example_midi() {
    Track conductor, melody, bass, drums;
    const std::string title = "Harbour Lights";
    // Track Name meta event. Its length is written as one byte, which equals the variable-length
    // form only while the title is under 128 bytes.
    std::vector<uint8_t> name = {0xFF, 0x03, uint8_t(title.size())};
    name.insert(name.end(), title.begin(), title.end());
    conductor.add(0, 0, name);
    conductor.add(0, 0, tempo_bytes(600000));                                 // 100 beats a minute
    // The slowdown starts halfway through the last bar, at 7 × 384 + 4 × 48 = 2880 ticks.
    conductor.add((kBars - 1) * kBar + 4 * kEighth, 0, tempo_bytes(750000));  // 80 to close

    // Program changes for channels 0-2 at tick 0 with order 0 sort ahead of the first note-ons
    // (order 1) on that tick.
    melody.add(0, 0, {0xC0, 73});  // flute
    melody.add(0, 0, {0xC1, 48});  // strings
    bass.add(0, 0, {0xC2, 33});    // bass
    uint32_t t = 0;
    for (const auto& n : kTune) {
        const uint32_t length = uint32_t(n[1]) * kEighth;
        // Rests only advance time. Each note sounds 4 ticks short of its value, so a quarter of 96
        // ticks plays for 92, leaving a gap before the next note.
        if (n[0] != 0) melody.note(0, t, length - 4, n[0], 110);
        t += length;
    }
    for (int b = 0; b < kBars; b++) {
        const uint32_t bar = uint32_t(b) * kBar;
        // The three upper chord notes go on channel 1 and ring for almost the whole bar, released
        // 8 ticks before the next chord.
        for (int k = 1; k < 4; k++) melody.note(1, bar, kBar - 8, kChords[b][k], 70);
        bass.note(2, bar, 3 * kEighth, kChords[b][0], 100);
        bass.note(2, bar + 3 * kEighth, kEighth, kChords[b][0], 90);
        // Each bar's bass is the root for three eighths, the root again for one, then the fifth
        // (root + 7 semitones) for the last half bar less 8 ticks.
        bass.note(2, bar + 4 * kEighth, 4 * kEighth - 8, kChords[b][0] + 7, 95);
        for (int e = 0; e < 8; e++) {
            const uint32_t at = bar + uint32_t(e) * kEighth;
            // Channel 9 is the General MIDI percussion channel, where the key picks the drum;
            // on-beat eighths get velocity 80, off-beats 60.
            drums.note(9, at, kEighth / 2, 42, e % 2 ? 60 : 80);            // hi-hat
            if (e == 0 || e == 5) drums.note(9, at, kEighth / 2, 36, 115);  // bass drum
            if (e == 2 || e == 6) drums.note(9, at, kEighth / 2, 38, 100);  // snare
        }
        if (b == 0) drums.note(9, bar, kBar, 49, 90);  // cymbal
    }
    // A tom fill into the loop, with a bend on the last chord.
    const uint32_t last = (kBars - 1) * kBar;
    // Toms on the last four eighths of the final bar, falling through keys 50, 48, 46 and 44.
    for (int i = 0; i < 4; i++)
        drums.note(9, last + uint32_t(4 + i) * kEighth, kEighth / 2, 50 - 2 * i, 100);
    // Pitch bend on channel 1, LSB then MSB: 0x38 << 7 = 7168 is below the centre 8192, so the
    // chords bend down. Order 2 places the bend after note events on the same tick.
    melody.add(last + 6 * kEighth, 2, {0xE1, 0x00, 0x38});
    // Returns the bend to centre (0x40 << 7 = 8192) at the tune's end, after the chords' note-offs
    // at last + 376.
    melody.add(last + kBar, 2, {0xE1, 0x00, 0x40});

    // MThd with length 6, format 1, four tracks and a division of 96 ticks a quarter; the
    // division's high byte is 0 because kQuarter fits in one byte.
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, 0, kQuarter};
    // This loop sets the chunk order, and the conductor track with the tempo changes comes first.
    for (Track* tr : {&conductor, &melody, &bass, &drums}) {
        const std::vector<uint8_t> c = tr->chunk();
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

}  // namespace demo
