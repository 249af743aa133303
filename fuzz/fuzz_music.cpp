// The song and instrument bank loaders on the emulated machine, and the song played
// through the FM driver and the chip: Play_Music's whole path (the card test, the clock
// taken over, the song loaded and started), steps from the clock interrupt for a moment,
// then the stream played through twice (at most fuzzsupport::kSongSteps steps) from the
// foreground with the clock masked, and the end left to the exit hook (End_Music is not
// called). Input: the song's length (two bytes, little-endian), the song file, then the
// bank file.
#include <algorithm>
#include <cstdint>

#include "fuzz/support/program_run.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/pc.h"

namespace {
int play() {
    Play_Music("FUZZ.IMS", "FUZZ.BNK");
    delay_ms(100);
    // The foreground steps as the clock's handler does, with the clock held off (a tick
    // that falls due meanwhile comes when interrupts are back).
    const uint16_t flags = irq_save();
    fuzzsupport::play_two_passes(
        &TimeOut, [] { return cur_byte; }, fuzzsupport::kSongSteps);
    irq_restore(flags);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t song = std::min(size_t(data[0] | data[1] << 8), size - 2);
    fuzzsupport::put_file("FUZZ.IMS", data + 2, song);
    fuzzsupport::put_file("FUZZ.BNK", data + 2 + song, size - 2 - song);
    fuzzsupport::run(fuzzsupport::machine_config(), &play);
    return 0;
}
