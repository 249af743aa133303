// The song and instrument bank loaders on the emulated machine, then a few thousand
// sequencer steps through the FM driver and chip, then the song played from the clock
// interrupt for a moment and left to the exit hook. Input: the song's length (two bytes,
// little-endian), the song file, then the bank file.
#include <algorithm>
#include <cstdint>

#include "fuzz/support/program_run.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/pc.h"

namespace {
int load_and_play() {
    load_ims("FUZZ.IMS", "FUZZ.BNK");
    if (!SoundColdInit(0x388)) return 1;
    SetMode(uint16_t(d_mode));
    cur_byte = 0;
    for (int i = 0; i < 3000; i++) TimeOut();
    end_ims();
    // The whole path: the clock taken over, steps from the interrupt, and the exit hook
    // giving the clock back (End_Music is not called).
    Play_Music("FUZZ.IMS", "FUZZ.BNK");
    delay_ms(300);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t song = std::min(size_t(data[0] | data[1] << 8), size - 2);
    fuzzsupport::put_file("FUZZ.IMS", data + 2, song);
    fuzzsupport::put_file("FUZZ.BNK", data + 2 + song, size - 2 - song);
    fuzzsupport::run(fuzzsupport::machine_config(true), &load_and_play);
    return 0;
}
