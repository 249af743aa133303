// DOS, BIOS and CPU services of pc.h, reaching the current machine.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/machine.h"

using platform::machine;

namespace platform {

// ---- Drives and file names ----------------------------------------------------------

void Machine::select_drive(int drive) {
    // The call is charged even when the drive number is out of range or unmapped.
    advance(config_.profile.dos_call);
    // Drive numbers run from 0 for A to 25 for Z.
    if (drive < 0 || drive > 25) return;
    const char letter = char('A' + drive);
    if (config_.drives.count(letter)) current_drive_ = letter;  // unmapped: unchanged
}

std::string Machine::resolve(const char* name, bool must_exist) const {
    // Null or empty names give the empty path, which every caller treats as failure.
    if (!name || !*name) return {};
    const std::string n(name);
    // Names carry no drive or folder: anything that could leave the folder is refused.
    if (n.find_first_of("/\\:") != std::string::npos || n == "." || n == "..") return {};
    auto it = config_.drives.find(current_drive_);
    if (it == config_.drives.end()) return {};
    const std::string& folder = it->second;
    std::string found;
    // An exact match ends the scan at once; otherwise the first entry that matches regardless of
    // case is used. For example, asking for song.dat in a folder holding SONG.DAT gives
    // folder/SONG.DAT.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, n.c_str()) == 0) {
                found = e->d_name;
                break;
            }
            // found.empty() keeps the first case-insensitive match; a later exact match still
            // replaces it through the branch above.
            if (found.empty() && strcasecmp(e->d_name, n.c_str()) == 0) found = e->d_name;
        }
        closedir(dir);
    }
    // When creating, a name not found is used as given; a folder that cannot be opened also lands
    // here.
    if (found.empty()) {
        if (must_exist) return {};
        found = n;
    }
    const std::string path = folder + "/" + found;
    if (must_exist) {
        struct stat st {};
        // Existing names must be regular files, so a directory with a matching name is refused.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    }
    return path;
}

DosFile* Machine::file_open(const char* name, const char* mode) {
    advance(config_.profile.dos_call);
    const std::string m = mode ? mode : "rb";
    // 'w' and 'a' create; a '+' in any mode also allows writing. For example, "r+b" gives create
    // false and write true.
    const bool create = m[0] == 'w' || m[0] == 'a';
    const bool write = create || m.find('+') != std::string::npos;
    // Only an open that does not create needs the file to exist.
    const std::string path = resolve(name, !create);
    if (path.empty()) return nullptr;
    if (write && !create) {
        // DOS refuses to open a read-only file for writing, whoever the host user is.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IWUSR)) return nullptr;
    }
    std::string host_mode = m;
    // Host files always open in binary, so bytes pass without newline translation.
    if (host_mode.find('b') == std::string::npos) host_mode += 'b';
    std::FILE* fp = std::fopen(path.c_str(), host_mode.c_str());
    if (!fp) return nullptr;
    // files_ owns every open stream; the pointer returned stays valid until file_close or
    // close_all_files.
    auto f = std::make_unique<DosFile>();
    f->fp = fp;
    f->path = path;
    f->writable = write;
    files_.push_back(std::move(f));
    return files_.back().get();
}

int Machine::file_close(DosFile* f) {
    advance(config_.profile.dos_call);
    auto it = std::find_if(files_.begin(), files_.end(), [f](auto& p) { return p.get() == f; });
    if (it == files_.end()) return -1;
    for (auto h = handles_.begin(); h != handles_.end();) {
        // Every handle that refers to this file is dropped before the file is freed.
        h = h->second == f ? handles_.erase(h) : std::next(h);
    }
    files_.erase(it);
    return 0;
}

void Machine::close_all_files() {
    // Handles go first, since they point at streams in files_.
    handles_.clear();
    files_.clear();
}

// Every handle opens with "rb", whatever flags holds.
int Machine::handle_open(const char* name, int flags) {
    DosFile* f = file_open(name, "rb");
    if (!f) return -1;
    // Handle numbers only grow, so a closed number is not handed out again.
    const int h = next_handle_++;
    handles_[h] = f;
    return h;
}

DosFile* Machine::handle_file(int handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

int Machine::handle_close(int handle) {
    DosFile* f = handle_file(handle);
    if (!f) return -1;
    return file_close(f);
}

}  // namespace platform

// ---- pc.h ---------------------------------------------------------------------------

