// One chip register write: register number to the address port, value to the data port.
//
// The chip needs time to latch each half; the status reads that follow each port write
// are the only spacing (6 after the number, 35 after the value), and they are real port
// accesses, so a write costs 2 writes + 41 reads of virtual time.
#include "music/fmdrv.h"
#include "platform/pc.h"

void SndOutput(uint16_t reg, uint16_t val) {
    outportb(genAddr, uint8_t(reg));
    inportb_repeat(genAddr, 6);
    outportb(uint16_t(genAddr + 1), uint8_t(val));
    inportb_repeat(genAddr, 35);
}
