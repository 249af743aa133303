/*
 * Shows each retrace's frame in an SDL window and turns the person's keys and mouse into emulated
 * key bytes, seeks, pause, speed and volume changes. Window::open builds an Impl that holds the
 * SDL window, renderer and textures. The FrameSink calls on_start, on_frame and on_end feed it
 * frames, and on_frame polls events and may block there while the run is paused or scrubbed. A
 * seek sets seek_pending, calls on_seek and asks the machine to exit; the front end reads the
 * target with take_seek, and the next on_start clears it. Between runs, wait() keeps presenting
 * and polling without a machine.
 */
#include "host/sdl/window.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "host/sdl/keymap.h"
#include "host/sdl/sdl_init.h"
#include "host/timeline.h"
#include "outputs/png.h"

// Last: SDL's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/sdl.h"
#ifdef VESKA_HAVE_X11
#include "lazy/x11.h"
#endif

namespace platform::host {

namespace {
// Seconds from SDL's high-resolution counter; only differences between two calls are used (notice
// expiry, timeline visibility, vsync pacing).
double wall_s() {
    return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}
bool file_exists(const std::string& path) {
    struct stat st;
    // Any successful stat counts, directories included; screenshot_path uses this to test
    // candidate names.
    return stat(path.c_str(), &st) == 0;
}
}  // namespace

// Ctrl+C is the front end's to handle; the window only reports its own close.
static int init_video() {
    return init_sdl_subsystem(SDL_INIT_VIDEO);
}

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // An unset or empty variable counts as absent, so SDL is not loaded when neither display is
    // named.
    if ((!x || !*x) && (!w || !*w)) return false;
    std::string why;
    return load_sdl(why) && init_video() == 0;
}

// Everything the window keeps between calls. `argb` always holds the latest emulated frame
// unmodified; overlays are drawn into `composed`, so they never leak into the next frame or a
// screenshot.
struct Window::Impl {
    Machine* machine = nullptr;  // the run in progress
    bool closed = false;
    WindowOptions options;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Streaming texture updated from argb or composed at every present.
    SDL_Texture* picture = nullptr;   // 320 x 200, nearest
    // Render-target texture for the integer-prescaled copy; only used when the renderer supports
    // targets.
    SDL_Texture* enlarged = nullptr;  // 320 kx x 200 ky, bilinear
    Prescale enlarged_scale;
    bool targets = false;
    bool vsync = false;
    int refresh_hz = 0;
    // Replaced in open() by the smaller of the renderer's maximum texture width and height when it
    // reports one; ensure_enlarged keeps the prescaled texture within it.
    int max_texture = 4096;
    std::string renderer_name;
    std::array<uint32_t, 320 * 200> argb{};
    double last_present_s = -1;
    uint64_t presented = 0;
    bool fullscreen = false;
    std::vector<std::string> screenshots;
    // Set when a window key (F11, Alt+Enter, F12) is pressed; since its press never reached the
    // program, its release is eaten here too.
    std::array<bool, SDL_NUM_SCANCODES> swallowed{};  // window keys: their release stays here
    bool shown_a_run = false;  // a run's frames were shown (a later run keeps them on start)

    // Time controls (after set_timeline).
    bool controls = false;
    OscTicks total = 0, now = 0;
    std::vector<OscTicks> scenes;
    bool paused = false, step = false, help = false;
    double timeline_until_s = -1;  // wall time until which the timeline shows
    int pointer_x = -1;            // picture column over the timeline, -1: elsewhere
    bool dragging = false;
    OscTicks scrub_to = -1;  // the moment the drag went to last
    // At most one seek request is outstanding: while it is set, further seeks only move seek_to
    // and neither call on_seek nor ask the machine to exit again.
    bool seek_pending = false;
    OscTicks seek_to = 0;
    std::function<void()> on_seek;
    // Fast forward, sound and notices.
    double speed = 1;
    bool muted = false;
    int volume_tenths = 10;
    double gain = 1;
    std::function<void(double)> on_speed, on_volume;
    std::string notice;
    double notice_until_s = -1;  // wall time; infinity: until the next run starts