void outportb(uint16_t port, uint8_t value) {
    machine().port_out(port, value);
}
uint8_t inportb(uint16_t port) {
    return machine().port_in(port);
}

void disable() {
    machine().set_interrupt_flag(false);
}
void enable() {
    machine().set_interrupt_flag(true);
}
bool interrupts_enabled() {
    return machine().interrupt_flag();
}
uint16_t irq_save() {
    auto& m = machine();
    const uint16_t saved = m.interrupt_flag() ? 0x0200 : 0;  // the IF bit of FLAGS
    m.set_interrupt_flag(false);
    return saved;
}
void irq_restore(uint16_t saved) {
    machine().set_interrupt_flag((saved & 0x0200) != 0);
}

InterruptHandler getvect(int vector) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    return m.vector(vector);
}
void setvect(int vector, InterruptHandler handler) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    m.set_vector(vector, handler);
}
void call_as_interrupt(InterruptHandler handler) {
    machine().call_as_interrupt(handler);
}

namespace {
void charge_q8(platform::Machine& m, platform::OscTicks q8) {
    m.charge_q8(q8);
}
}  // namespace

void spend(Work work, uint32_t count) {
    auto& m = machine();
    const auto& p = m.profile();
    switch (work) {
        case Work::idle_call:
            m.advance(p.idle_call * count);
            break;
        case Work::mem_copy_byte:
            charge_q8(m, p.mem_copy_byte_q8 * count);
            break;
        case Work::screen_copy_byte:
            charge_q8(m, p.screen_copy_byte_q8 * count);
            break;
        case Work::frame_work:
            charge_q8(m, p.frame_work_q8 * count);
            break;
    }
}

void charge_copy(const void* dst, uint32_t bytes) {
    spend(is_screen_memory(dst) ? Work::screen_copy_byte : Work::mem_copy_byte, bytes);
}

void set_video_mode(uint8_t mode) {
    machine().set_video_mode(mode);
}
uint8_t* screen_memory() {
    return machine().vram();
}
// Only the 64,000 bytes starting at vram() count as screen memory; the comparison is a half-open
// range.
bool is_screen_memory(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    const uint8_t* v = machine().vram();
    return b >= v && b < v + 64000;
}

void* farmalloc(uint32_t bytes) {
    return machine().heap_alloc(bytes, false);
}
void* farcalloc(uint32_t count, uint32_t size) {
    // The product is taken in 64 bits, so a size that needs more than 32 bits is refused instead
    // of wrapping: 65,536 × 65,536 returns null.
    const uint64_t total = uint64_t(count) * size;
    if (total > 0xFFFFFFFFu) return nullptr;
    return machine().heap_alloc(uint32_t(total), true);
}
void farfree(void* block) {
    machine().heap_free(block);
}

DosFile* dos_fopen(const char* name, const char* mode) {
    return machine().file_open(name, mode);
}
int dos_fclose(DosFile* file) {
    return file ? machine().file_close(file) : -1;
}

// A null stream (a failed open that the caller did not check) reads and writes nothing.
int dos_fgetc(DosFile* file) {
    if (!file) return DOS_EOF;
    auto& m = machine();
    // Buffered reads: a DOS read per 512 bytes, a small cost per byte.
    if (++file->bytes_since_call >= 512) {
        file->bytes_since_call = 0;
        m.advance(m.profile().dos_call);
    }
    charge_q8(m, m.profile().file_byte_q8);
    const int c = std::fgetc(file->fp);
    // Host EOF is turned into DOS_EOF for callers that compare against the DOS value.
    return c == EOF ? DOS_EOF : c;
}

size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file) {
    auto& m = machine();
    // The DOS call is charged before the null check; bytes are charged by the amount requested,
    // not by what fread returns.
    m.advance(m.profile().dos_call);
    if (!file) return 0;
    charge_q8(m, m.profile().file_byte_q8 * platform::OscTicks(size * count));
    return std::fread(buffer, size, count, file->fp);
}

size_t dos_fwrite(const void* buffer, size_t size, size_t count, DosFile* file) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    // Streams opened without write access write nothing. Unlike reads, writes carry no per-byte
    // charge.
    if (!file || !file->writable) return 0;
    return std::fwrite(buffer, size, count, file->fp);
}

int dos_fseek(DosFile* file, long offset, int whence) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    if (!file) return -1;
    return std::fseek(file->fp, offset, whence) == 0 ? 0 : -1;
}

