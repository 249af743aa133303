// A short piece played through the FM driver, for listening to the driver and the chip
// without a song file: a C-major scale on melodic voice 0, then a two-bar drum pattern
// in percussive mode. Paced with delay_ms, about 6 seconds of virtual time.
//
//     run::run_once(options, &fm_demo_main);   // e.g. with a WAV file as audio sink
#pragma once

// Plays the piece; returns at once, silent, when no card answers at port 0x388.
void play_fm_demo();

// Program entry around play_fm_demo: exit status 0.
int fm_demo_main();
