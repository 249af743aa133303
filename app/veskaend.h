// The ending program: the launch handshake (veskaend_main) and the scripted sequence End.
//
// Launch record "MURDOL.DAT", 45 bytes, little-endian:
//
//   offset size field
//   0      2    state word (signed): 4 = the ending is due
//   23     2    title pointer, offset half
//   25     2    title pointer, segment half (string at segment * 16 + offset)
//   41     2    drive of the game's files: 0 = A:, 1 = B:, 2 = C: ...
//   others      not read
#pragma once

#include <cstdint>


// The game's title as its memory must hold it: 9 characters, case-sensitive.
extern const char kGameTitle[10];

// The files the program reads from the game's drive, by their DOS names.
inline constexpr const char* kEndingFiles[] = {
    "MURDOL.DAT", "STAFF.FX4",  "END1.PAL", "END06.FBK", "END3.PAL",
    "S-END2.FX4", "SIGNAL.BNK", "END1.FBK", "END4.PAL",  "END2.FBK"};

// The program's entry (its `main`): reads and checks the launch record, then plays the
// ending. Exit status 0 on every path.
int veskaend_main();

// The ending sequence.
void End();