    void show_notice(const std::string& text, double seconds) {
        notice = text;
        // A negative duration means indefinite (HUGE_VAL); on_start clears such a notice when the
        // next run starts.
        notice_until_s = seconds < 0 ? HUGE_VAL : wall_s() + seconds;
    }
    bool notice_on() const { return !notice.empty() && wall_s() < notice_until_s; }

    void set_sound() {
        // Sound is silent while muted or fast-forwarding. For example, volume 7 at speed 2 gives
        // 0, and going back to speed 1 gives 0.7. on_volume is called only when the gain actually
        // changes.
        const double g = muted || speed > 1 ? 0 : volume_tenths / 10.0;
        if (g == gain) return;
        gain = g;
        if (on_volume) on_volume(g);
    }
    std::array<uint32_t, 320 * 200> composed{};
    std::string message;  // shown over the picture between runs

    // Goes to moment t: the run in progress is asked to end, and the front end starts
    // a new one there.
    // `keep_in_run`: not past the run's last retraces (a reload goes to the moment shown
    // whatever the timeline says: a refused file may have made the run short).
    void seek(OscTicks t, bool keep_in_run = true) {
        // A negative target is ignored; next_scene_start returns -1 when no scene lies ahead, so
        // Page Down at the last scene does nothing.
        if (t < 0 || closed) return;
        // Never past the run's last retraces, so that there is something to see.
        seek_to = std::max<OscTicks>(t, 0);
        if (keep_in_run && total > 0)
            seek_to = std::min(seek_to, std::max<OscTicks>(0, total - retrace_time(2)));
        if (seek_pending) return;
        seek_pending = true;
        if (on_seek) on_seek();
        if (machine) machine->request_exit(0);
    }

    // A time-control key (it reaches the program all the same).
    void control_key(SDL_Scancode sc) {
        const OscTicks five = osc_from_seconds(5.0);
        // Counting from the pending target lets repeated presses add up before the run restarts.
        // Two Left presses at 30 s go to 25 s and then 20 s.
        const OscTicks at = seek_pending ? seek_to : now;
        switch (sc) {
            case SDL_SCANCODE_F1:
                help = !help;
                break;
            case SDL_SCANCODE_SPACE:
                paused = !paused;
                break;
            case SDL_SCANCODE_PERIOD:
                if (paused) step = true;
                break;
            case SDL_SCANCODE_LEFT:
                seek(std::max<OscTicks>(0, at - five));
                break;
            case SDL_SCANCODE_RIGHT:
                // Forward stops a second before the end.
                seek(std::max(at, std::min(at + five, total - osc_from_seconds(1.0))));
                break;
            case SDL_SCANCODE_PAGEUP:
                seek(previous_scene_start(at, scenes));
                break;
            case SDL_SCANCODE_PAGEDOWN:
                seek(next_scene_start(at, scenes));
                break;
            case SDL_SCANCODE_HOME:
                seek(0);
                break;
            case SDL_SCANCODE_F:
                // Cycles 1, 2, 4, 8 and back to 1.
                speed = speed >= 8 ? 1 : speed * 2;
                if (on_speed) on_speed(speed);
                set_sound();
                show_notice(speed > 1 ? "fast forward " + std::to_string(int(speed)) + "x"
                                      : "normal speed",
                            2.0);
                break;
            case SDL_SCANCODE_M:
                muted = !muted;
                set_sound();
                show_notice(muted ? "sound off" : "sound on", 2.0);
                break;
            case SDL_SCANCODE_MINUS:
            case SDL_SCANCODE_KP_MINUS:
            case SDL_SCANCODE_EQUALS:
            case SDL_SCANCODE_KP_PLUS: {
                const bool up = sc == SDL_SCANCODE_EQUALS || sc == SDL_SCANCODE_KP_PLUS;
                // The volume stays within 1..10 tenths, so '-' at 1 stays at 10 %; any volume
                // change also unmutes.
                volume_tenths = std::clamp(volume_tenths + (up ? 1 : -1), 1, 10);
                muted = false;
                set_sound();
                show_notice("volume " + std::to_string(volume_tenths * 10) + " %", 2.0);
                break;
            }
            default:
                break;
        }
    }

