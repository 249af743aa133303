// A MIDI file too dense for the program to keep time: nine channels of two-note chords
// every sixteenth note at 200 beats a minute, for `steps` sixteenths (about 3 % late on the
// default machine).
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> dense_midi(int steps = 64) {
    std::vector<uint8_t> t = {0x00, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0};  // 300,000 us
    for (int step = 0; step < steps; step++) {
        for (int on = 1; on >= 0; on--) {
            bool first = true;
            for (int ch = 0; ch < 9; ch++) {
                for (int k = 0; k < 2; k++) {
                    t.push_back(!on && first ? 24 : 0);  // a sixteenth at 96 a quarter
                    first = false;
                    t.insert(t.end(), {uint8_t((on ? 0x90 : 0x80) | ch),
                                       uint8_t(40 + ch * 4 + k * 2 + step % 3), uint8_t(on ? 100 : 0)});
                }
            }
        }
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint32_t n = uint32_t(t.size());
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                 uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    file.insert(file.end(), t.begin(), t.end());
    return file;
}

}  // namespace testsupport