long dos_ftell(DosFile* file) {
    // Telling the position costs no time.
    return file ? std::ftell(file->fp) : -1;
}

int dos_open(const char* name, int flags) {
    return machine().handle_open(name, flags);
}

int dos_read(int handle, void* buffer, unsigned bytes) {
    auto& m = machine();
    // The DOS call is charged even for an unknown handle, which returns -1.
    DosFile* f = m.handle_file(handle);
    m.advance(m.profile().dos_call);
    if (!f) return -1;
    charge_q8(m, m.profile().file_byte_q8 * bytes);
    return int(std::fread(buffer, 1, bytes, f->fp));
}

long dos_lseek(int handle, long offset, int whence) {
    auto& m = machine();
    DosFile* f = m.handle_file(handle);
    m.advance(m.profile().dos_call);
    if (!f) return -1;
    // DOS lets a handle move past the end of the file; reads there return nothing.
    long base = 0;
    // With SEEK_SET, base stays 0.
    if (whence == SEEK_CUR) base = std::ftell(f->fp);
    if (whence == SEEK_END) {
        std::fseek(f->fp, 0, SEEK_END);
        base = std::ftell(f->fp);
    }
    const long pos = base + offset;
    // Targets before the start return -1: from SEEK_CUR at position 4, an offset of -10 gives -6
    // and fails.
    if (pos < 0) return -1;
    // The host position is set straight to pos, which may lie past the end.
    std::fseek(f->fp, pos, SEEK_SET);
    return pos;
}

int dos_close(int handle) {
    return machine().handle_close(handle);
}

void setdisk(int drive) {
    // The DOS select-disk call takes the drive in one byte register.
    machine().select_drive(drive & 0xFF);
}
int getdisk() {
    return machine().current_drive();
}

void dos_ftime(DosTimeb* stamp) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    *stamp = m.dos_clock();
}

int32_t dos_time() {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    return m.dos_clock().time;
}

namespace {
int64_t dos_hundredths(const platform::Machine& m) {
    const DosTimeb t = m.dos_clock();
    // Seconds and milliseconds are folded into hundredths; for example, time 100 and millitm 470
    // give 10,047.
    return int64_t(t.time) * 100 + t.millitm / 10;
}
}  // namespace

void sleep_s(unsigned seconds) {
    // Waits until the DOS clock has moved on by the given number of whole seconds. The
    // clock only moves on BIOS ticks, so the wait jumps from one due event to the next.
    auto& m = machine();
    // The target is counted in hundredths from now, so sleep_s(0) returns after one DOS call.
    const int64_t until = dos_hundredths(m) + int64_t(seconds) * 100;
    for (;;) {
        // Each pass charges a DOS call and then checks the clock; short of the target, time jumps
        // to the next due event.
        m.advance(m.profile().dos_call);
        if (dos_hundredths(m) >= until) return;
        m.advance_to_next_event();
    }
}

void delay_ms(unsigned milliseconds) {
    auto& m = machine();
    // Time moves on by the whole duration in one step, without reading the DOS clock.
    m.advance(platform::osc_from_ms(milliseconds));
}

void dos_srand(unsigned seed) {
    machine().srand(seed);
}
int dos_rand() {
    return machine().rand();
}

int dos_printf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the full length even when the text was cut to 1,023 characters. The
    // console gets only what fit, but the caller still gets the full length.
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    auto& m = machine();
    m.advance(m.profile().dos_call);
    m.console_write(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
    return n;
}

int dos_puts_raw(const char* text) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    // text must be non-null and NUL-terminated.
    const size_t n = std::strlen(text);
    m.console_write(text, n);
    return int(n);
}

void dos_exit(int status) {
    // Exiting unwinds the program's stack as an exception that carries the status, so this call
    // never returns.
    throw platform::ProgramExit{status};
}

void dos_atexit(void (*hook)()) {
    machine().add_exit_hook(hook);
}

const char* game_memory_string(uint32_t linear_address) {
    const auto& mem = machine().config().game_memory;
    // An address at or past the end of game memory gives null.
    if (linear_address >= mem.size()) return nullptr;
    // The string is returned only if a NUL lies before the end of game memory, so reading it stays
    // inside the buffer.
    const void* nul = std::memchr(mem.data() + linear_address, 0, mem.size() - linear_address);
    if (!nul) return nullptr;
    return reinterpret_cast<const char*>(mem.data() + linear_address);
}