    // Window coordinates to a picture pixel; false outside the picture.
    bool picture_point(int wx, int wy, int& px, int& py) const {
        int ww = 0, wh = 0, ow = 0, oh = 0;
        SDL_GetWindowSize(window, &ww, &wh);
        // The window size is in window coordinates and the output size in pixels; on a high-DPI
        // display they differ, so the event point is scaled to output pixels first. For example, a
        // 960-wide window with a 1920-wide output maps wx 480 to x 960. If picture_rect gave v.x 0
        // and v.w 1920, that is column 160.
        SDL_GetRendererOutputSize(renderer, &ow, &oh);
        if (ww <= 0 || wh <= 0) return false;
        const ViewRect v = picture_rect(ow, oh, options.aspect);
        if (v.w <= 0 || v.h <= 0) return false;
        const double x = double(wx) * ow / ww, y = double(wy) * oh / wh;
        // floor rather than truncation, so points just left of or above the picture give -1 and
        // are rejected instead of rounding to 0.
        px = int(std::floor((x - v.x) * 320 / v.w));
        py = int(std::floor((y - v.y) * 200 / v.h));
        return px >= 0 && px < 320 && py >= 0 && py < 200;
    }

    void mouse(const SDL_Event& e) {
        if (!controls) return;
        int px = -1, py = -1;
        const int wx = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
        const int wy = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
        const bool inside = picture_point(wx, wy, px, py);
        // Any mouse event, inside the picture or not, shows the timeline for two more seconds.
        timeline_until_s = wall_s() + 2.0;
        // While dragging, the pointer keeps its last column when it leaves the bar or the picture,
        // so scrubbing holds its place instead of dropping out.
        pointer_x = inside && (on_timeline(py) || dragging) ? px : (dragging ? pointer_x : -1);
        if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && inside &&
            on_timeline(py)) {
            dragging = true;
            // Reset so that the first motion of a new drag always seeks, even to the moment the
            // previous drag ended on.
            scrub_to = -1;
        }
        // Scrubbing: each column the pointer reaches while the button is held is a seek.
        if (e.type == SDL_MOUSEMOTION && dragging && pointer_x >= 0) {
            const OscTicks t = timeline_time_at(pointer_x, total);
            if (t != scrub_to) {
                scrub_to = t;
                seek(t);
            }
        }
        if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && dragging) {
            dragging = false;
            // A click, or a release away from the last moment the drag went to.
            if (pointer_x >= 0 && timeline_time_at(pointer_x, total) != scrub_to)
                seek(timeline_time_at(pointer_x, total));
        }
    }

    ~Impl() {
        // Textures are destroyed before the renderer that owns them, and the renderer before its
        // window.
        if (enlarged) SDL_DestroyTexture(enlarged);
        if (picture) SDL_DestroyTexture(picture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    void convert(const Frame& f) {
        if (f.mode == 0x13 && f.pixels && f.dac) {
            // Frames with mode 0x13 and both pixel and DAC data go through a 256-entry table built
            // once from the DAC's three bytes per index, then 64000 single lookups. Any other
            // frame is converted by frame_to_rgb to 3 bytes per pixel.
            std::array<uint32_t, 256> lut;
            for (int i = 0; i < 256; i++) {
                const uint8_t* c = f.dac + i * 3;
                lut[i] = 0xFF000000u | uint32_t(dac_to_8bit(c[0])) << 16 |
                         uint32_t(dac_to_8bit(c[1])) << 8 | dac_to_8bit(c[2]);
            }
            for (int i = 0; i < 64000; i++) argb[i] = lut[f.pixels[i]];
            return;
        }
        const std::vector<uint8_t> rgb = frame_to_rgb(f);
        for (int i = 0; i < 64000; i++)
            argb[i] = 0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 |
                      rgb[i * 3 + 2];
    }

    void toggle_fullscreen() {
        fullscreen = !fullscreen;
        SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }

    void screenshot(const Frame& f) {
        // The mkdir result is not checked; an existing directory is fine, and a failure shows up
        // as the PNG write failing below.
        mkdir(options.screenshot_dir.c_str(), 0755);
        const std::string path =
            screenshot_path(options.screenshot_dir, std::time(nullptr), file_exists);
        const std::vector<uint8_t> rgb = aspect_screenshot(f);
        if (write_png_rgb(path, kScreenshotWidth, kScreenshotHeight, rgb.data())) {
            screenshots.push_back(path);
            std::printf("screenshot: %s\n", path.c_str());
            std::fflush(stdout);
            show_notice("screenshot: " + path, 2.0);
        } else {
            show_notice("screenshot: cannot write " + path, 2.0);
        }
    }

    // `f` is the frame shown (none between runs: no screenshot, no key for the program).
    void key(const SDL_KeyboardEvent& e, const Frame* f) {
        const SDL_Scancode sc = e.keysym.scancode;
        // Keeps the index into `swallowed` in range.
        if (sc < 0 || sc >= SDL_NUM_SCANCODES) return;
        const bool down = e.type == SDL_KEYDOWN;
        const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
        if (down && (sc == SDL_SCANCODE_F11 ||
                     (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))) {
            // Held keys auto-repeat; only the first press toggles, but every press of these keys
            // is kept from the program.
            if (!e.repeat) toggle_fullscreen();
            swallowed[sc] = true;
            return;
        }
        if (down && sc == SDL_SCANCODE_F12) {
            // Between runs `f` is null, so F12 is swallowed without writing anything.
            if (!e.repeat && f) screenshot(*f);
            swallowed[sc] = true;
            return;
        }
        if (!down && swallowed[sc]) {
            swallowed[sc] = false;
            return;
        }
        // Control keys are not swallowed: after acting on them, the code below still sends them to
        // the program.
        if (controls && down && !e.repeat) control_key(sc);
        KeyCode code;
        if (!set1_from_sdl_scancode(sc, code)) return;
        // Held keys repeat their make code, as the keyboard's typematic repeat does.
        if (machine && f) machine->keyboard().queue(machine->now(), key_bytes(code, down));
    }

    void poll(const Frame* f) {
        SDL_Event e;
        // Drains every pending event, so several presses since the last retrace are all handled
        // before the frame is shown.
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT:
                    closed = true;
                    // A close asks the run to end; closed also makes take_seek report no seek and
                    // ends wait() and the pause and scrub loops.
                    if (machine) machine->request_exit(0);
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    key(e.key, f);
                    break;
                case SDL_MOUSEMOTION:
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    mouse(e);
                    break;
                default:
                    break;
            }
        }
    }

    void ensure_enlarged(Prescale p) {
        while (320 * p.kx > max_texture && p.kx > 1) p.kx--;
        while (200 * p.ky > max_texture && p.ky > 1) p.ky--;
        // The texture is rebuilt only when the reduced factors change. If creation failed,
        // enlarged stays null, present falls back to the plain picture, and the next call tries
        // again.
        if (enlarged && enlarged_scale.kx == p.kx && enlarged_scale.ky == p.ky) return;
        if (enlarged) SDL_DestroyTexture(enlarged);
        enlarged = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                     320 * p.kx, 200 * p.ky);
        if (enlarged) SDL_SetTextureScaleMode(enlarged, SDL_ScaleModeLinear);
        enlarged_scale = p;
    }

    void present() {
        const uint32_t* shown_pixels = argb.data();
        const bool timeline = controls && (paused || dragging || wall_s() < timeline_until_s);
        const bool noticed = notice_on();
        if (timeline || help || !message.empty() || noticed) {
            // Overlays are drawn in this order, so help covers the timeline, which covers the
            // notice and the message.
            composed = argb;
            if (!message.empty()) draw_message(composed.data(), message);
            if (noticed) draw_notice(composed.data(), notice);
            if (timeline)
                draw_timeline(composed.data(),
                              {seek_pending ? seek_to : now, total, scenes, pointer_x, paused});
            if (help) draw_help(composed.data());
            shown_pixels = composed.data();
        }
        SDL_UpdateTexture(picture, nullptr, shown_pixels, 320 * 4);
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer, &ow, &oh);
        const ViewRect v = picture_rect(ow, oh, options.aspect);
        const Prescale p = sharp_prescale(v.w, v.h);
        SDL_Texture* shown = picture;
        // When the view is not an exact multiple, the picture is first copied with nearest
        // sampling into an integer-multiple texture, then that texture is scaled bilinearly to the
        // view. Pixels stay sharp and only their edges are blended.
        if (!p.exact && targets) {
            ensure_enlarged(p);
            if (enlarged && SDL_SetRenderTarget(renderer, enlarged) == 0) {
                SDL_RenderCopy(renderer, picture, nullptr, nullptr);
                shown = enlarged;
            }
            // Always back to the window, even when switching to the texture failed, so the clear
            // and copy below draw on screen.
            SDL_SetRenderTarget(renderer, nullptr);
        }
        // Clearing to black before the copy fills the bars around the picture.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect dst{v.x, v.y, v.w, v.h};
        SDL_RenderCopy(renderer, shown, nullptr, &dst);
        SDL_RenderPresent(renderer);
        presented++;
    }
};

