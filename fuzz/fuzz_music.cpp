// The song and instrument bank loaders on the emulated machine, then a few thousand
// sequencer steps through the FM driver, and for some inputs the song played through the
// chip from the clock interrupt for a moment and left to the exit hook. Input: the song's
// length (two bytes, little-endian), the song file, then the bank file.
#include <algorithm>
#include <cstdint>

#include "fuzz/support/program_run.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/pc.h"

namespace {
// Loading and a few thousand steps, on a machine without the card: the driver's writes go
// to the ports all the same, and no chip renders the time they take.
int load_and_step() {
    load_ims("FUZZ.IMS", "FUZZ.BNK");
    SetMode(uint16_t(d_mode));
    cur_byte = 0;
    for (int i = 0; i < 3000; i++) TimeOut();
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
    fuzzsupport::run(fuzzsupport::machine_config(false), &load_and_step);
    // The chip renders every sample of the virtual time: one input in eight plays.
    if (size % 8 == 0) fuzzsupport::run(fuzzsupport::machine_config(true), &play);
    return 0;
}
