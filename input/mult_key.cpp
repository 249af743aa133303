#include "input/mult_key.h"

PROGRAM_STATE(MultKeyState, mult_key_state);

int setNewKBDInt() {
    oldKBD = getvect(9);
    setvect(9, keyStatusCheck);
    return 0;
}

int setOldKBDInt() {
    setvect(9, oldKBD);
    return 0;
}

void keyStatusCheck() {
    disable();
    const uint8_t b = inportb(0x60);
    const uint8_t scancode = b & 0x7F;
    if (b < 0x80) {
        // A press; the keyboard's automatic repeat sends more presses of a held key, and
        // those change nothing.
        if (_KS[scancode] == 0) {
            _KS[scancode] = 1;
            _KBHIT = scancode;
            _KE[scancode] = 1;
        }
    } else {
        // QUIRK: the 0xE0 prefix of the extended keys reads as a release of scan code
        // 0x60, so the grey arrows set the same entries as the keypad arrows.
        _KS[scancode] = 0;
    }
    outportb(0x20, 0x20);
    enable();
}

void Example() {
    setNewKBDInt();
    dos_printf(" Hit Any Key to Test Start !!\n");
    _KBHIT = 0;
    // Each turn of the busy wait costs a short loop's time; key interrupts arrive between.
    while (_KBHIT == 0) spend(Work::idle_call);
    _KBHIT = 0;

    int16_t x = 0, y = 0, shoot = 0;
    for (;;) {
        if (_KS[0x4B]) x--;
        if (_KS[0x4D]) x++;
        if (_KS[0x48]) y--;
        if (_KS[0x50]) y++;
        if (_KE[0x39]) {
            _KE[0x39] = 0;
            shoot++;
        }
        if (_KE[0x01]) break;
        dos_printf("x=%5d y=%5d  shoot=%5d\n", x, y, shoot);
    }
    setOldKBDInt();
}
