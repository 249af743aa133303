// The song and instrument bank loaders on the emulated machine, then the song's stream
// played through twice (at most 1,000 sequencer steps) through the FM driver, and the
// song played through the chip from the clock interrupt for a moment and left to the exit
// hook. Input: the song's length (two bytes, little-endian), the song file, then the bank
// file.
#include <algorithm>
#include <cstdint>

#include "fuzz/support/program_run.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/pc.h"

namespace {
// Loading and a few thousand steps.
int load_and_step() {
    load_ims("FUZZ.IMS", "FUZZ.BNK");
    SetMode(uint16_t(d_mode));
    cur_byte = 0;
    fuzzsupport::play_two_passes(&TimeOut, [] { return cur_byte; }, 1000);
    end_ims();
    return 0;
}
// The whole path with the card: the clock taken over, steps from the interrupt, and the
// exit hook giving the clock back (End_Music is not called).
int play() {
    Play_Music("FUZZ.IMS", "FUZZ.BNK");
    delay_ms(100);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t song = std::min(size_t(data[0] | data[1] << 8), size - 2);
    fuzzsupport::put_file("FUZZ.IMS", data + 2, song);
    fuzzsupport::put_file("FUZZ.BNK", data + 2 + song, size - 2 - song);
    fuzzsupport::run(fuzzsupport::machine_config(), &load_and_step);
    fuzzsupport::run(fuzzsupport::machine_config(), &play);
    return 0;
}
