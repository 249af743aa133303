#include "timing/timer.h"

#include <algorithm>

#include "platform/pc.h"

PROGRAM_STATE(TimerState, timer_state);

namespace {
// The emulated PC has no segments: the program's data are always addressable. Clk_install
// stores this stand-in so that a test can see the capture happened.
constexpr uint16_t kProgramDataSegment = 0x1000;

// Steps 4 to 7 of the handler: TimeOut is due and nobody is inside it.
//
// The original handler saved the interrupted code's registers, kept its stack in
// SavedSS:SavedSP and switched to ClkStack, so that TimeOut and the driver could neither
// disturb the interrupted code nor overrun its stack. Here the interrupted code's state
// lives on the host's stack, where TimeOut cannot reach it, so no switch is made;
// SavedSS:SavedSP record the interrupted context (its interrupt depth and the top of the
// private stack) and TimeOutBusy keeps TimeOut from being entered twice.
void go_user() {
    SavedSS = uint16_t(std::max(0, interrupt_depth() - 1));
    SavedSP = uint16_t(sizeof ClkStack);
    for (;;) {
        ++TimeOutBusy;
        enable();
        const uint16_t d = timer_state.sequencer_step();
        disable();
        --TimeOutBusy;
        // The count was 0 when the call began; each tick that came meanwhile took one off.
        const uint16_t late = uint16_t(0u - TimeOutCount);
        if (late >= d) {
            // The next event is due already. Lateness beyond d is dropped: the schedule
            // falls behind rather than racing to catch up.
            TimeOutCount = 0;
            continue;
        }
        TimeOutCount = uint16_t(TimeOutCount + d);  // d - late ticks to wait
        break;
    }
    // The original enabled interrupts here, before restoring the interrupted registers
    // and returning, so a tick that came during the last TimeOut nested once more on the
    // interrupted code's stack. Returning with them masked lets the IRET re-enable them
    // instead: the tick is delivered a few instructions later, right after the return,
    // and handlers never pile up on each other however long TimeOut takes.
}
}  // namespace

void set_sequencer_step(uint16_t (*step)()) {
    timer_state.sequencer_step = step;
}

void WritePitDivisor(uint16_t count) {
    outportb(0x43, 0x36);
    outportb(0x40, uint8_t(count & 0xFF));
    outportb(0x40, uint8_t(count >> 8));
}

void ClkHandler() {
    // 1. The original saved one working register here; nothing of the interrupted code is
    // touched on this path.
    // 2. Keep the BIOS clock: the previous handler runs once per 65,536 accumulated PIT
    // clocks (and on every tick at period 65536). It sends the EOI itself.
    const uint32_t sum = uint32_t(ClkAccum) + ClkDivisor[0];
    ClkAccum = uint16_t(sum);
    if ((sum >> 16) != 0 || ClkDivisor[1] == 1) {
        call_as_interrupt(OldClkVector);
    } else {
        outportb(0x20, 0x20);
    }
    // 3. Count down. A tick that comes while TimeOut runs only counts further below 0.
    --TimeOutCount;
    if (TimeOutCount != 0 || TimeOutBusy != 0 || !timer_state.sequencer_step) return;
    go_user();
}

void Clk_install() {
    WritePitDivisor(0);
    ClkDivisor[1] = 1;
    ClkDivisor[0] = 0;
    ClkAccum = 0;
    TimeOutBusy = 0;
    ClkDataSeg = kProgramDataSegment;
    OldClkVector = getvect(8);
    setvect(8, &ClkHandler);
}

void Clk_uninstall() {
    WritePitDivisor(0);
    setvect(8, OldClkVector);
}

void SetClkRate(uint16_t divisor) {
    const uint16_t flags = irq_save();
    ClkDivisor[1] = divisor == 0 ? 1 : 0;
    ClkDivisor[0] = divisor;
    WritePitDivisor(divisor);
    irq_restore(flags);
}

void StartTimeOut(uint16_t ticks) {
    const uint16_t flags = irq_save();
    TimeOutCount = ticks;
    irq_restore(flags);
}

void SetInt(uint16_t flag) {
    if (flag) {
        enable();
    } else {
        disable();
    }
}
