// Songs: the IMS song and BNK bank loaders, the event sequencer and music control.
//
// Play_Music(song, bank) tests the FM card, takes the clock interrupt over
// (timing/timer.h), loads the song's event stream into song memory and its instruments'
// timbres from the bank, and starts the song; from then on the tick handler calls TimeOut
// whenever the count-down runs out, and TimeOut performs one step of the stream through
// the FM driver and returns the ticks to the next one. End_Music stops the song and
// gives the clock interrupt back. An exit hook gives it back on every other way out.
//
//     Play_Music("S-END2.FX4", "SIGNAL.BNK");   // returns at once; the song loops
//     ...
//     End_Music();
//
// IMS song file (little-endian):
//
//   offset        size      content
//   0             42        not used by the player
//   42            4         byte_size: length of the event stream
//   46            12        not used
//   58            1         d_mode: 0 nine melodic voices, 1 percussive (eleven voices)
//   59            1         not used
//   60            2         basic_tempo, signed
//   62            9         not used
//   71            byte_size event stream (stream index 0 = file offset 71)
//   71+byte_size  1         skipped
//   72+byte_size  2         ins_num
//   74+byte_size  9 each    instrument names, NUL-terminated, at most 8 characters
//
// BNK instrument bank (little-endian):
//
//   offset  size     content
//   0       8        not used by the player
//   8       2        number of name records searched
//   10      2        not used
//   12      4        file offset of the name list (12-byte records, sorted by name)
//   16      4        file offset of the parameter data (30-byte records)
//   name record:      +0 index of the parameter record (2), +2 unused (1), +3 name (9)
//   parameter record: +0 unused (2), +2 the 28 parameter bytes of a timbre record
//
// Event stream: steps of [status] operands delay. A byte of 0x80 or above is a status
// (kept for running status), its low nibble the voice:
//
//   8n note vol   note off, volume if changed, note on (even at volume 0)
//   9n note vol   note off; if vol > 0: volume if changed, note on
//   An vol        volume
//   Cn ins        timbre record ins
//   En lo hi      pitch bend ((hi << 8 | lo) >> 1), 0x2000 none
//   Fn x x mul frac x   tempo: Ctemp = basic_tempo * mul + basic_tempo * frac / 128
//   Bn, Dn        nothing
//
// then a delay byte in ticks; 0xF8 bytes before it are skipped, and a 0xFC right after
// any delay byte sends the position back to index 0 (the loop marker).
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The module's state as at program start; each start of the program resets it.
struct SoundLibState {
    // ---- Song state (filled by the loaders) ----
    uint8_t* ims_data[6]{};  // song memory: pages of 32,768 bytes
    uint32_t byte_size = 0;  // event bytes
    uint16_t page_num = 0;   // full pages
    uint16_t page_etc = 0;   // bytes in the last, partial page (0: none)
    int16_t d_mode = 0;      // 0 melodic, 1 percussive
    int16_t ch_num = 0;      // voices the sequencer drives: 9 or 11
    int16_t basic_tempo = 0;
    uint16_t ins_num = 0;         // instruments the song names
    char* ins_name = nullptr;     // ins_num names of 9 bytes, lower case
    int16_t* ins_data = nullptr;  // ins_num timbre records of 28 values

    // ---- Sequencer and control state ----
    uint32_t cur_byte = 0;    // stream index of the next byte
    int16_t last_status = 0;  // the last status byte read
    int16_t cur_vol[11]{};    // per-voice volume before Volc
    uint8_t Volc = 100;       // master volume in percent
    uint16_t Speed = 100;     // tempo in percent, applied by tempo events
    int32_t Ctemp = 0;        // tempo of the last tempo event, before Speed
    uint8_t FmCard = 0;       // 1 while a song plays

    // ---- Bookkeeping of this implementation ----
    bool clock_taken = false;  // from Clk_install in Play_Music to Clk_uninstall
    bool exit_hook_registered = false;
    uint32_t zero_steps = 0;  // steps in a row that returned no delay (see TimeOut)

    bool operator==(const SoundLibState&) const = default;
};
extern ProgramState<SoundLibState> soundlib_state;

inline constexpr auto& ims_data = soundlib_state.ims_data;
inline constexpr auto& byte_size = soundlib_state.byte_size;
inline constexpr auto& page_num = soundlib_state.page_num;
inline constexpr auto& page_etc = soundlib_state.page_etc;
inline constexpr auto& d_mode = soundlib_state.d_mode;
inline constexpr auto& ch_num = soundlib_state.ch_num;
inline constexpr auto& basic_tempo = soundlib_state.basic_tempo;
inline constexpr auto& ins_num = soundlib_state.ins_num;
inline constexpr auto& ins_name = soundlib_state.ins_name;
inline constexpr auto& ins_data = soundlib_state.ins_data;
inline constexpr auto& cur_byte = soundlib_state.cur_byte;
inline constexpr auto& last_status = soundlib_state.last_status;
inline constexpr auto& cur_vol = soundlib_state.cur_vol;
inline constexpr auto& Volc = soundlib_state.Volc;
inline constexpr auto& Speed = soundlib_state.Speed;
inline constexpr auto& Ctemp = soundlib_state.Ctemp;
inline constexpr auto& FmCard = soundlib_state.FmCard;

// ---- Loaders ----------------------------------------------------------------------------
// Loads the song into song memory, then its instruments from the bank (nullptr:
// "standard.bnk"). Ends the program with a message when a file or memory is missing.
void load_ims(const char* song, const char* bank);
void load_bnk(const char* bank);
// The event byte at a stream index (0 outside song memory).
uint8_t readmem(uint32_t index);

// ---- Sequencer (clock interrupt) ------------------------------------------------------
uint16_t TimeOut();
void note1_rt(uint16_t voice);
void note2_rt(uint16_t voice);
void vol_rt(uint16_t voice);
void ins_rt(uint16_t voice);
void pit_rt(uint16_t voice);
void tem_rt();

// ---- Music control (foreground) ---------------------------------------------------------
void play_ims();
void end_ims();
void Play_Music(const char* song, const char* bank);
// Stops the music and gives the clock interrupt back.
void End_Music();
void control_volume(uint16_t percent);
void control_tempo(uint16_t percent);