namespace {

// While alive, character conversions run in a UTF-8 locale: the window system's library
// converts the title through the current locale (in the "C" locale it marks the UTF-8
// bytes as Latin-1 and leaves the UTF-8 name out), so window managers get the title as
// UTF-8 only this way. The process's locale is back as it was afterwards.
class Utf8Titles {
  public:
    Utf8Titles() {
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        if (now) saved_ = now;
        // "" takes the locale from the environment first; each candidate is checked by its
        // codeset, because setlocale can accept a name whose codeset is not UTF-8.
        for (const char* name : {"", "C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (!std::setlocale(LC_CTYPE, name)) continue;
            const std::string codeset = nl_langinfo(CODESET);
            if (codeset == "UTF-8" || codeset == "utf8") return;
        }
        // No UTF-8 locale was found: the previous locale is put back, and the destructor sets it
        // again harmlessly.
        std::setlocale(LC_CTYPE, saved_.c_str());
    }
    ~Utf8Titles() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    Utf8Titles(const Utf8Titles&) = delete;
    Utf8Titles& operator=(const Utf8Titles&) = delete;

  private:
    // Used when setlocale cannot report the current locale.
    std::string saved_ = "C";
};

}  // namespace

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string& error) {
    if (!load_sdl(error)) {
        error = "window: " + error;
        return nullptr;
    }
    if (init_video() != 0) {
        error = std::string("window: ") + SDL_GetError();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->fullscreen = options.fullscreen;
    int w = options.width, h = options.height;
    if (w <= 0 || h <= 0) default_window_size(options.aspect, w, h);
    // Nothing is sized in screen coordinates; the high-DPI flag lets the renderer output more
    // pixels than the window size, which picture_point accounts for.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The renderer may make the window anew, setting its title again.
    const Utf8Titles utf8;
    impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!impl->window) {
        error = std::string("window: ") + SDL_GetError();
        return nullptr;
    }
    // Below one emulated pixel per picture pixel the picture could not be shown whole.
    SDL_SetWindowMinimumSize(impl->window, 320, 200);
    Uint32 rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    if (options.vsync) rflags |= SDL_RENDERER_PRESENTVSYNC;
    impl->renderer = SDL_CreateRenderer(impl->window, -1, rflags);
    // If the accelerated, target-capable or vsync renderer cannot be made, any renderer SDL offers
    // is accepted. The flags read back below say what was actually obtained.
    if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->window, -1, 0);
    if (!impl->renderer) {
        error = std::string("window: no renderer: ") + SDL_GetError();
        return nullptr;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(impl->renderer, &info);
    impl->renderer_name = info.name ? info.name : "";
    impl->targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    impl->vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    if (info.max_texture_width > 0)
        impl->max_texture = std::min(info.max_texture_width, info.max_texture_height);
    SDL_DisplayMode mode{};
    // refresh_hz stays 0 when the mode is unknown; on_frame then assumes 60 Hz.
    if (SDL_GetWindowDisplayMode(impl->window, &mode) == 0) impl->refresh_hz = mode.refresh_rate;
    impl->picture = SDL_CreateTexture(impl->renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, 320, 200);
    if (!impl->picture) {
        error = std::string("window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_SetTextureScaleMode(impl->picture, SDL_ScaleModeNearest);
    // Shows the zero-initialised picture right away, before the first run starts.
    impl->present();
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

void Window::on_start(Machine& machine) {
    Impl& w = *impl_;
    w.machine = &machine;
    w.seek_pending = false;
    // Only an indefinite notice (from notice()) ends here; a timed one, such as a screenshot name,
    // runs its two seconds.
    if (w.notice_until_s == HUGE_VAL) w.notice.clear();  // what was prepared is ready
    // A later run (a seek) keeps the last picture until its first frame comes.
    if (w.shown_a_run) return;
    // The first run shows the machine's current frame at once; later runs keep the previous
    // picture until their first retrace arrives.
    w.convert(machine.vga().current_frame());
    w.present();
}

void Window::on_frame(const Frame& frame) {
    Impl& w = *impl_;
    // After a seek was asked for, the run only ends: its last frames are not shown.
    if (w.seek_pending) return;
    w.now = frame.time;
    w.shown_a_run = true;
    w.convert(frame);
    // Events are polled after convert, so a screenshot taken now saves this frame.
    w.poll(&frame);
    // A key or click in this poll may have asked for a seek; the frame is then not shown.
    if (w.seek_pending) return;
    // Paused: the machine waits here and the window keeps answering, until the person
    // resumes, steps, goes elsewhere or closes it.
    if (w.paused && !w.step) {
        // Presents every 30 ms or so, even without events, so notices and the timeline still
        // expire while paused.
        while (w.paused && !w.step && !w.seek_pending && !w.closed) {
            w.present();
            SDL_WaitEventTimeout(nullptr, 30);
            w.poll(&frame);
        }
        // The next frame after a wait is presented at once instead of being skipped by the vsync
        // check below.
        w.last_present_s = -1;
        if (w.seek_pending) return;
    }
    // Scrubbing: the run waits at the moment shown while the button is held, until the
    // pointer goes to another moment or the button is released.
    if (w.dragging) {
        while (w.dragging && !w.seek_pending && !w.closed) {
            w.present();
            SDL_WaitEventTimeout(nullptr, 30);
            w.poll(&frame);
        }
        w.last_present_s = -1;
        if (w.seek_pending) return;
    }
    // A '.' step lets exactly this one frame through; the next frame pauses again.
    w.step = false;
    // With vsync on a screen slower than the retraces, a present waits for the screen's
    // next refresh. Presenting again only 0.9 refresh after the last present returned
    // shows the newest frame once per refresh and keeps each wait short, so the machine
    // keeps its pace.
    if (w.vsync && w.last_present_s >= 0) {
        const int hz = w.refresh_hz > 0 ? w.refresh_hz : 60;
        // At 60 Hz the threshold is 15 ms. Frames come about every 14.3 ms, so a frame arriving
        // 14.3 ms after the last present is skipped and the next one is shown. Screens at 70 Hz or
        // faster never skip.
        if (hz < 70 && wall_s() - w.last_present_s < 0.9 / hz) return;
    }
    w.present();
    w.last_present_s = wall_s();
}

void Window::on_end(OscTicks) {
    impl_->present();
    // Events handled after the run ended no longer reach its machine (no key queueing, no exit
    // request).
    impl_->machine = nullptr;
}

void Window::set_timeline(OscTicks total, std::vector<OscTicks> scenes) {
    impl_->controls = true;
    impl_->total = total;
    impl_->scenes = std::move(scenes);
}

void Window::set_on_seek(std::function<void()> f) {
    impl_->on_seek = std::move(f);
}

void Window::set_on_speed(std::function<void(double)> f) {
    impl_->on_speed = std::move(f);
}

void Window::set_on_volume(std::function<void(double)> f) {
    impl_->on_volume = std::move(f);
}

double Window::speed() const {
    return impl_->speed;
}

double Window::volume() const {
    return impl_->gain;
}

void Window::notice(const std::string& text) {
    impl_->show_notice(text, -1);
    impl_->present();
}

std::string Window::notice_shown() const {
    return impl_->notice_on() ? impl_->notice : std::string();
}

bool Window::take_seek(OscTicks& t) {
    // seek_pending is not cleared here; on_start or wait() clears it, so asking twice gives the
    // same moment.
    if (!impl_->seek_pending || impl_->closed) return false;
    t = impl_->seek_to;
    return true;
}

bool Window::paused() const {
    return impl_->paused;
}

void Window::go_to(OscTicks t) {
    // Without keep_in_run the target may lie beyond the timeline's last retraces.
    impl_->seek(t, false);
}

OscTicks Window::shown_at() const {
    return impl_->now;
}

Window::Wake Window::wait(const std::string& message, const std::function<bool()>& poll) {
    Impl& w = *impl_;
    // Without a machine, keys are not queued and seeks do not ask for an exit. poll(nullptr) below
    // also disables screenshots.
    w.machine = nullptr;
    w.message = message;
    w.seek_pending = false;
    Wake wake = Wake::poll;
    for (;;) {
        w.present();
        SDL_WaitEventTimeout(nullptr, 30);
        w.poll(nullptr);
        // Checked in this order: a close wins over a seek, and a seek over the caller's poll.
        if (w.closed) {
            wake = Wake::closed;
            break;
        }
        if (w.seek_pending) {
            wake = Wake::seek;
            break;
        }
        if (poll && poll()) break;
    }
    w.message.clear();
    return wake;
}

const std::string& Window::message() const {
    return impl_->message;
}

bool Window::closed() const {
    return impl_->closed;
}

bool Window::fullscreen() const {
    // Reads the window's flags rather than the toggled field, so it reports what SDL applied.
    return (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void Window::client_rect(int& x, int& y, int& w, int& h) const {
    SDL_GetWindowPosition(impl_->window, &x, &y);
    SDL_GetWindowSize(impl_->window, &w, &h);
}

uint64_t Window::frames_presented() const {
    return impl_->presented;
}

const std::vector<std::string>& Window::screenshots() const {
    return impl_->screenshots;
}

std::string Window::renderer_name() const {
    return impl_->renderer_name;
}

std::string Window::title() const {
    const char* t = SDL_GetWindowTitle(impl_->window);
    return t ? t : "";
}

bool Window::desktop_title(std::string& title) const {
    title.clear();
#ifdef VESKA_HAVE_X11
    std::string why;
    if (!lazy::open(lazy::Lib::x11, why)) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(impl_->window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, up to 4096 bytes of title. Only a UTF8_STRING property of
    // 8-bit items is used; if the property is missing or of another type, the title stays empty
    // and the function still returns true.
    if (XGetWindowProperty(display, info.info.x11.window, name, 0, 1024, False, utf8, &type,
                           &format, &count, &after, &data) == Success &&
        type == utf8 && format == 8 && data)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return true;
#else
    return false;
#endif
}

void push_quit_event() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

void push_click_event(int x, int y) {
    // Motion first, then press and release at the same point. With no motion between press and
    // release, a click on the timeline seeks once, at the release.
    for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        SDL_PushEvent(&e);
    }
}

void push_pointer_event(Pointer what, int x, int y) {
    SDL_Event e{};
    if (what == Pointer::move) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.type = what == Pointer::press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = what == Pointer::press ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
    }
    SDL_PushEvent(&e);
}

void push_key_event(int sdl_scancode, bool down, bool alt_held) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_Scancode(sdl_scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(sdl_scancode));
    // Only the left Alt can be simulated; other modifiers are always off.
    e.key.keysym.mod = alt_held ? KMOD_LALT : KMOD_NONE;
    SDL_PushEvent(&e);
}

}  // namespace platform::host
