// The FM synthesizer driver: voices, notes, timbres, slot parameters and every register
// write to the chip.
//
// The chip has 18 operators ("slots") in 9 channels. In melodic mode the driver offers
// 9 two-operator voices (0-8); in percussive mode voices 0-5 stay melodic and voices
// 6-10 drive the chip's rhythm section: 6 bass drum (two slots), 7 snare drum,
// 8 tom-tom, 9 top cymbal, 10 hi-hat (one slot each). Channel 8 carries the tom-tom's
// pitch and channel 7, a fifth above it, the snare drum's and hi-hat's.
//
// Every write goes through SndOutput (register number to port genAddr, value to
// genAddr + 1, with status reads as the only spacing), so each costs virtual time. The
// driver never reads a register back: paramSlot, bxRegister and the settings below are
// its only knowledge of the chip. It takes no lock and never masks interrupts; callers
// that use it from both the foreground and the clock interrupt keep the two apart.
//
// Usage:
//
//     if (SoundColdInit(0x388)) {          // card test + full reset, melodic mode
//         SetVoiceTimbre(0, timbre);       // 28 16-bit values, see below
//         SetVoiceVolume(0, 100);          // 0-127
//         NoteOn(0, 60);                   // note 60: about 261.7 Hz
//         ...
//         NoteOff(0);
//     }
//
// Timbre record (28 16-bit values, low byte used): 0-12 the modulator's (or a one-slot
// drum's) parameters in paramSlot order, 13-25 the carrier's, 26 and 27 the wave
// selects of modulator and carrier.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// ---- Slot and voice layout (constant) ------------------------------------------------
extern const uint8_t offsetSlot[18];     // register offset of each slot
extern const uint8_t carrierSlot[18];    // 1: carrier, 0: modulator
extern const uint8_t voiceMSlot[18];     // channel (melodic voice) of each slot
extern const uint8_t voicePSlot[18];     // percussive-mode voice of each slot
extern const uint8_t slotMVoice[9][2];   // melodic voice -> {modulator, carrier}
extern const uint8_t slotPVoice[11][2];  // percussive voice -> {first, second or 255}
extern const uint8_t percMasks[5];       // voice - 6 -> rhythm bit of register 0xBD

// ---- Default operator parameters (13 bytes + an unread 14th) --------------------------
extern const uint8_t pianoParamsOp0[14];
extern const uint8_t pianoParamsOp1[14];
extern const uint8_t bdOpr0[14];
extern const uint8_t bdOpr1[14];
extern const uint8_t sdOpr[14];
extern const uint8_t tomOpr[14];
extern const uint8_t cymbOpr[14];
extern const uint8_t hhOpr[14];

// ---- Driver state ----------------------------------------------------------------------
// The driver's state as at program start (everything zero); each start of the program
// resets it.
struct FmDrvState {
    uint16_t genAddr = 0;  // address/status port; data port is genAddr + 1
    // paramSlot[slot][i]: 0 key scale level, 1 frequency multiple, 2 feedback, 3 attack,
    // 4 sustain level, 5 envelope type, 6 decay, 7 release, 8 output level, 9 amplitude
    // modulation, 10 vibrato, 11 key scale rate, 12 frequency modulation, 13 wave select.
    uint8_t paramSlot[18][14]{};
    uint8_t percussion = 0;   // 0 melodic, non-zero percussive
    int16_t modeWaveSel = 0;  // 0x20 while wave select is enabled
    uint8_t amDepth = 0;
    uint8_t vibDepth = 0;
    uint8_t noteSel = 0;
    uint8_t percBits = 0;        // rhythm bits of the drums now sounding
    uint8_t lVoiceVolume[11]{};  // 0-127 per voice
    int16_t pitchRange = 0;      // semitones of a full bend, 1-12
    uint8_t voiceNote[9]{};      // driver note per channel (NoteOn pitch - 12)
    uint16_t vPitchBend[9]{};    // 0-0x3FFF, 0x2000 = none
    uint8_t voiceKeyOn[9]{};     // 0x20 while keyed on
    uint8_t bxRegister[9]{};     // last value computed for register 0xB0 + channel
    uint16_t modeVoices = 0;     // 9 melodic, 11 percussive
    bool operator==(const FmDrvState&) const = default;
};
extern ProgramState<FmDrvState> fmdrv_state;

inline constexpr auto& genAddr = fmdrv_state.genAddr;
inline constexpr auto& paramSlot = fmdrv_state.paramSlot;
inline constexpr auto& percussion = fmdrv_state.percussion;
inline constexpr auto& modeWaveSel = fmdrv_state.modeWaveSel;
inline constexpr auto& amDepth = fmdrv_state.amDepth;
inline constexpr auto& vibDepth = fmdrv_state.vibDepth;
inline constexpr auto& noteSel = fmdrv_state.noteSel;
inline constexpr auto& percBits = fmdrv_state.percBits;
inline constexpr auto& lVoiceVolume = fmdrv_state.lVoiceVolume;
inline constexpr auto& pitchRange = fmdrv_state.pitchRange;
inline constexpr auto& voiceNote = fmdrv_state.voiceNote;
inline constexpr auto& vPitchBend = fmdrv_state.vPitchBend;
inline constexpr auto& voiceKeyOn = fmdrv_state.voiceKeyOn;
inline constexpr auto& bxRegister = fmdrv_state.bxRegister;
inline constexpr auto& modeVoices = fmdrv_state.modeVoices;

// ---- Register output and slot parameters -------------------------------------------------
void SndOutput(uint16_t reg, uint16_t val);
void InitSlotParams();
void SetSlotParam(uint16_t slot, const int16_t* param, uint16_t waveSel);
void SetCharSlotParam(uint16_t slot, const uint8_t* cParam, uint16_t waveSel);
void SetASlotParam(uint16_t slot, uint16_t param, uint16_t val);
void SndSetPrm(uint16_t slot, uint16_t prm);
void SndSetAllPrm(uint16_t slot);
void SndSKslLevel(uint16_t slot);
void SndSAVEK(uint16_t slot);
void SndSFeedFm(uint16_t slot);
void SndSAttDecay(uint16_t slot);
void SndSSusRelease(uint16_t slot);
void SndWaveSelect(uint16_t slot);
void SndSAmVibRhythm();
void SndSNoteSel();

// ---- Note frequencies ------------------------------------------------------------------
extern const uint8_t octaveOfNote[96];
extern const uint8_t semitoneOfNote[96];
extern const int16_t fNumTable[12][16];
// Writes registers 0xA0 + voice and 0xB0 + voice; returns the value written to the latter.
uint8_t SetFreq(uint16_t voice, uint8_t note, uint16_t pitchBend, uint16_t keyOn);
void UpdateFNums(uint16_t voice);

// ---- Voices ---------------------------------------------------------------------------
uint16_t SoundColdInit(uint16_t port);  // 1: a card answered, 0: none
void SoundWarmInit();
uint16_t BoardInstalled();
void SetMode(uint16_t mode);
void SetWaveSel(uint16_t state);
void SetPitchRange(uint16_t pR);
void SetGParam(uint16_t amD, uint16_t vibD, uint16_t nSel);
void SetVoiceTimbre(uint16_t voice, const int16_t* paramArray);
void SetVoiceVolume(uint16_t voice, uint16_t volume);
void SetVoicePitch(uint16_t voice, uint16_t pitchBend);
void NoteOn(uint16_t voice, int16_t pitch);
void NoteOff(uint16_t voice);
