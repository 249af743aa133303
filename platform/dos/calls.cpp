// The DOS and C-library services of pc.h: heap, files, drives, clock, random numbers,
// console and exit, reaching the current machine's Dos.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/file.h"
#include "platform/machine.h"

using platform::machine;

void* farmalloc(uint32_t bytes) {
    return machine().dos().heap_alloc(bytes, false);
}
void* farcalloc(uint32_t count, uint32_t size) {
    const uint64_t total = uint64_t(count) * size;
    if (total > 0xFFFFFFFFu) return nullptr;
    return machine().dos().heap_alloc(uint32_t(total), true);
}
void farfree(void* block) {
    machine().dos().heap_free(block);
}

DosFile* dos_fopen(const char* name, const char* mode) {
    return machine().dos().file_open(name, mode);
}
int dos_fclose(DosFile* file) {
    return file ? machine().dos().file_close(file) : -1;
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
    m.charge_q8(m.profile().file_byte_q8);
    const int c = file->get();
    return c == EOF ? DOS_EOF : c;
}

size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    if (!file) return 0;
    m.charge_q8(m.profile().file_byte_q8 * platform::OscTicks(size * count));
    return file->read(buffer, size, count);
}

size_t dos_fwrite(const void* buffer, size_t size, size_t count, DosFile* file) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    if (!file || !file->writable) return 0;
    return file->write(buffer, size, count);
}

int dos_fseek(DosFile* file, long offset, int whence) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    if (!file) return -1;
    return file->seek(offset, whence);
}

long dos_ftell(DosFile* file) {
    return file ? file->tell() : -1;
}

int dos_open(const char* name, int flags) {
    return machine().dos().handle_open(name, flags);
}

int dos_read(int handle, void* buffer, unsigned bytes) {
    auto& m = machine();
    DosFile* f = m.dos().handle_file(handle);
    m.advance(m.profile().dos_call);
    if (!f) return -1;
    m.charge_q8(m.profile().file_byte_q8 * bytes);
    return int(f->read(buffer, 1, bytes));
}

long dos_lseek(int handle, long offset, int whence) {
    auto& m = machine();
    DosFile* f = m.dos().handle_file(handle);
    m.advance(m.profile().dos_call);
    if (!f) return -1;
    // DOS lets a handle move past the end of the file; reads there return nothing.
    long base = 0;
    if (whence == SEEK_CUR) base = f->tell();
    if (whence == SEEK_END) {
        f->seek(0, SEEK_END);
        base = f->tell();
    }
    const long pos = base + offset;
    if (pos < 0) return -1;
    f->seek(pos, SEEK_SET);
    return pos;
}

int dos_close(int handle) {
    return machine().dos().handle_close(handle);
}

void setdisk(int drive) {
    // The DOS select-disk call takes the drive in one byte register.
    machine().dos().select_drive(drive & 0xFF);
}
int getdisk() {
    return machine().dos().current_drive();
}

void dos_ftime(DosTimeb* stamp) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    *stamp = m.dos().clock();
}

int32_t dos_time() {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    return m.dos().clock().time;
}

namespace {
int64_t dos_hundredths(const platform::Machine& m) {
    const DosTimeb t = m.dos().clock();
    return int64_t(t.time) * 100 + t.millitm / 10;
}
}  // namespace

void sleep_s(unsigned seconds) {
    // Waits until the DOS clock has moved on by the given number of whole seconds. The
    // clock only moves on BIOS ticks, so the wait jumps from one due event to the next.
    auto& m = machine();
    const int64_t until = dos_hundredths(m) + int64_t(seconds) * 100;
    for (;;) {
        m.advance(m.profile().dos_call);
        if (dos_hundredths(m) >= until) return;
        m.advance_to_next_event();
    }
}

void delay_ms(unsigned milliseconds) {
    auto& m = machine();
    m.advance(platform::osc_from_ms(milliseconds));
}

void dos_srand(unsigned seed) {
    machine().dos().srand(seed);
}
int dos_rand() {
    return machine().dos().rand();
}

int dos_printf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    auto& m = machine();
    m.advance(m.profile().dos_call);
    m.dos().console_write(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
    return n;
}

int dos_puts_raw(const char* text) {
    auto& m = machine();
    m.advance(m.profile().dos_call);
    const size_t n = std::strlen(text);
    m.dos().console_write(text, n);
    return int(n);
}

void dos_exit(int status) {
    throw platform::ProgramExit{status};
}

void dos_atexit(void (*hook)()) {
    machine().dos().add_exit_hook(hook);
}

const char* game_memory_string(uint32_t linear_address) {
    const auto& mem = machine().config().game_memory;
    if (linear_address >= mem.size()) return nullptr;
    const void* nul = std::memchr(mem.data() + linear_address, 0, mem.size() - linear_address);
    if (!nul) return nullptr;
    return reinterpret_cast<const char*>(mem.data() + linear_address);
}
