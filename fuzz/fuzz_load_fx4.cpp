// The program's sprite bank loader on the emulated machine, then every sprite drawn as
// stored and mirrored at unclipped and clipped positions. The 28 header bytes that the
// loader skips give a second clip rectangle (four signed 16-bit words) to draw through,
// and the next one how the positions pair up.
//
// Each sprite goes to 8 positions rather than all 64 pairs of the 8 columns and 8 rows
// (inside, half out at either edge, at the edges, at the extremes of 16 bits): every
// column and every row is drawn once, paired by the input, so the fuzzer reaches each
// pairing while a run costs an eighth of drawing them all.
#include <cstdint>
#include <cstring>

#include "display/scr_eft.h"
#include "fuzz/support/program_run.h"
#include "gfx/veskafx4.h"
#include "platform/pc.h"

namespace {
int16_t g_clip[4] = {0, 0, 319, 199};
int g_pairing = 0;  // position i's row: (i + g_pairing) % 8

void draw_all() {
    const Fx4Bank& b = ITEM[0];
    for (int16_t i = -1; i <= b.count; i++) {  // one outside the bank at either end
        const int w = i >= 0 && i < b.count ? b.entry[i].width : 8;
        const int h = i >= 0 && i < b.count ? b.entry[i].height : 8;
        const int16_t xs[] = {
            0, 10, int16_t(-w / 2), int16_t(319 - w / 2), int16_t(320 - w), 319, -32768, 32767};
        const int16_t ys[] = {
            0, 10, int16_t(-h / 2), int16_t(199 - h / 2), int16_t(200 - h), 199, -32768, 32767};
        for (int k = 0; k < 8; k++) {
            const int16_t x = xs[k], y = ys[(k + g_pairing) % 8];
            Put_FX(x, y, 0, i, -1);
            Put_FX(x, y, 0, i, 1);
        }
    }
}

int load_and_draw() {
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1) return 1;
    Load_FX4("FUZZ.FX4", 0);
    Set_Clip(0, 0, 319, 199);
    draw_all();
    Set_Clip(g_clip[0], g_clip[1], g_clip[2], g_clip[3]);
    draw_all();
    Free_FX4(0);
    draw_all();  // released sprites draw nothing
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::put_file("FUZZ.FX4", data, size);
    if (size >= sizeof g_clip) std::memcpy(g_clip, data, sizeof g_clip);
    g_pairing = size > sizeof g_clip ? data[sizeof g_clip] & 7 : 0;
    fuzzsupport::run(fuzzsupport::machine_config(), &load_and_draw);
    return 0;
}
