#include "host/sdl/sdl_init.h"

#include <SDL.h>

namespace platform::host {

int init_sdl_subsystem(uint32_t flags) {
    if (SDL_WasInit(flags) == flags) return 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(flags);
}

}  // namespace platform::host
