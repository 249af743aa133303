#include "music/soundlib.h"

#include <algorithm>
#include <cstring>

#include "music/fmdrv.h"
#include "music/song_format.h"
#include "platform/pc.h"
#include "timing/timer.h"

PROGRAM_STATE(SoundLibState, soundlib_state);

namespace {
constexpr uint32_t kPageBytes = 32768;
constexpr uint32_t kMaxPages = 6;
constexpr uint32_t kNameBytes = music::kBankNameBytes;
constexpr uint32_t kTimbreValues = 28;
constexpr uint16_t kFmPort = 0x388;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The loaders' failures end the program. The screen goes back to text mode first, so that
// the message is printed where it can be read (in the 320 x 200 mode it would be drawn
// into the picture and lost).
void text_mode_for_message() {
    if (get_video_mode() != 0x03) set_video_mode(0x03);
}

[[noreturn]] void not_found(const char* name) {
    text_mode_for_message();
    dos_printf("\n%s file not found", name);
    dos_exit(0);
}

[[noreturn]] void out_of_memory() {
    text_mode_for_message();
    dos_printf("\nNot enough memory");
    dos_exit(0);
}

// A volume as the driver gets it: volume x Volc / 100. The product is formed in 32 bits
// (a byte times a byte cannot overflow it); a 16-bit signed product would wrap only when
// both the volume and Volc are above 128.
uint16_t scaled_volume(int32_t volume) {
    return uint16_t(volume * Volc / 100);
}

// The voice's volume from a note event: stored and sent when it changed. cur_vol holds
// voices 0-10; events for voices 11-15 (which the driver ignores) store nothing.
void note_volume(uint16_t voice, uint8_t volume) {
    if (voice >= 11 || cur_vol[voice] == volume) return;
    cur_vol[voice] = volume;
    SetVoiceVolume(voice, scaled_volume(volume));
}

// Releases whatever song memory is held and forgets it.
void release_song() {
    farfree(ins_data);
    ins_data = nullptr;
    farfree(ins_name);
    ins_name = nullptr;
    for (uint8_t*& page : ims_data) {
        farfree(page);
        page = nullptr;
    }
}

// Runs on every end of the program once a song was started: gives the clock interrupt
// back (PIT at period 65536, vector 8 to its owner), silences the voices and restores
// text mode when the program ends from inside a scene or a loader. A normal end has
// done all of this already and the hook finds nothing to do.
void music_exit_hook() {
    if (soundlib_state.clock_taken) {
        disable();
        Clk_uninstall();
        soundlib_state.clock_taken = false;
        for (uint16_t v = 0; v < uint16_t(ch_num); v++) NoteOff(v);
        release_song();
        FmCard = 0;
        enable();
    }
    text_mode_for_message();
}
}  // namespace

// ---- Loaders --------------------------------------------------------------------------

uint8_t readmem(uint32_t index) {
    const uint32_t page = index / kPageBytes, offset = index % kPageBytes;
    if (page >= kMaxPages || !ims_data[page]) return 0;
    const uint32_t size = page < page_num ? kPageBytes : page == page_num ? page_etc : 0;
    return offset < size ? ims_data[page][offset] : 0;
}

void load_ims(const char* song, const char* bank) {
    DosFile* f = dos_fopen(song, "rb");
    if (!f) not_found(song);
    uint8_t header[71] = {};
    dos_fread(header, 1, sizeof header, f);
    // Any nonzero mode byte is the percussive mode, as the driver's SetMode reads it; so
    // ch_num is 9 or 11 and never runs past the 11 voices of cur_vol.
    d_mode = header[58] ? 1 : 0;
    ch_num = int16_t(2 * d_mode + 9);
    const uint32_t stream_bytes = le32(header + 42);
    basic_tempo = int16_t(le16(header + 60));

    // Song memory holds at most 6 pages, and a stream cannot be longer than the file: the
    // stream is cut to both, so nothing is kept that the file did not deliver.
    dos_fseek(f, 0, 2);
    const long file_bytes = dos_ftell(f);
    const uint32_t in_file = file_bytes > 71 ? uint32_t(file_bytes - 71) : 0;
    byte_size = std::min({stream_bytes, in_file, kMaxPages * kPageBytes});
    dos_fseek(f, 71, 0);
    page_num = uint16_t(byte_size / kPageBytes);
    for (uint32_t p = 0; p < page_num; p++) {
        ims_data[p] = static_cast<uint8_t*>(farmalloc(kPageBytes));
        if (!ims_data[p]) out_of_memory();
        dos_fread(ims_data[p], 1, kPageBytes, f);
    }
    page_etc = uint16_t(byte_size % kPageBytes);
    if (page_etc != 0) {
        ims_data[page_num] = static_cast<uint8_t*>(farmalloc(page_etc));
        if (!ims_data[page_num]) out_of_memory();
        dos_fread(ims_data[page_num], 1, page_etc, f);
    }

    // The instrument names follow the whole stream as the header gives it.
    dos_fseek(f, long(72 + int64_t(stream_bytes)), 0);
    uint8_t count[2] = {};
    dos_fread(count, 1, 2, f);
    ins_num = le16(count);
    // farcalloc: a short file leaves names empty, and a name the bank lacks leaves its
    // timbre record all zero, whose attack rate 0 never sounds: the part stays silent.
    ins_name = static_cast<char*>(farcalloc(ins_num, kNameBytes));
    if (!ins_name) out_of_memory();
    ins_data = static_cast<int16_t*>(farcalloc(ins_num, kTimbreValues * 2));
    if (!ins_data) out_of_memory();
    dos_fread(ins_name, kNameBytes, ins_num, f);
    for (uint32_t i = 0; i < ins_num; i++) {
        char* name = ins_name + i * kNameBytes;
        for (uint32_t k = 0; k < kNameBytes && name[k] != 0; k++) {
            if (name[k] >= 'A' && name[k] <= 'Z') name[k] = char(name[k] - 'A' + 'a');
        }
    }
    dos_fclose(f);
    load_bnk(bank);
}

