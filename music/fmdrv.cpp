// The FM driver's voices and slot parameters.
//
// Chip registers the driver writes (offset = offsetSlot[slot], ch = channel 0-8):
//
//   reg        bits                                     from
//   0x01       b5 wave-select enable                    modeWaveSel
//   0x02,0x04  timer 1 count, timer control             the card test
//   0x08       b6 note select                           noteSel
//   0x20+off   b7 AM  b6 VIB  b5 EGT  b4 KSR  b3-0 MULT  p9 p10 p5 p11 p1
//   0x40+off   b7-6 KSL  b5-0 output level              p0, p8 scaled by the voice volume
//   0x60+off   b7-4 attack  b3-0 decay                  p3 p6
//   0x80+off   b7-4 sustain level  b3-0 release         p4 p7
//   0xA0+ch    F-number bits 7-0                        SetFreq
//   0xB0+ch    b5 key-on  b4-2 block  b1-0 F-number 9-8  SetFreq, NoteOff
//   0xBD       b7 AM depth  b6 VIB depth  b5 rhythm     amDepth vibDepth percussion
//              b4-0 bass drum, snare, tom, cymbal, hi-hat  percBits
//   0xC0+ch    b3-1 feedback  b0 1 = additive           p2 p12 of the channel's modulator
//   0xE0+off   b1-0 waveform                            p13 while wave select is enabled
#include "music/fmdrv.h"

#include <cstring>

#include "platform/pc.h"

PROGRAM_STATE(FmDrvState, fmdrv_state);

// clang-format off
const uint8_t offsetSlot[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
const uint8_t carrierSlot[18] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1};
const uint8_t voiceMSlot[18] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8, 6, 7, 8};
const uint8_t voicePSlot[18] = {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 10, 8, 6, 7, 9};
const uint8_t slotMVoice[9][2] = {
    {0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15}, {13, 16}, {14, 17}};
const uint8_t slotPVoice[11][2] = {
    {0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15},
    {16, 255}, {14, 255}, {17, 255}, {13, 255}};
const uint8_t percMasks[5] = {0x10, 0x08, 0x04, 0x02, 0x01};

//                                   KSL MUL FB  AR  SL  EG  DR  RR  TL  AM VIB KSR  FM
const uint8_t pianoParamsOp0[14] = {  1,  1,  3, 15,  5,  0,  1,  3, 15,  0,  0,  0,  1, 0};
const uint8_t pianoParamsOp1[14] = {  0,  1,  1, 15,  7,  0,  2,  4,  0,  0,  0,  1,  0, 0};
const uint8_t bdOpr0[14]         = {  0,  0,  0, 10,  4,  0,  8, 12, 11,  0,  0,  0,  1, 0};
const uint8_t bdOpr1[14]         = {  0,  0,  0, 13,  4,  0,  6, 15,  0,  0,  0,  0,  1, 0};
const uint8_t sdOpr[14]          = {  0, 12,  0, 15, 11,  0,  8,  5,  0,  0,  0,  0,  0, 0};
const uint8_t tomOpr[14]         = {  0,  4,  0, 15, 11,  0,  7,  5,  0,  0,  0,  0,  0, 0};
const uint8_t cymbOpr[14]        = {  0,  1,  0, 15, 11,  0,  5,  5,  0,  0,  0,  0,  0, 0};
const uint8_t hhOpr[14]          = {  0,  1,  0, 15, 11,  0,  7,  5,  0,  0,  0,  0,  0, 0};
// clang-format on

namespace {

constexpr uint16_t kSlots = 18;

// The two slots of a voice in the current layout (second is 255 for a one-slot drum).
const uint8_t* voice_slots(uint16_t voice) {
    return percussion ? slotPVoice[voice] : slotMVoice[voice];
}

// A voice with its own channel key-on bit: every melodic voice of the current mode.
bool is_melodic_voice(uint16_t voice) {
    return (!percussion && voice < 9) || voice < 6;
}

}  // namespace

// ---- Register routines ----------------------------------------------------------------
// Each computes one register from paramSlot and the settings and writes it. Slot numbers
// beyond 17 are ignored.

