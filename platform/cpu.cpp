// The CPU-level services of pc.h: I/O ports, the interrupt flag, interrupt vectors and
// the time the CPU spends, reaching the current machine.
#include "platform/machine.h"

using platform::machine;

void outportb(uint16_t port, uint8_t value) {
    machine().port_out(port, value);
}
uint8_t inportb(uint16_t port) {
    return machine().port_in(port);
}
uint8_t inportb_repeat(uint16_t port, uint32_t count) {
    return machine().port_in_repeat(port, count);
}
void outportsb(uint16_t port, const uint8_t* data, size_t count) {
    machine().port_out_run(port, data, count);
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
// Only the IF bit (0x0200) is returned, so irq_restore brings back exactly the state saved here,
// and nested save/restore pairs unwind in order.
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
    // Reading or setting a vector costs one DOS call before the table is touched.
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
int interrupt_depth() {
    return machine().interrupt_depth();
}

// Idle calls advance by whole per-call costs; the other kinds charge count times their q8 per-item
// cost through charge_q8.
void spend(Work work, uint32_t count) {
    auto& m = machine();
    const auto& p = m.profile();
    switch (work) {
        case Work::idle_call:
            m.advance(p.idle_call * count);
            break;
        case Work::mem_copy_byte:
            m.charge_q8(p.mem_copy_byte_q8 * count);
            break;
        case Work::screen_copy_byte:
            m.charge_q8(p.screen_copy_byte_q8 * count);
            break;
        case Work::frame_work:
            m.charge_q8(p.frame_work_q8 * count);
            break;
    }
}

// Only the destination decides the rate: copies into screen memory pay the screen rate, all others
// the memory rate.
void charge_copy(const void* dst, uint32_t bytes) {
    spend(is_screen_memory(dst) ? Work::screen_copy_byte : Work::mem_copy_byte, bytes);
}
