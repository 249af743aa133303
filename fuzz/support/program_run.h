// Running the program's loaders on a fresh emulated PC per input, with a silent FM card.
//
// Drive C: is held in memory for the whole fuzzing run; each input replaces its files
// there. Every run boots a new Machine with a watchdog, resets the program's state and
// goes through platform::run_program, so dos_exit is an ordinary outcome. A run that hits the
// watchdog, or that leaves the machine other than a finished program must (clock and
// keyboard vectors, PIT period, text mode when the screen was switched), aborts: that is
// a finding.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "formats/temp_folder.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"
#include "run/boot.h"

namespace fuzzsupport {

// Drive C: of every run, held in memory: each input replaces its files, and the
// program's file calls cost no system calls.
inline const std::shared_ptr<platform::MemoryDrive>& memory_drive() {
    static const auto drive = std::make_shared<platform::MemoryDrive>();
    return drive;
}

// Puts a file on drive C: (a null `data` removes it). The file's vector keeps its
// capacity from input to input, and a removed file's node is set aside and put back when
// the file returns: a run that allocates more than it frees is run again by the fuzzer to
// look for a leak.
inline void put_file(const char* name, const uint8_t* data, size_t size) {
    using Files = decltype(platform::MemoryDrive::files);
    static std::vector<Files::node_type> removed = [] {
        std::vector<Files::node_type> v;
        v.reserve(64);
        return v;
    }();
    Files& files = memory_drive()->files;
    auto it = files.find(name);
    if (!data) {
        if (it != files.end()) removed.push_back(files.extract(it));
        return;
    }
    if (it == files.end()) {
        const auto spare = std::find_if(removed.begin(), removed.end(),
                                        [name](const auto& node) { return node.key() == name; });
        if (spare != removed.end()) {
            it = files.insert(std::move(*spare)).position;
            removed.erase(spare);
        } else {
            it = files.emplace(name, std::vector<uint8_t>{}).first;
        }
    }
    it->second.assign(data, data + size);
}

// A host file for the readers that take a path (the toolkit's), in one temporary folder
// for the whole fuzzing run (in memory, under /dev/shm, where there is one); returns its
// path. The file is overwritten in place and cut to its new size, so that its pages are
// kept rather than freed and cleared again for every input.
struct HostFolder {
    std::string dir;
    HostFolder() {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) {
            std::string pattern = "/dev/shm/veska-fuzz-XXXXXX";
            if (mkdtemp(pattern.data())) dir = pattern;
        }
        if (dir.empty()) dir = formats::make_temp_folder("veska-fuzz");
        if (dir.empty()) std::abort();
    }
    ~HostFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline std::string put_host_file(const char* name, const uint8_t* data, size_t size) {
    static const HostFolder folder;
    const std::string path = folder.dir + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    if (ftruncate(fd, off_t(size)) != 0) std::abort();
    close(fd);
    return path;
}

// The machine the ending runs on, FM card included (it is silent: see run()).
inline platform::MachineConfig machine_config(bool fm_card = true) {
    platform::MachineConfig c;
    c.fm_card = fm_card;
    c.memory_drives['C'] = memory_drive();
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