// Output level scaled by the voice volume. Every operator that is heard (a carrier, the
// modulator of an additive pair, a one-slot drum) is attenuated: volume 127 keeps the
// stored level, 0 silences. The modulator of a frequency-modulated pair only shapes the
// tone and keeps its own level.
void SndSKslLevel(uint16_t slot) {
    if (slot >= kSlots) return;
    const uint8_t* p = paramSlot[slot];
    const uint8_t vc = percussion ? voicePSlot[slot] : voiceMSlot[slot];
    const bool singleSlot = percussion && vc > 6;
    int16_t t1 = int16_t(63 - (p[8] & 0x3F));
    if (carrierSlot[slot] || p[12] == 0 || singleSlot) {
        t1 = int16_t((lVoiceVolume[vc] * t1 + 64) >> 7);
    }
    SndOutput(uint16_t(0x40 + offsetSlot[slot]), uint16_t((63 - t1) | (p[0] << 6)));
}

void SndSAVEK(uint16_t slot) {
    if (slot >= kSlots) return;
    const uint8_t* p = paramSlot[slot];
    const int v = (p[9] ? 0x80 : 0) + (p[10] ? 0x40 : 0) + (p[5] ? 0x20 : 0) + (p[11] ? 0x10 : 0) +
                  (p[1] & 0x0F);
    SndOutput(uint16_t(0x20 + offsetSlot[slot]), uint16_t(v));
}

// Feedback and connection belong to the channel: only its modulator writes them.
void SndSFeedFm(uint16_t slot) {
    if (slot >= kSlots || carrierSlot[slot]) return;
    const uint8_t* p = paramSlot[slot];
    SndOutput(uint16_t(0xC0 + voiceMSlot[slot]), uint16_t((p[2] << 1) | (p[12] ? 0 : 1)));
}

void SndSAttDecay(uint16_t slot) {
    if (slot >= kSlots) return;
    const uint8_t* p = paramSlot[slot];
    SndOutput(uint16_t(0x60 + offsetSlot[slot]), uint16_t((p[3] << 4) | (p[6] & 0x0F)));
}

void SndSSusRelease(uint16_t slot) {
    if (slot >= kSlots) return;
    const uint8_t* p = paramSlot[slot];
    SndOutput(uint16_t(0x80 + offsetSlot[slot]), uint16_t((p[4] << 4) | (p[7] & 0x0F)));
}

void SndWaveSelect(uint16_t slot) {
    if (slot >= kSlots) return;
    const uint16_t wave = modeWaveSel ? (paramSlot[slot][13] & 3) : 0;
    SndOutput(uint16_t(0xE0 + offsetSlot[slot]), wave);
}

void SndSAmVibRhythm() {
    const int v = (amDepth ? 0x80 : 0) | (vibDepth ? 0x40 : 0) | (percussion ? 0x20 : 0) | percBits;
    SndOutput(0xBD, uint16_t(v));
}

void SndSNoteSel() {
    SndOutput(0x08, noteSel ? 0x40 : 0);
}

// ---- Slot parameters ------------------------------------------------------------------

void SndSetAllPrm(uint16_t slot) {
    if (slot >= kSlots) return;
    SndSAmVibRhythm();
    SndSNoteSel();
    SndSKslLevel(slot);
    SndSFeedFm(slot);
    SndSAttDecay(slot);
    SndSSusRelease(slot);
    SndSAVEK(slot);
    SndWaveSelect(slot);
}

void SndSetPrm(uint16_t slot, uint16_t prm) {
    if (slot >= kSlots) return;
    switch (prm) {
        case 0:
        case 8:
            SndSKslLevel(slot);
            break;
        case 1:
        case 5:
        case 9:
        case 10:
        case 11:
            SndSAVEK(slot);
            break;
        case 2:
        case 12:
            SndSFeedFm(slot);
            break;
        case 3:
        case 6:
            SndSAttDecay(slot);
            break;
        case 4:
        case 7:
            SndSSusRelease(slot);
            break;
        case 13:
            SndWaveSelect(slot);
            break;
        case 14:
        case 15:
        case 17:
            SndSAmVibRhythm();
            break;
        case 16:
            SndSNoteSel();
            break;
        default:
            break;
    }
}

void SetSlotParam(uint16_t slot, const int16_t* param, uint16_t waveSel) {
    if (slot >= kSlots) return;
    for (int i = 0; i < 13; i++) paramSlot[slot][i] = uint8_t(param[i]);
    paramSlot[slot][13] = uint8_t(waveSel & 3);
    SndSetAllPrm(slot);
}

