// Starting SDL's subsystems for the window and the sound device.
#pragma once

#include <cstdint>
#include <string>

namespace platform::host {

// Opens the SDL library, which the program loads only when it is used (lazy/lazy_lib.h).
// False, with why, when it cannot: the callers then report no window or no sound.
bool load_sdl(std::string& error);

// SDL_InitSubSystem with the settings every user here needs: SDL leaves Ctrl+C to the
// front end. A subsystem once started stays up for the rest of the process: windows and
// devices come and go (tests open many), while the libraries SDL loads for it stay
// loaded, as they expect. Returns SDL_InitSubSystem's result (0: running).
int init_sdl_subsystem(uint32_t flags);

}  // namespace platform::host
