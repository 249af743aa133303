// The timer service: the clock interrupt (IRQ 0, vector 8) at a rate that follows the
// song's tempo, with the BIOS time of day kept at 18.2 ticks a second.
//
// Clk_install takes vector 8 over with the tick handler; SetClkRate changes the period of
// PIT channel 0; StartTimeOut arms a count-down of ticks, and whenever it runs out the
// handler calls the sequencer's TimeOut (music/soundlib.h) with interrupts enabled.
// TimeOut returns the number of ticks until it is to run again. Clk_uninstall gives the
// vector back and puts the PIT at period 65536. Install and uninstall must alternate.
//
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

#include <cstdint>

#include "platform/pc.h"

// PIT period now in force: [0] the count written to the PIT (0 stands for 65536), [1] 1
// when the period is 65536, else 0.
extern uint16_t ClkDivisor[2];
// Sum of the periods of all ticks since install, modulo 65536: a carry means another
// 65,536 PIT clocks have passed, which is one BIOS tick.
extern uint16_t ClkAccum;
// The handler that owned vector 8 when Clk_install ran.
extern InterruptHandler OldClkVector;
// The program's data segment as Clk_install captured it.
extern uint16_t ClkDataSeg;
// The interrupted context while TimeOut runs (see the tick handler).
extern uint16_t SavedSS;
extern uint16_t SavedSP;
// Ticks still to wait before TimeOut; below zero (65535, 65534...) while TimeOut runs.
extern uint16_t TimeOutCount;
// Nonzero while the handler is inside TimeOut.
extern uint8_t TimeOutBusy;
// The private stack TimeOut runs on: 512 bytes of 'S' at program start.
extern uint8_t ClkStack[512];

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

// The sequencer step the handler calls when the count-down runs out (music/soundlib).
uint16_t TimeOut();

// Puts the service's state back to program start.
void timer_reset();
