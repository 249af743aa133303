// A program module as it must not be written, for the test of scripts/check-program-state:
// one variable kept properly and two the start of the program would never reset. Built
// as an object of its own, never linked into a program.
#include "platform/pc.h"

struct CounterState {
    int shown = 0;
    bool operator==(const CounterState&) const = default;
};
PROGRAM_STATE(CounterState, counter_state);

int frames_shown = 0;

int count_call() {
    static int calls = 0;
    ++frames_shown;
    counter_state.shown++;
    return ++calls;
}
