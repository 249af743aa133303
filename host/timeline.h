// The window's time controls, apart from SDL: the timeline drawn over the bottom of the
// picture, the help shown on F1, and where each control moves to.
//
// The timeline is drawn into the 320 x 200 picture (so it scales with it): a bar over
// the whole run with a mark at each scene's start, the part already played filled,
// "elapsed / total" at the left and, when the pointer is over the bar, the time under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/time.h"

namespace platform::host {

// Rows of the picture that the timeline covers (the bar and its labels).
constexpr int kTimelineTop = 182;
// The bar's horizontal extent, in picture pixels.
constexpr int kBarLeft = 4, kBarRight = 315;

struct TimelineModel {
    OscTicks now = 0, total = 0;
    std::vector<OscTicks> scenes;  // scene starts, in order
    int pointer_x = -1;            // picture column of the pointer over the bar, -1: none
    bool paused = false;
};

// The moment under picture column x (clamped to the bar and to [0, total]).
OscTicks timeline_time_at(int x, OscTicks total);
// The picture column of moment t.
int timeline_x_of(OscTicks t, OscTicks total);
// True when picture row y is on the timeline.
inline bool on_timeline(int y) {
    return y >= kTimelineTop && y < 200;
}

// Draws the timeline / the help into a 320 x 200 ARGB picture.
void draw_timeline(uint32_t* argb, const TimelineModel& model);
void draw_help(uint32_t* argb);
// A one-line notice over the top of the picture (a screenshot's name, the volume), cut at
// the picture's width.
void draw_notice(uint32_t* argb, const std::string& text);
// The program's message (its console text) over the middle of the picture, each line cut
// at the picture's width (80 characters), at most 20 lines (the last ones).
void draw_message(uint32_t* argb, const std::string& message);
// The help's lines (shown on F1, and in the README).
const std::vector<std::string>& help_lines();

// "12.3" style seconds, or "1:02.3" from a minute on.
std::string clock_text(OscTicks t);

// Where the scene keys go: the previous scene's start (the current scene's when more
// than a second into it), the next scene's start (none: -1).
OscTicks previous_scene_start(OscTicks now, const std::vector<OscTicks>& scenes);
OscTicks next_scene_start(OscTicks now, const std::vector<OscTicks>& scenes);

}  // namespace platform::host
