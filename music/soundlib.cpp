#include "music/soundlib.h"

// Placeholder until the music lands: no song ever plays, so there is nothing to stop.
void End_Music() {}

void soundlib_reset() {}
