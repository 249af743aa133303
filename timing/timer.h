// The timer service: the clock interrupt (IRQ 0, vector 8) at a rate that follows the
// song's tempo, with the BIOS time of day kept at 18.2 ticks a second.
//
// Clk_install takes vector 8 over with the tick handler; SetClkRate changes the period of
// PIT channel 0; StartTimeOut arms a count-down of ticks, and whenever it runs out the
// handler calls the sequencer step with interrupts enabled: the sequencer's TimeOut
// (music/soundlib.h), handed over with set_sequencer_step. The step returns the number of
// ticks until it is to run again. Clk_uninstall gives the
// vector back and puts the PIT at period 65536. Install and uninstall must alternate.
//
//     set_sequencer_step(&TimeOut);
//     Clk_install();          // period 65536, vector 8 -> tick handler
//     SetClkRate(2485);       // ~480 ticks a second
//     StartTimeOut(10);       // TimeOut at the 10th tick from now
//     ...
//     Clk_uninstall();
//
// Hardware it drives:
//
//   port  value                what
//   0x43  0x36                 PIT channel 0, low byte then high byte, mode 3, binary
//   0x40  count low, count hi  the period in PIT clocks (1,193,182 Hz); 0 = 65536
//   0x20  0x20                 non-specific end of interrupt (interrupt controller)
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

// The private stack's contents at program start: 512 bytes of 'S'.
constexpr std::array<uint8_t, 512> fresh_clock_stack() {
    std::array<uint8_t, 512> stack{};
    stack.fill(0x53);
    return stack;
}

// The service's state as at program start; each start of the program resets it.
struct TimerState {
    // PIT period now in force: [0] the count written to the PIT (0 stands for 65536), [1]
    // 1 when the period is 65536, else 0.
    uint16_t ClkDivisor[2]{};
    // Sum of the periods of all ticks since install, modulo 65536: a carry means another
    // 65,536 PIT clocks have passed, which is one BIOS tick.
    uint16_t ClkAccum = 0;
    // The handler that owned vector 8 when Clk_install ran.
    InterruptHandler OldClkVector = nullptr;
    // The program's data segment as Clk_install captured it.
    uint16_t ClkDataSeg = 0;
    // The interrupted context while TimeOut runs (see the tick handler).
    uint16_t SavedSS = 0;
    uint16_t SavedSP = 0;
    // Ticks still to wait before TimeOut; below zero (65535, 65534...) while TimeOut runs.
    uint16_t TimeOutCount = 0;
    // Nonzero while the handler is inside TimeOut.
    uint8_t TimeOutBusy = 0;
    // The private stack TimeOut runs on.
    std::array<uint8_t, 512> ClkStack = fresh_clock_stack();
    // The sequencer step the handler calls when the count-down runs out (set_sequencer_step).
    uint16_t (*sequencer_step)() = nullptr;
    bool operator==(const TimerState&) const = default;
};
extern ProgramState<TimerState> timer_state;

inline constexpr auto& ClkDivisor = timer_state.ClkDivisor;
inline constexpr auto& ClkAccum = timer_state.ClkAccum;
inline constexpr auto& OldClkVector = timer_state.OldClkVector;
inline constexpr auto& ClkDataSeg = timer_state.ClkDataSeg;
inline constexpr auto& SavedSS = timer_state.SavedSS;
inline constexpr auto& SavedSP = timer_state.SavedSP;
inline constexpr auto& TimeOutCount = timer_state.TimeOutCount;
inline constexpr auto& TimeOutBusy = timer_state.TimeOutBusy;
inline constexpr auto& ClkStack = timer_state.ClkStack;

void Clk_install();
void Clk_uninstall();
// divisor: the PIT count, 0 meaning 65536. Interrupts are masked while it changes.
void SetClkRate(uint16_t divisor);
// TimeOut runs at the `ticks`-th tick from now (0: after 65,536 ticks).
void StartTimeOut(uint16_t ticks);
// Nonzero enables maskable interrupts, zero disables them.
void SetInt(uint16_t flag);
// Programs PIT channel 0 with `count` (0 = 65536).
void WritePitDivisor(uint16_t count);
// The handler installed on vector 8.
void ClkHandler();

// Hands the service the sequencer step that the handler calls when the count-down runs
// out: the music module's TimeOut (music/soundlib.h), set before it installs the clock.
// Without a step an expired count-down calls nothing.
void set_sequencer_step(uint16_t (*step)());
