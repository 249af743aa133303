// FBK pictures: full-screen 320 x 200 pictures in a byte-oriented run-length code.
//
//   offset  size  content
//   0       30    header, skipped
//   30      ...   the rows' code, top row first, 200 rows
//
// Row code, read one byte at a time until the row holds 320 or more pixels:
//
//   byte         meaning
//   0xC0..0xFF   a run: low 6 bits = length (0..63), the next byte = the value repeated
//   0x00..0xBF   one pixel of that value
//
// Pixels of a run past column 319 are dropped, the run is still consumed whole. A file
// that ends early reads as 0xFF bytes, so the rest of the picture becomes colour 255.
//
// Example, decode a picture into the back buffer and show it:
//
//     Load_FBK("END06.FBK", mcga2);   // ends the program if the file is missing
//     movew(mcga2, mcga, 32000);
#pragma once

#include <cstdint>

struct DosFile;

// Decodes one row into the 320 bytes at `row`, from the stream's position, and leaves the
// stream after the row's code. Returns the pixels the code produced (320 or more).
int16_t ReadFBKLine(uint8_t* row, DosFile* file);
// Decodes the named picture into a 64,000-byte frame buffer. A file that cannot be
// opened prints "File not found : NAME" and ends the program with status 0.
void Load_FBK(const char* name, uint8_t* buffer);
// Decodes two pictures side by side, as one 640 x 200 picture held in mcga2 (rows 0..99)
// and mcga3 (rows 100..199): the first file is the left half, the second the right.
// The caller points mcga2 and mcga3 at 64,000-byte buffers first; while either is null
// nothing is read or written.
void Load_Scroll_FBK(const char* name1, const char* name2);
