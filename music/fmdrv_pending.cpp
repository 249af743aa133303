// Stand-ins for the FM driver's voice operations until the driver module lands: every
// call does nothing and no card answers.
#include <cstdint>

uint16_t SoundColdInit(uint16_t) {
    return 0;
}
void SetMode(uint16_t) {}
void SetVoiceTimbre(uint16_t, const int16_t*) {}
void SetVoiceVolume(uint16_t, uint16_t) {}
void SetVoicePitch(uint16_t, uint16_t) {}
void NoteOn(uint16_t, int16_t) {}
void NoteOff(uint16_t) {}
