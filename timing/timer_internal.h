// Test access to the timer service: lets a test stand in for the sequencer step that the
// tick handler calls when the count-down runs out.
#pragma once

#include <cstdint>

// While `step` is set, the tick handler calls it in place of TimeOut. nullptr restores
// TimeOut; so does program_reset.
void timer_use_step_for_tests(uint16_t (*step)());
