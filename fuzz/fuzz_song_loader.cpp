// The program's song and bank loaders and the sequencer, on the emulated PC: the input is
// split into a song file and a bank file (the first two bytes give the song's length),
// loaded as Play_Music loads them, and played through twice (at most 500 steps) on a
// silent card (its registers, timers and status kept, no sound computed). Nothing may be
// read or written outside song memory, the timbre records or the files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/program_run.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"

namespace {
int load_and_play() {
    if (!SoundColdInit(0x388)) std::abort();
    load_ims("S.IMS", "B.BNK");
    play_ims();
    fuzzsupport::play_two_passes(
        &TimeOut, [] { return cur_byte; }, fuzzsupport::kSongSteps);
    end_ims();
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t song = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    fuzzsupport::put_file("S.IMS", data + 2, song);
    fuzzsupport::put_file("B.BNK", data + 2 + song, size - 2 - song);
    fuzzsupport::run(fuzzsupport::machine_config(), &load_and_play);
    return 0;
}