void load_bnk(const char* bank) {
    const char* name = bank ? bank : "standard.bnk";
    DosFile* f = dos_fopen(name, "rb");
    if (!f) not_found(name);
    uint8_t header[12] = {};
    dos_fseek(f, 8, 0);
    dos_fread(header, 1, sizeof header, f);
    const uint16_t count = le16(header);
    const int64_t name_list = le32(header + 4);
    const int64_t param_data = le32(header + 8);

    for (uint32_t i = 0; i < ins_num; i++) {
        const auto* song_name = reinterpret_cast<const uint8_t*>(ins_name + i * kNameBytes);
        const int32_t mid = music::search_bank(song_name, count, [&](int32_t k, uint8_t* field) {
            dos_fseek(f, long(name_list + 12 * int64_t(k) + 3), 0);
            dos_fread(field, 1, kNameBytes, f);  // a field past the end reads as ""
        });
        if (mid < 0) continue;
        uint8_t index[2] = {};
        dos_fseek(f, long(name_list + 12 * int64_t(mid)), 0);
        dos_fread(index, 1, 2, f);
        dos_fseek(f, long(param_data + 30 * int64_t(le16(index)) + 2), 0);
        int16_t* timbre = ins_data + i * kTimbreValues;
        // A byte read past the end of the bank arrives as DOS_EOF (-1) and is kept.
        for (uint32_t k = 0; k < kTimbreValues; k++) timbre[k] = int16_t(dos_fgetc(f));
    }
    dos_fclose(f);
}

// ---- Sequencer --------------------------------------------------------------------------

uint16_t TimeOut() {
    // A stream without a loop marker starts over when it runs out, as if one closed it.
    if (cur_byte >= byte_size) {
        cur_byte = 0;
        if (byte_size == 0) return 255;  // nothing to play: check back now and then
    }
    uint16_t status = readmem(cur_byte);
    if (status >= 0x80) {
        cur_byte++;
        last_status = int16_t(status);
    } else {
        status = uint16_t(last_status);
    }
    const uint16_t voice = status & 0x0F;
    switch (status & 0xF0) {
        case 0xC0:
            ins_rt(voice);
            break;
        case 0x80:
            note1_rt(voice);
            break;
        case 0x90:
            note2_rt(voice);
            break;
        case 0xA0:
            vol_rt(voice);
            break;
        case 0xE0:
            pit_rt(voice);
            break;
        case 0xF0:
            tem_rt();
            break;
        default:
            break;  // 0xB0, 0xD0, or no status yet: nothing, nothing consumed
    }
    uint16_t d = 0;
    uint32_t skipped = 0;
    do {
        d = readmem(cur_byte);
        cur_byte++;
        if (readmem(cur_byte) == 0xFC) cur_byte = 0;
        // A loop of nothing but 0xF8 bytes and a loop marker has no delay to find.
    } while (d == 0xF8 && ++skipped <= byte_size);
    if (d == 0xF8) d = 0;
    // A song whose whole loop holds no delay would keep the clock interrupt busy forever.
    // Every step consumes at least its delay byte, so more steps in a row without a delay
    // than the stream has bytes means a full pass without one: wait a tick there.
    if (d != 0) {
        soundlib_state.zero_steps = 0;
    } else if (++soundlib_state.zero_steps > byte_size) {
        soundlib_state.zero_steps = 0;
        d = 1;
    }
    return d;
}

void note1_rt(uint16_t voice) {
    const uint32_t c = cur_byte;
    const uint8_t note = readmem(c), volume = readmem(c + 1);
    NoteOff(voice);
    note_volume(voice, volume);
    NoteOn(voice, note);
    cur_byte = c + music::event_operand_bytes(0x80);
}

