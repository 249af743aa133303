#include "host/sdl/sdl_init.h"

// Last: SDL's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/sdl.h"

namespace platform::host {

bool load_sdl(std::string& error) {
    return lazy::open(lazy::Lib::sdl, error);
}

int init_sdl_subsystem(uint32_t flags) {
    if (SDL_WasInit(flags) == flags) return 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(flags);
}

}  // namespace platform::host
