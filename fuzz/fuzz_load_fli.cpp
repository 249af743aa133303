// The animation archive on the emulated machine: its index loaded, one animation opened,
// its frames decoded one after another (read_fli + next_fli), then played step by step
// through display_fli past its end, so that it loops. Input: the animation number (low
// 3 bits of the first byte), the 32-byte index file, then the archive.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "anim/backfli.h"
#include "anim/open_dac.h"
#include "display/scr_eft.h"
#include "fuzz/support/program_run.h"
#include "platform/pc.h"

namespace {
int16_t g_animation = 0;

int play() {
    Open_Dac();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    init_fli();
    read_fli("VESKADAC.DAT", g_animation);
    const int frames = std::min<int>(_fli_head.frames, 20) + 2;
    for (int i = 0; i < frames; i++) next_fli();
    close_fli();
    init_fli();
    for (int i = 0; i < 12; i++) {  // a short animation loops
        display_fli("VESKADAC.DAT", g_animation);
        fli_to_screen();
        delay_ms(56);  // a DOS clock step
    }
    end_fli();
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_animation = int16_t(data[0] & 7);
    const size_t index = std::min<size_t>(32, size - 1);
    fuzzsupport::put_file("VESKADAC.IND", data + 1, index);
    fuzzsupport::put_file("VESKADAC.DAT", data + 1 + index, size - 1 - index);
    // Most runs take under a second of virtual time (the corpus: 0.8 s, a few 1.03 s); one
    // that reaches the watchdog (frames decoded over the read buffer's old contents,
    // thousands of tiny chunks) is cut at 1.5 s, where it would only repeat itself: such
    // a run costs the host as much as a hundred ordinary ones.
    platform::MachineConfig config = fuzzsupport::machine_config();
    config.watchdog = platform::osc_from_seconds(1.5);
    fuzzsupport::run(std::move(config), &play, true);
    return 0;
}