void SetCharSlotParam(uint16_t slot, const uint8_t* cParam, uint16_t waveSel) {
    int16_t wide[13];
    for (int i = 0; i < 13; i++) wide[i] = cParam[i];
    SetSlotParam(slot, wide, waveSel);
}

// Parameters 14-17 have no storage in a slot record: they only resend the global
// register they stand for (0xBD or 0x08).
void SetASlotParam(uint16_t slot, uint16_t param, uint16_t val) {
    if (slot >= kSlots) return;
    if (param <= 13) paramSlot[slot][param] = uint8_t(val);
    SndSetPrm(slot, param);
}

// Every slot gets the default piano operator; in percussive mode the six rhythm slots
// then get their drum operators.
void InitSlotParams() {
    for (uint16_t slot = 0; slot < kSlots; slot++) {
        SetCharSlotParam(slot, carrierSlot[slot] ? pianoParamsOp1 : pianoParamsOp0, 0);
    }
    if (percussion) {
        SetCharSlotParam(12, bdOpr0, 0);
        SetCharSlotParam(15, bdOpr1, 0);
        SetCharSlotParam(16, sdOpr, 0);
        SetCharSlotParam(14, tomOpr, 0);
        SetCharSlotParam(17, cymbOpr, 0);
        SetCharSlotParam(13, hhOpr, 0);
    }
}

// ---- Card test and reset ------------------------------------------------------------------

// Starts timer 1 at its shortest period and expects its flag (and the interrupt flag)
// after a while, and no flag before.
uint16_t BoardInstalled() {
    SndOutput(4, 0x60);  // mask both timers
    SndOutput(4, 0x80);  // clear the flags
    const uint8_t t1 = inportb(genAddr);
    SndOutput(2, 0xFF);  // timer 1: one tick
    SndOutput(4, 0x21);  // start timer 1, mask timer 2
    inportb_repeat(genAddr, 200);
    const uint8_t t2 = inportb(genAddr);
    SndOutput(4, 0x60);
    SndOutput(4, 0x80);
    return ((t1 & 0xE0) == 0 && (t2 & 0xE0) == 0xC0) ? 1 : 0;
}

uint16_t SoundColdInit(uint16_t port) {
    genAddr = port;
    const uint16_t found = BoardInstalled();
    SoundWarmInit();
    return found;
}

// QUIRK: bxRegister is not cleared with the registers; each channel's copy is rewritten
// at its next frequency change, and a note-off before that resends the old value.
void SoundWarmInit() {
    for (uint16_t reg = 0x01; reg <= 0xF5; reg++) SndOutput(reg, 0);
    // QUIRK: 6 sets timer 2's start bit, so timer 2 runs unmasked after a reset until
    // the next card test stops it; the driver never looks at its flag.
    SndOutput(4, 6);
    for (int ch = 0; ch < 9; ch++) {
        vPitchBend[ch] = 0x2000;
        voiceKeyOn[ch] = 0;
        voiceNote[ch] = 0;
    }
    for (int v = 0; v < 11; v++) lVoiceVolume[v] = 127;
    SetMode(0);
    SetGParam(0, 0, 0);
    SetPitchRange(1);
    SetWaveSel(1);
}

// ---- Global settings ------------------------------------------------------------------------

// Percussive mode first tunes the tom-tom (channel 8) and, a fifth above, channel 7, with
// whatever key-on bits those channels hold. Every mode change reloads the default
// operators into all slots, so earlier timbres are lost.
void SetMode(uint16_t mode) {
    if (mode) {
        voiceNote[8] = 24;
        vPitchBend[8] = 0x2000;
        UpdateFNums(8);
        voiceNote[7] = 31;
        vPitchBend[7] = 0x2000;
        UpdateFNums(7);
    }
    percussion = uint8_t(mode);
    // The voice count follows the stored mode byte, so that a mode whose low byte is 0
    // (0x100, say) is melodic in layout and count alike and no voice beyond the melodic
    // layout tables can be addressed.
    modeVoices = percussion ? 11 : 9;
    percBits = 0;
    InitSlotParams();
    SndSAmVibRhythm();
}

