// The whole ending, as the game launches it, over a game folder built from one input:
// every file the ending reads but its launch record (kEndingFiles, in that order), each
// as a 3-byte little-endian length and its bytes. Where the input ends, the remaining
// files are missing. The launch record and the game's memory are valid, so the ending runs as far
// as its files let it, its music on the silent card; a run is bounded by the watchdog at 120 s of virtual time, well
// past the 69 s the demo ending lasts, and reaching it is a finding (a hang).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "fuzz/support/program_run.h"
#include "tools/launch_record.h"

namespace {

// The game's files of the folder: every file the ending reads but the launch record.
const std::vector<std::string>& ending_files() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const char* name : kEndingFiles)
            if (std::string(name) != "MURDOL.DAT") n.push_back(name);
        return n;
    }();
    return names;
}

const platform::MachineConfig& launch_config() {
    static const platform::MachineConfig config = [] {
        const std::vector<uint8_t> record =
            tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2);
        fuzzsupport::put_file("MURDOL.DAT", record.data(), record.size());
        platform::MachineConfig c = fuzzsupport::machine_config();
        c.watchdog = platform::osc_from_seconds(120);
        c.game_memory = tools::game_memory_image(kGameTitle, tools::kTitleSegment,
                                                 tools::kTitleOffset);
        // Nothing past the title's NUL is read: the image ends there rather than at 1 MiB,
        // which every run would copy.
        c.game_memory.resize(size_t(tools::kTitleSegment) * 16 + tools::kTitleOffset +
                             std::strlen(kGameTitle) + 1);
        return c;
    }();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::MachineConfig& config = launch_config();
    size_t at = 0;
    for (const std::string& name : ending_files()) {
        if (size - at < 3) {
            fuzzsupport::put_file(name.c_str(), nullptr, 0);
            at = size;
            continue;
        }
        const size_t n = std::min<size_t>(size - at - 3,
                                          data[at] | data[at + 1] << 8 | data[at + 2] << 16);
        fuzzsupport::put_file(name.c_str(), data + at + 3, n);
        at += 3 + n;
    }
    fuzzsupport::run(config, &veskaend_main);
    return 0;
}
