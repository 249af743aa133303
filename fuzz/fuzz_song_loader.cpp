// The program's song and bank loaders and the sequencer, on the emulated PC: the input is
// split into a song file and a bank file (the first two bytes give the song's length),
// loaded as Play_Music loads them, and played for a few thousand steps. Nothing may be
// read or written outside song memory, the timbre records or the files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/veskaend.h"
#include "formats/temp_folder.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace {

struct Drive {
    std::string dir;
    Drive() {
        dir = formats::make_temp_folder("veska-fuzz-song");
    }
    ~Drive() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write(const char* name, const uint8_t* data, size_t size) const {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Drive drive;
    if (size < 2) return 0;
    const size_t song = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    drive.write("S.IMS", data + 2, song);
    drive.write("B.BNK", data + 2 + song, size - 2 - song);

    platform::MachineConfig config;
    config.drives['C'] = drive.dir;
    config.echo_console = false;
    const auto pc = run::boot(config);
    platform::MachineScope scope(*pc);
    try {
        if (!SoundColdInit(0x388)) std::abort();
        load_ims("S.IMS", "B.BNK");
        play_ims();
        for (int i = 0; i < 4000; i++) TimeOut();
        end_ims();
    } catch (const platform::ProgramExit&) {
        // A loader's own end ("Not enough memory" for a huge instrument count).
    }
    return 0;
}
