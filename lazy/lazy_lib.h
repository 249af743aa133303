// Shared libraries opened when first used, not at the program's start.
//
// The window, sound, video and font libraries pull in about 150 more shared libraries;
// loading them costs a command that uses none of them (`veskakit --version`, `scenes`, a
// headless run) most of its start. Code that uses one includes its header here
// (lazy/sdl.h, lazy/ffmpeg.h, lazy/x11.h, lazy/fonts.h) instead of the library's own:
// every function it calls then goes through a pointer looked up on the first call, and
// the program is not linked with the library at all.
//
//     #include "lazy/sdl.h"               // SDL's headers, then its functions made lazy
//     std::string why;
//     if (!lazy::open(lazy::Lib::sdl, why)) return fail(why);   // not installed
//     SDL_InitSubSystem(SDL_INIT_VIDEO);  // the library's function, looked up once
//
// Each entry point checks open() first so that a missing library is an error message, not
// a failed start. A function called without that check, in a library that cannot be
// opened, ends the program with status 1 and a message naming the library.
#pragma once

#include <initializer_list>
#include <string>

namespace lazy {

enum class Lib { sdl, x11, avformat, avcodec, avutil, swscale, swresample, freetype, harfbuzz };

// Opens the library once (thread-safe); false with "cannot load NAME (why)" when it cannot.
bool open(Lib lib, std::string& error);
// Opens each of them; the first failure's message.
bool open(std::initializer_list<Lib> libs, std::string& error);
// Whether the library is open in this process (for tests and benchmarks).
bool is_open(Lib lib);
// The address of one of the library's functions, the library opened first.
void* symbol(Lib lib, const char* name);

}  // namespace lazy

// The function `name` of library `lib`, looked up once per place it is called from.
#define VESKA_LAZY(lib, name)                                                              \
    ([]() {                                                                                \
        static const auto f =                                                              \
            reinterpret_cast<decltype(&::name)>(::lazy::symbol(::lazy::Lib::lib, #name)); \
        return f;                                                                          \
    }())