void note2_rt(uint16_t voice) {
    const uint32_t c = cur_byte;
    const uint8_t note = readmem(c), volume = readmem(c + 1);
    NoteOff(voice);
    if (volume != 0) {
        note_volume(voice, volume);
        NoteOn(voice, note);
    }
    cur_byte = c + music::event_operand_bytes(0x90);
}

void vol_rt(uint16_t voice) {
    const uint32_t c = cur_byte;
    const uint8_t volume = readmem(c);
    if (voice < 11) {
        cur_vol[voice] = volume;
        SetVoiceVolume(voice, scaled_volume(cur_vol[voice]));
    } else {
        SetVoiceVolume(voice, scaled_volume(volume));  // ignored by the driver
    }
    cur_byte = c + music::event_operand_bytes(0xA0);
}

void ins_rt(uint16_t voice) {
    const uint32_t c = cur_byte;
    const uint8_t index = readmem(c);
    // An index beyond the song's instruments has no record: the voice keeps its timbre.
    if (index < ins_num) SetVoiceTimbre(voice, ins_data + index * kTimbreValues);
    cur_byte = c + music::event_operand_bytes(0xC0);
}

void pit_rt(uint16_t voice) {
    const uint32_t c = cur_byte;
    const uint16_t value = uint16_t(readmem(c + 1) << 8 | readmem(c));
    SetVoicePitch(voice, uint16_t(value >> 1));
    cur_byte = c + music::event_operand_bytes(0xE0);
}

void tem_rt() {
    const uint32_t c = cur_byte;
    const uint8_t multiplier = readmem(c + 2), fraction = readmem(c + 3);
    Ctemp = music::event_tempo(basic_tempo, multiplier, fraction);
    const uint32_t product = uint32_t(Ctemp) * Speed;
    if (product != 0) {
        const int32_t divisor = music::tempo_divisor(product / 100);
        if (divisor >= 0) SetClkRate(uint16_t(divisor));
    }
    cur_byte = c + music::event_operand_bytes(0xF0);
}

// ---- Music control ------------------------------------------------------------------------
//
// The foreground and the clock interrupt share the FM chip, the driver's settings, the
// song position and song memory. The foreground keeps them apart by masking interrupts
// for the whole of each control routine that touches them (Play_Music, End_Music,
// control_volume, control_tempo): no tick, and so no TimeOut, can come between the two
// port writes of a chip register, into the driver's updates, into the card test, or
// between loading or releasing song memory and the moment the handler is armed or gone.
// A tick that falls due meanwhile is latched and delivered when interrupts come back.

void play_ims() {
    SetMode(uint16_t(d_mode));
    for (uint16_t v = 0; v < uint16_t(ch_num); v++) {
        cur_vol[v] = 0;
        NoteOff(v);
        SetVoiceVolume(v, 0);
    }
    cur_byte = 0;
    soundlib_state.zero_steps = 0;
    StartTimeOut(10);
}

void end_ims() {
    release_song();
    for (uint16_t v = 0; v < uint16_t(ch_num); v++) NoteOff(v);
    SetClkRate(0);
}

void Play_Music(const char* song, const char* bank) {
    if (!soundlib_state.exit_hook_registered) {
        dos_atexit(&music_exit_hook);
        soundlib_state.exit_hook_registered = true;
    }
    const uint16_t flags = irq_save();
    if (!SoundColdInit(kFmPort)) {
        irq_restore(flags);
        return;
    }
    if (FmCard == 1) End_Music();
    set_sequencer_step(&TimeOut);
    Clk_install();
    soundlib_state.clock_taken = true;
    load_ims(song, bank);
    play_ims();
    control_volume(100);
    FmCard = 1;
    irq_restore(flags);
}

void End_Music() {
    const uint16_t flags = irq_save();
    // QUIRK: the card test and reset come first, while the song's notes still sound; the
    // reset's sweep of the registers lets them through at full level for a moment (a
    // short click at the very end of the ending). With the card gone a playing song
    // keeps the clock interrupt; the exit hook gives it back when the program ends.
    if (!SoundColdInit(kFmPort) || FmCard != 1) {
        irq_restore(flags);
        return;
    }
    control_volume(0);
    end_ims();
    Clk_uninstall();
    soundlib_state.clock_taken = false;
    FmCard = 0;
    irq_restore(flags);
}

void control_volume(uint16_t percent) {
    const uint16_t flags = irq_save();
    Volc = uint8_t(percent);
    for (uint16_t v = 0; v < uint16_t(ch_num); v++) {
        cur_vol[v] = int16_t(scaled_volume(cur_vol[v]));
        SetVoiceVolume(v, uint16_t(cur_vol[v]));
    }
    irq_restore(flags);
}

void control_tempo(uint16_t percent) {
    const uint16_t flags = irq_save();
    const uint32_t product = uint32_t(percent) * uint32_t(Ctemp);
    if (product != 0) {
        const int32_t divisor = music::tempo_divisor(product / 100);
        if (divisor >= 0) SetClkRate(uint16_t(divisor));
    }
    irq_restore(flags);
}
