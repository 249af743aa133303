// Observation point of the effects for tests and benchmarks.
#pragma once

#include <cstdint>

// Number of frames the effects have shown (copies of mcga1 to the screen) so far.
uint32_t effects_frames_shown();
