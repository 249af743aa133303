#include "app/veskaend.h"

#include <cstring>

#include "display/scr_eft.h"
#include "gfx/veskafx4.h"
#include "music/soundlib.h"
#include "platform/pc.h"

const char kGameTitle[10] = "VeskaSaga";

namespace {
constexpr int kRecordBytes = 45;

uint16_t word_at(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
}  // namespace

int veskaend_main() {
    // 1-2. The launch record, opened for reading and writing although only read.
    auto* record = static_cast<uint8_t*>(farmalloc(kRecordBytes));
    if (!record) return 0;
    DosFile* f = dos_fopen("MURDOL.DAT", "r+b");
    if (!f) {
        farfree(record);
        return 0;
    }
    const size_t got = dos_fread(record, 1, kRecordBytes, f);
    dos_fclose(f);
    if (got != kRecordBytes) {
        farfree(record);
        return 0;
    }

    // 3. The game's drive becomes current before either check.
    setdisk(word_at(record + 41));

    // 4. The title in the game's memory must match exactly, NUL included.
    const uint32_t linear = uint32_t(word_at(record + 25)) * 16 + word_at(record + 23);
    const char* title = game_memory_string(linear);
    const int16_t state = int16_t(word_at(record));
    farfree(record);
    if (!title || std::strcmp(title, kGameTitle) != 0) return 0;

    // 5. The ending must be due.
    if (state != 4) return 0;

    init();
    End();
    deinit();
    Free_FX4(0);
    End_Music();
    return 0;
}