// QUIRK: the stored wave selects are not resent; every operator plays wave 0 until its
// parameters are sent again.
void SetWaveSel(uint16_t state) {
    modeWaveSel = state ? 0x20 : 0;
    for (uint16_t slot = 0; slot < kSlots; slot++) SndOutput(uint16_t(0xE0 + offsetSlot[slot]), 0);
    SndOutput(0x01, uint16_t(modeWaveSel));
}

// Sounding notes keep their frequency until their channel's next frequency change.
void SetPitchRange(uint16_t pR) {
    if (pR > 12) pR = 12;
    if (pR == 0) pR = 1;
    pitchRange = int16_t(pR);
}

void SetGParam(uint16_t amD, uint16_t vibD, uint16_t nSel) {
    amDepth = uint8_t(amD);
    vibDepth = uint8_t(vibD);
    noteSel = uint8_t(nSel);
    SndSAmVibRhythm();
    SndSNoteSel();
}

// ---- Voices -----------------------------------------------------------------------------------

// Sending all of a slot's parameters applies the voice's current volume to the new
// output levels at once. A one-slot drum takes values 0-12 and wave select 26 only.
void SetVoiceTimbre(uint16_t voice, const int16_t* paramArray) {
    if (voice >= modeVoices) return;
    const uint16_t wave0 = uint16_t(paramArray[26]);
    const uint16_t wave1 = uint16_t(paramArray[27]);
    const uint8_t* slots = voice_slots(voice);
    SetSlotParam(slots[0], paramArray, wave0);
    if (slots[1] != 255) SetSlotParam(slots[1], paramArray + 13, wave1);
}

void SetVoiceVolume(uint16_t voice, uint16_t volume) {
    if (voice >= modeVoices) return;
    if (volume > 127) volume = 127;
    lVoiceVolume[voice] = uint8_t(volume);
    const uint8_t* slots = voice_slots(voice);
    SndSKslLevel(slots[0]);
    if (slots[1] != 255) SndSKslLevel(slots[1]);
}

// The melodic voices and, in percussive mode, the bass drum take a bend; the other drums
// sound at the fixed pitches of channels 7 and 8.
void SetVoicePitch(uint16_t voice, uint16_t pitchBend) {
    if (!((!percussion && voice < 9) || voice <= 6)) return;
    if (pitchBend > 0x3FFF) pitchBend = 0x3FFF;
    vPitchBend[voice] = pitchBend;
    UpdateFNums(voice);
}

// Pitches are 12 above driver notes: 60 plays driver note 48 (about 261.7 Hz). A melodic
// note is keyed without a key-off first, so a note on a sounding voice only changes its
// pitch. Drums key through their bits in register 0xBD; a tom-tom pitch retunes channel
// 8 and channel 7 a fifth above it, and is written only when it changes.
void NoteOn(uint16_t voice, int16_t pitch) {
    pitch = int16_t(pitch - 12);
    if (pitch < 0) pitch = 0;
    if (is_melodic_voice(voice)) {
        voiceNote[voice] = uint8_t(pitch);
        voiceKeyOn[voice] = 0x20;
        UpdateFNums(voice);
        return;
    }
    if (!percussion || voice > 10) return;
    if (voice == 6) {
        voiceNote[6] = uint8_t(pitch);
        UpdateFNums(6);
    } else if (voice == 8 && voiceNote[8] != pitch) {
        voiceNote[8] = uint8_t(pitch);
        voiceNote[7] = uint8_t(pitch + 7);
        UpdateFNums(8);
        UpdateFNums(7);
    }
    percBits = uint8_t(percBits | percMasks[voice - 6]);
    SndSAmVibRhythm();
}

// A melodic key-off clears the key-on bit of the last value sent; the frequency is not
// recomputed.
void NoteOff(uint16_t voice) {
    if (is_melodic_voice(voice)) {
        voiceKeyOn[voice] = 0;
        bxRegister[voice] = uint8_t(bxRegister[voice] & 0xDF);
        SndOutput(uint16_t(0xB0 + voice), bxRegister[voice]);
        return;
    }
    if (!percussion || voice > 10) return;
    percBits = uint8_t(percBits & ~percMasks[voice - 6]);
    SndSAmVibRhythm();
}
