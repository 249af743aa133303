// Songs: loading, the sequencer and music control.
#pragma once

#include <cstdint>

// Stops the music and gives the clock interrupt back.
void End_Music();

void soundlib_reset();
