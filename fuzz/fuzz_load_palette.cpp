// Load_Palette on the emulated machine: a fuzzed palette file, read as palette n for
// every n that reaches into it (and one past), then shown.
#include <cstdint>

#include "display/palette.h"
#include "fuzz/support/program_run.h"

namespace {
int16_t g_palette = 0;

int load_and_show() {
    Load_Palette("FUZZ.PAL", g_palette, R, G, B);
    setVGApalette(R, G, B);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::put_file("FUZZ.PAL", data, size);
    // Palette numbers: each whole or partial palette of the file, one past the end, and
    // numbers whose offset overflows 16 bits or is negative.
    const int16_t numbers[] = {0, int16_t(size / 768), int16_t(size / 768 + 1), 86, -1};
    for (int16_t n : numbers) {
        g_palette = n;
        fuzzsupport::run(fuzzsupport::machine_config(), &load_and_show);
    }
    return 0;
}
