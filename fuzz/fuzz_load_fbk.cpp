// The program's picture loaders on the emulated machine: Load_FBK into a frame buffer,
// or Load_Scroll_FBK with the input as both halves of a scrolling picture. Bit 0 of the
// first header byte (the loaders skip the header) chooses: a run decodes one or two
// pictures rather than three, each byte of them read through DOS.
#include <cstdint>

#include "display/scr_eft.h"
#include "fuzz/support/program_run.h"
#include "gfx/loadsfbk.h"
#include "platform/pc.h"

namespace {
bool g_scroll = false;

int load_pictures() {
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    mcga3 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga2 || !mcga3) return 1;
    if (g_scroll)
        Load_Scroll_FBK("FUZZ.FBK", "FUZZ.FBK");
    else
        Load_FBK("FUZZ.FBK", mcga2);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::put_file("FUZZ.FBK", data, size);
    g_scroll = size > 0 && (data[0] & 1);
    fuzzsupport::run(fuzzsupport::machine_config(), &load_pictures);
    return 0;
}
