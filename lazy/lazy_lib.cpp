#include "lazy/lazy_lib.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// The names the libraries were found under when the program was built (CMake reads
// them from the libraries themselves).
#ifndef VESKA_SONAME_SDL
#define VESKA_SONAME_SDL "libSDL2-2.0.so.0"
#endif
#ifndef VESKA_SONAME_X11
#define VESKA_SONAME_X11 "libX11.so.6"
#endif
#ifndef VESKA_SONAME_AVFORMAT
#define VESKA_SONAME_AVFORMAT "libavformat.so.59"
#endif
#ifndef VESKA_SONAME_AVCODEC
#define VESKA_SONAME_AVCODEC "libavcodec.so.59"
#endif
#ifndef VESKA_SONAME_AVUTIL
#define VESKA_SONAME_AVUTIL "libavutil.so.57"
#endif
#ifndef VESKA_SONAME_SWSCALE
#define VESKA_SONAME_SWSCALE "libswscale.so.6"
#endif
#ifndef VESKA_SONAME_SWRESAMPLE
#define VESKA_SONAME_SWRESAMPLE "libswresample.so.4"
#endif
#ifndef VESKA_SONAME_FREETYPE
#define VESKA_SONAME_FREETYPE "libfreetype.so.6"
#endif
#ifndef VESKA_SONAME_HARFBUZZ
#define VESKA_SONAME_HARFBUZZ "libharfbuzz.so.0"
#endif

namespace lazy {

namespace {

struct Library {
    explicit Library(const char* name) : soname(name) {}
    const char* soname;
    std::once_flag once;
    void* handle = nullptr;
    std::string error;
};

// In the order of lazy::Lib.
Library g_libs[] = {
    Library(VESKA_SONAME_SDL),     Library(VESKA_SONAME_X11),        Library(VESKA_SONAME_AVFORMAT),
    Library(VESKA_SONAME_AVCODEC), Library(VESKA_SONAME_AVUTIL),     Library(VESKA_SONAME_SWSCALE),
    Library(VESKA_SONAME_SWRESAMPLE), Library(VESKA_SONAME_FREETYPE), Library(VESKA_SONAME_HARFBUZZ),
};

Library& library(Lib lib) {
    Library& l = g_libs[int(lib)];
    std::call_once(l.once, [&l] {
        // Every symbol resolved now: a library too old for what we call fails here, once.
        l.handle = dlopen(l.soname, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            const char* why = dlerror();
            l.error = std::string("cannot load ") + l.soname + " (" + (why ? why : "not found") + ")";
        }
    });
    return l;
}

}  // namespace

bool open(Lib lib, std::string& error) {
    Library& l = library(lib);
    if (!l.handle) error = l.error;
    return l.handle != nullptr;
}

bool open(std::initializer_list<Lib> libs, std::string& error) {
    for (Lib lib : libs)
        if (!open(lib, error)) return false;
    return true;
}

bool is_open(Lib lib) {
    Library& l = g_libs[int(lib)];
    // A handle that dlopen gives back without loading: the library is already in.
    void* h = dlopen(l.soname, RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

void* symbol(Lib lib, const char* name) {
    Library& l = library(lib);
    void* f = l.handle ? dlsym(l.handle, name) : nullptr;
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                     l.handle ? (std::string(l.soname) + " has no " + name).c_str()
                              : l.error.c_str());
        std::exit(1);
    }
    return f;
}

}  // namespace lazy
