// The program's entry on a drive holding a fuzzed launch record and a fuzzed memory image
// of the launching game. Input: one byte n, then n bytes of record (the file
// MURDOL.DAT; n = 255 means no file), then the memory image. The drive holds no media,
// so a record that passes its checks runs into the first missing file.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/veskaend.h"
#include "fuzz/support/program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = data[0];
    const bool no_record = n == 255;
    const size_t record = no_record ? 0 : std::min(n, size - 1);
    fuzzsupport::put_file("MURDOL.DAT", no_record ? nullptr : data + 1, record);
    platform::MachineConfig config = fuzzsupport::machine_config();
    config.game_memory.assign(data + 1 + record, data + size);
    fuzzsupport::run(std::move(config), &veskaend_main);
    return 0;
}
