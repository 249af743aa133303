// Xlib's header and the few Xlib functions the window calls (its title as window
// managers read it), opened on first use (lazy/lazy_lib.h). Include after every other
// header.
#pragma once

#include <X11/Xlib.h>

#include "lazy/lazy_lib.h"

#define XFree VESKA_LAZY(x11, XFree)
#define XGetWindowProperty VESKA_LAZY(x11, XGetWindowProperty)
#define XInternAtom VESKA_LAZY(x11, XInternAtom)
