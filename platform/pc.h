// The services of the emulated PC as the program sees them.
//
// The program's modules are written as for the original machine: they write I/O
// ports, install interrupt handlers, mask interrupts, busy-wait on the DOS clock and
// copy into screen memory. This header is all they may include from the platform.
// Every call costs virtual time (see platform/profile.h), and while virtual time
// passes the machine delivers what falls due: clock ticks to vector 8, key bytes to
// vector 9, retraces to the frame sinks, samples from the FM chip.
//
// Example, a palette write through the adapter's ports:
//
//     outportb(0x3C8, 0);                    // first entry
//     for (int i = 0; i < 256; i++) {
//         outportb(0x3C9, r[i]); outportb(0x3C9, g[i]); outportb(0x3C9, b[i]);
//     }
//
// The functions live in the global namespace, like the C library they stand for.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- CPU and I/O ports -------------------------------------------------------------
void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);
// `count` reads of one port in a row (count >= 1), the last one's value returned: the same
// reads at the same virtual times as that many inportb calls, for a delay loop that spaces
// writes to a slow device with status reads.
uint8_t inportb_repeat(uint16_t port, uint32_t count);
// `count` writes of data[0..count) to one port in a row, as a string output instruction
// makes them: the same writes at the same virtual times as that many outportb calls.
void outportsb(uint16_t port, const uint8_t* data, size_t count);

// Maskable interrupts (the CPU's interrupt flag).
void disable();
void enable();
// Saves the interrupt flag and masks interrupts; irq_restore puts the saved flag back
// (and delivers what became due while masked, if it was set).
uint16_t irq_save();
void irq_restore(uint16_t saved);
bool interrupts_enabled();

// ---- Interrupt vectors -------------------------------------------------------------
// A handler is entered with interrupts masked, as the CPU does for a hardware interrupt;
// returning from it restores the interrupted code's interrupt flag (the IRET).
using InterruptHandler = void (*)();
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);
// Calls a handler the way an interrupt would (flags pushed, far call, IRET): the caller's
// interrupt flag is restored when the handler returns.
void call_as_interrupt(InterruptHandler handler);
// How many interrupt handlers the CPU is inside (0 in the program's main line): what a
// handler learns from the stack it was entered on.
int interrupt_depth();

// ---- Time spent by the CPU ---------------------------------------------------------
// Work whose cost the machine profile defines.
enum class Work : uint8_t {
    idle_call,         // one call of the fades' busy-wait loop (count 0..150)
    mem_copy_byte,     // one byte copied within main memory
    screen_copy_byte,  // one byte written to screen memory
    frame_work,        // one unit of per-pixel drawing work (sprite pixels, decoders)
};
void spend(Work work, uint32_t count = 1);
// Charges a block copy of `bytes` bytes to `dst`: screen-memory cost when dst lies in
// screen memory, main-memory cost otherwise.
void charge_copy(const void* dst, uint32_t bytes);

// ---- Video (BIOS video service and the VGA) ----------------------------------------
void set_video_mode(uint8_t mode);  // 0x13: 320x200x256, 0x03: 80x25 text
uint8_t get_video_mode();           // the mode in force
uint8_t* screen_memory();           // A000:0000, 64,000 bytes; null while no machine is on
bool is_screen_memory(const void* p);

// ---- Timer ------------------------------------------------------------------------
// The frequency at which the PIT counts: the 14.31818 MHz oscillator divided by 12.
constexpr double PIT_INPUT_HZ = 14'318'180.0 / 12.0;

// ---- DOS: heap ---------------------------------------------------------------------
void* farmalloc(uint32_t bytes);  // nullptr when the heap budget is exhausted
void* farcalloc(uint32_t count, uint32_t size);
void farfree(void* block);

// ---- DOS: files --------------------------------------------------------------------
// Names carry no drive or folder: they are looked up in the current drive's folder
// without regard to case. Nothing can leave that folder.
struct DosFile;
constexpr int DOS_EOF = -1;
DosFile* dos_fopen(const char* name, const char* mode);  // "rb", "r+b", "wb"
int dos_fclose(DosFile* file);
int dos_fgetc(DosFile* file);  // DOS_EOF past the end
size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file);
size_t dos_fwrite(const void* buffer, size_t size, size_t count, DosFile* file);
int dos_fseek(DosFile* file, long offset, int whence);  // SEEK_SET/SEEK_CUR/SEEK_END: 0/1/2
long dos_ftell(DosFile* file);

constexpr int DOS_O_RDONLY = 0;
constexpr int DOS_O_BINARY = 0x8000;
int dos_open(const char* name, int flags);  // -1 on failure
int dos_read(int handle, void* buffer, unsigned bytes);
long dos_lseek(int handle, long offset, int whence);
int dos_close(int handle);

// Current drive: 0 = A:, 1 = B:, 2 = C: ... Selecting an unmapped drive changes nothing.
void setdisk(int drive);
int getdisk();

// ---- DOS: clock ----------------------------------------------------------------------
// The time of day follows the BIOS tick count, so it moves in steps of about 55 ms.
struct DosTimeb {
    int32_t time;      // seconds since 1970-01-01 00:00
    uint16_t millitm;  // 0..999, hundredths of the DOS clock x 10
    int16_t timezone;  // minutes
    int16_t dstflag;
};
void dos_ftime(DosTimeb* stamp);
int32_t dos_time();  // calendar seconds since 1970
void sleep_s(unsigned seconds);
void delay_ms(unsigned milliseconds);

// The C library's pseudo-random generator: values 0..32767.
void dos_srand(unsigned seed);
int dos_rand();

// ---- DOS: console and process ------------------------------------------------------
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dos_puts_raw(const char* text);  // writes text as it is, no line end added
// Ends the program with a status. The exit hooks run, the outputs are flushed.
[[noreturn]] void dos_exit(int status);
// Registers a hook that runs when the program ends by any path (like atexit).
void dos_atexit(void (*hook)());

// ---- The launching game ------------------------------------------------------------
// The NUL-terminated string at a real-mode linear address of the game's memory, or
// nullptr when the address lies outside the memory image or no NUL follows in it.
const char* game_memory_string(uint32_t linear_address);

// ---- The program's variables -------------------------------------------------------
// Each program module keeps its variables in one state struct whose members carry their
// values at program start (and which compares with ==), and defines its one instance
// with PROGRAM_STATE:
//
//     extern ProgramState<TimerState> timer_state;   // timer.h
//     PROGRAM_STATE(TimerState, timer_state);         // timer.cpp
//
// Every instance registers itself as the program's image is loaded (at static
// initialisation), and every start of the program on a machine puts all of them back to
// their start values, as loading a fresh copy of the program would. Instances go to a
// section of their own, where scripts/check-program-state looks for them: a variable of
// a program module outside that section is one the start would not reset, and fails it.
void register_program_state(void* state, size_t size, void (*reset)(void*),
                            bool (*is_fresh)(const void*));

template <class T>
class ProgramState : public T {
  public:
    ProgramState() {
        register_program_state(
            this, sizeof(T), [](void* p) { static_cast<T&>(*static_cast<ProgramState*>(p)) = T{}; },
            [](const void* p) {
                return static_cast<const T&>(*static_cast<const ProgramState*>(p)) == T{};
            });
    }
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;
    using T::operator=;
};

#if defined(__ELF__)
#define PROGRAM_STATE_SECTION __attribute__((section("veska_program_state")))
#else
#define PROGRAM_STATE_SECTION
#endif
#define PROGRAM_STATE(Type, name) ProgramState<Type> name PROGRAM_STATE_SECTION
