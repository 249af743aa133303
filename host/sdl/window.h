// The window: shows the emulated VGA's picture as it is at each retrace, turns the
// host's keys into the keyboard controller's scan codes, and ends the program when
// the person closes it.
//
// Frames arrive from the machine at every retrace (70.086 Hz). The picture keeps the
// CRT's 4:3 shape by default (Aspect::square for square pixels), is centred with black
// bars in a resizable window and is scaled sharply (see host/view.h). With
// vsync on a slower screen the newest frame is shown at each refresh and the others are
// skipped, so the machine's pace never depends on the display's.
//
// Keys:   Alt+Enter or F11  full screen on/off
//         F12               1600 x 1200 PNG screenshot in the CRT's aspect (its name shows
//                           over the picture for two seconds and goes to stdout)
//         anything else     set-1 scan codes (0xE0 prefix for extended keys) queued at
//                           the keyboard controller at the current virtual time
// Closing the window asks the machine to end the program through its normal exit
// path (its exit hooks run).
//
// Time controls (after set_timeline): Space pauses and resumes, '.' steps one retrace
// while paused, Left / Right go 5 s back / forward, Page Up / Page Down to the previous /
// next scene, Home to the start, F1 shows the help over the picture, F steps the fast
// forward through 2x, 4x, 8x and back to 1x (silent while fast), M turns the sound off and
// on, '-' and '=' set the volume in tenths. These keys reach the program as well, so
// nothing is taken from it. Moving the mouse shows the timeline over the bottom of the
// picture for two seconds (it stays while paused); a click on it goes to the moment under
// the pointer, and a drag scrubs: while the button is held the picture follows the
// pointer (the run waits at each moment), and on release it plays on from there. Going
// to a moment calls on_seek, asks the run to end and shows nothing more of it; the front
// end then takes the moment (take_seek) and starts a new run seen from there, which the
// window shows. The window does not pace or play: on_speed and on_volume tell the pacer
// and the sound device.
//
// The window does not pace the machine; a RealTimePacer as the pacing clock does. One
// window serves any number of runs: each run's start gives it that run's machine.
//
//     platform::host::RealTimePacer pacer;
//     auto window = platform::host::Window::open({}, error);
//     machine.outputs().set_pacing(&pacer);
//     machine.outputs().add(window.get());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/view.h"
#include "platform/machine.h"

namespace platform::host {

struct WindowOptions {
    Aspect aspect = Aspect::crt;
    bool fullscreen = false;
    int width = 0, height = 0;  // client size; 0: three times the picture
    std::string title = "veska \xE2\x80\x94 ending";
    std::string screenshot_dir = ".";
    bool vsync = true;
};

// True when $DISPLAY or $WAYLAND_DISPLAY is set and the video system starts.
bool display_available();

class Window : public FrameSink {
  public:
    static std::unique_ptr<Window> open(const WindowOptions& options, std::string& error);
    ~Window() override;
    void on_start(Machine& machine) override;
    void on_frame(const Frame& frame) override;
    void on_end(OscTicks end_time) override;

    // Time controls: the run's length and its scene starts.
    void set_timeline(OscTicks total, std::vector<OscTicks> scenes);
    // Called when a moment is asked for, before the run is asked to end.
    void set_on_seek(std::function<void()> f);
    // Called with the fast forward's speed (1, 2, 4, 8) when it changes.
    void set_on_speed(std::function<void(double)> f);
    // Called with the sound's gain (0 muted or fast, else the volume 0.1 .. 1) when it
    // changes.
    void set_on_volume(std::function<void(double)> f);
    double speed() const;
    double volume() const;  // the gain last given to on_volume
    // Shows `text` over the top of the picture until the next run starts (the front end
    // saying what it prepares before the first run); empty: none.
    void notice(const std::string& text);
    // The notice shown now (a screenshot's name for two seconds, a preparation), or "".
    std::string notice_shown() const;
    // The moment asked for by the run that just ended; false when none (or closed).
    bool take_seek(OscTicks& t);
    bool paused() const;
    // Asks for moment t as a seek does, even past the timeline's end (the front end
    // reloading what is shown).
    void go_to(OscTicks t);
    // The virtual time of the frame shown last.
    OscTicks shown_at() const;
    // Between runs: shows the last picture with `message` over it (empty: none) and keeps
    // answering the person until the window is closed, a moment is asked for (take_seek
    // gives it), or `poll` returns true; `poll` is called about every 30 ms.
    enum class Wake { closed, seek, poll };
    Wake wait(const std::string& message, const std::function<bool()>& poll);
    // What wait() shows over the picture.
    const std::string& message() const;

    // For the front end and tests.
    bool closed() const;  // the person closed it (no further run should start)
    bool fullscreen() const;
    // The client area's place on the desktop, in screen pixels.
    void client_rect(int& x, int& y, int& w, int& h) const;
    uint64_t frames_presented() const;
    const std::vector<std::string>& screenshots() const;
    std::string renderer_name() const;
    std::string title() const;
    // The title as the window system hands it to window managers (its UTF-8 name, empty
    // when it keeps none). False when the window system cannot be asked.
    bool desktop_title(std::string& title) const;

    struct Impl;

  private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Synthetic events, handled at the next retrace exactly like a person's (tests, tools).
void push_quit_event();
void push_key_event(int sdl_scancode, bool down, bool alt_held = false);
// A click (press and release) at a point of the window's client area.
void push_click_event(int x, int y);
// The pointer moves there (with the left button held after a press), or the left button
// goes down or up there.
enum class Pointer { move, press, release };
void push_pointer_event(Pointer what, int x, int y);

}  // namespace platform::host
