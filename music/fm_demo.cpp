#include "music/fm_demo.h"

#include <cstdint>

#include "music/fmdrv.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t kBassDrum = 6, kSnare = 7, kTom = 8, kCymbal = 9, kHiHat = 10;

// A drum's bit in a step of the pattern (bit i = voice 6 + i).
constexpr uint8_t bit(uint16_t voice) {
    return uint8_t(1u << (voice - kBassDrum));
}

void play_scale() {
    static const int16_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    SetVoiceVolume(0, 110);
    for (int16_t pitch : scale) {
        NoteOn(0, pitch);
        delay_ms(280);
        NoteOff(0);  // a key-off between notes gives each its own attack
        delay_ms(40);
    }
    delay_ms(400);  // let the last note's release ring out
}

void play_drums() {
    constexpr uint8_t bd = bit(kBassDrum), sd = bit(kSnare), tom = bit(kTom);
    constexpr uint8_t cy = bit(kCymbal), hh = bit(kHiHat);
    static const uint8_t pattern[16] = {
        bd | hh, hh, sd | hh, hh, bd | hh,  bd | hh, sd | hh,  hh,
        bd | hh, hh, sd | hh, hh, bd | tom, tom,     sd | tom, bd | cy,
    };
    SetMode(1);
    for (uint16_t v = kBassDrum; v <= kHiHat; v++) SetVoiceVolume(v, 120);
    int16_t tom_pitch = 55;
    for (uint8_t step : pattern) {
        for (uint16_t v = kBassDrum; v <= kHiHat; v++) {
            if (step & bit(v)) NoteOff(v);  // release first, so the strike is a new attack
        }
        for (uint16_t v = kBassDrum; v <= kHiHat; v++) {
            if (!(step & bit(v))) continue;
            if (v == kTom) tom_pitch = int16_t(tom_pitch - 3);  // a falling tom-tom fill
            NoteOn(v, v == kBassDrum ? 36 : v == kTom ? tom_pitch : 60);
        }
        delay_ms(150);
    }
    for (uint16_t v = kBassDrum; v <= kHiHat; v++) NoteOff(v);
    delay_ms(600);
}

}  // namespace

void play_fm_demo() {
    if (!SoundColdInit(0x388)) return;
    play_scale();
    play_drums();
    SoundWarmInit();  // leave the chip silent and melodic
}

int fm_demo_main() {
    play_fm_demo();
    return 0;
}
