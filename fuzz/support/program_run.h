// Running the program's loaders on a fresh emulated PC per input, with a silent FM card.
//
// One temporary folder serves as drive C: for the whole fuzzing run (in memory, under
// /dev/shm, where there is one); each input replaces its files there. Every run boots a
// new Machine with a watchdog, resets the program's state and goes through
// platform::run_program, so dos_exit is an ordinary outcome. A run that hits the
// watchdog, or that leaves the machine other than a finished program must (clock and
// keyboard vectors, PIT period, text mode when the screen was switched), aborts: that is
// a finding.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/veskaend.h"
#include "formats/temp_folder.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace fuzzsupport {

struct Drive {
    std::string dir;
    bool in_memory = false;
    Drive() {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) {
            std::string pattern = "/dev/shm/veska-fuzz-XXXXXX";
            if (mkdtemp(pattern.data())) dir = pattern;
            in_memory = !dir.empty();
        }
        if (dir.empty()) dir = formats::make_temp_folder("veska-fuzz");
        if (dir.empty()) std::abort();
    }
    ~Drive() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline const Drive& drive() {
    static const Drive drive;
    return drive;
}
inline const std::string& drive_dir() {
    return drive().dir;
}

// Writes (or, with a null `data`, removes) a file of the drive. In memory the file is
// overwritten in place and cut to its new size, so that its pages are kept rather than
// freed and cleared again for every input. On a disk the old file is removed first:
// truncating a file just written makes the file system write its blocks out, and that
// cost more than the run itself.
inline void put_file(const char* name, const uint8_t* data, size_t size) {
    const std::string path = drive_dir() + "/" + name;
    if (!data || !drive().in_memory) std::remove(path.c_str());
    if (!data) return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    if (ftruncate(fd, off_t(size)) != 0) std::abort();
    close(fd);
}

// The machine the ending runs on, FM card included (it is silent: see run()).
inline platform::MachineConfig machine_config(bool fm_card = true) {
    platform::MachineConfig c;
    c.fm_card = fm_card;
    c.drives['C'] = drive_dir();
    c.current_drive = 'C';
    c.echo_console = false;
    c.watchdog = platform::osc_from_seconds(30);
    return c;
}

// Sequencer steps until the song's stream has been played through twice (a stream starts
// over at its end or at its loop marker), at most `limit`: a short song's later passes
// repeat what the first two did.
//
// The song targets' limit. A corpus grown with 1,000 steps reaches the same sequencer and
// driver branches when replayed with anything from 100 to 3,000 steps; further steps only
// run the same event handlers more often, and more of them halved the executions.
inline constexpr int kSongSteps = 500;
template <typename Step, typename Position>
void play_two_passes(Step step, Position position, int limit) {
    for (int i = 0, passes = 0; i < limit && passes < 2; i++) {
        const auto at = position();
        step();
        if (position() < at) passes++;
    }
}

// Runs `entry` on a fresh machine and checks what it leaves behind; returns the status.
// With `slow_is_defined`, reaching the watchdog is an outcome, not a finding: for inputs
// whose work is bounded but large (an animation frame of 32,767 tiny chunks costs three
// DOS calls per chunk).
inline int run(platform::MachineConfig config, int (*entry)(), bool slow_is_defined = false) {
    const auto pc = run::boot(std::move(config));
    platform::Machine& m = *pc;
    // Nobody listens: the chip keeps its registers, timers and status and computes no
    // sample (nor keeps a log of its writes for a sound that never starts), so the music
    // costs only the program's own work.
    m.fm().set_heard_from(platform::kNever);
    m.fm().set_silent_writes_kept(false);
    const int status = platform::run_program(m, entry);
    const bool clean =
        (status != 3 || slow_is_defined) && m.vector(8) == &platform::bios_clock_handler &&
        m.vector(9) == &platform::bios_keyboard_handler && m.pit().period() == 65536 &&
        m.vga().mode() == 0x03 && m.dos().open_files() == 0;
    if (!clean) {
        std::fprintf(stderr, "machine left unclean: status %d, mode %02x, pit %u, files %zu\n",
                     status, m.vga().mode(), m.pit().period(), m.dos().open_files());
        std::abort();
    }
    return status;
}

}  // namespace fuzzsupport
