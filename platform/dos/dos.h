// DOS and its C library on the emulated PC: drives and files, the far heap, the clock,
// the console, the pseudo-random generator and the exit hooks.
//
// Drives map letters to host folders (MachineConfig::drives) or to files held in memory
// (MachineConfig::memory_drives); a program names files without drive or folder, looked
// up in the current drive without regard to case, and nothing it names can leave it. The
// heap gives at most the configured budget. The clock is the BIOS tick count seen as a
// date and time from the configured start. The console keeps everything the program
// printed, shows it on the text screen and, when configured, echoes it to the host's
// stdout.
//
// The calls of pc.h (dos_fopen, farmalloc, dos_ftime, dos_printf ...) charge their time
// and reach the current machine's Dos through platform::machine().dos().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pc.h"

namespace platform {

class Machine;

// A drive whose files are held in memory, by name. A host that makes the game's files
// itself for every run (a fuzzer) lends the machine one instead of writing a host folder:
// the program sees the same DOS, and its file calls cost no system calls. The program
// reads and writes the files in place.
struct MemoryDrive {
    std::map<std::string, std::vector<uint8_t>> files;
};

class Dos {
  public:
    explicit Dos(Machine& m);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // -- Console
    void console_write(const char* text, size_t n);
    const std::string& console() const { return console_; }

    // -- Heap
    void* heap_alloc(uint32_t bytes, bool zero);
    void heap_free(void* block);
    uint32_t heap_used() const { return heap_used_; }

    // -- Drives and files
    // Resolves a program file name in the current drive; empty when not found or when
    // the name could leave the drive's folder. For creation, `must_exist` false.
    std::string resolve(const char* name, bool must_exist) const;
    int current_drive() const { return current_drive_ - 'A'; }
    bool drive_mapped(char letter) const;
    void select_drive(int drive);
    DosFile* file_open(const char* name, const char* mode);
    int file_close(DosFile* f);
    int handle_open(const char* name, int flags);
    DosFile* handle_file(int handle);
    int handle_close(int handle);
    size_t open_files() const { return files_.size(); }  // for leak checks in tests
    // What DOS does when a program ends: every file it left open is closed.
    void close_all_files();

    // -- Clock and random numbers
    DosTimeb clock() const;
    void srand(unsigned seed) { rng_ = seed; }
    int rand();

    // -- Exit hooks: the last registered runs first, each once.
    void add_exit_hook(void (*hook)());
    void run_exit_hooks();

  private:
    Machine& m_;
    int64_t start_day_;  // the configured start date, in days since 1970-01-01
    std::string console_;
    std::unordered_map<void*, uint32_t> heap_blocks_;
    uint32_t heap_used_ = 0;
    char current_drive_ = 'C';
    uint32_t rng_ = 1;
    std::vector<void (*)()> exit_hooks_;
    DosFile* memory_open(MemoryDrive& drive, const char* name, bool create, bool write,
                         bool truncate, bool append);
    std::vector<std::unique_ptr<DosFile>> files_;
    std::map<int, DosFile*> handles_;
    int next_handle_ = 5;
};

}  // namespace platform
