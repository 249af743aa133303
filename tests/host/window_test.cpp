// The window on a real X display (Xvfb in CI). Each test skips itself when no display
// is available. Run the suite as:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env SDL_AUDIODRIVER=dummy veska_tests
#include "host/sdl/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "host/pacer.h"
#include "platform/pc.h"
#include "outputs/png.h"
#include "tests/support/pc_fixture.h"

namespace {

using platform::host::Aspect;

// ---- The X display as a picture ------------------------------------------------------
struct ScreenShot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * w + x) * 3; }
};

bool grab_screen(const std::string& path, ScreenShot& s) {
    const std::string cmd = "import -silent -window root -depth 8 'ppm:" + path + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    const bool ok = std::fscanf(f, "P6 %d %d %d", &s.w, &s.h, &maxval) == 3 && maxval == 255 &&
                    std::fgetc(f) != EOF;
    if (ok) {
        s.rgb.resize(size_t(s.w) * s.h * 3);
        if (std::fread(s.rgb.data(), 1, s.rgb.size(), f) != s.rgb.size()) s.rgb.clear();
    }
    std::fclose(f);
    return ok && !s.rgb.empty();
}

// ---- Programs the tests run -------------------------------------------------------------
// A picture of 8 x 5 blocks of 40 x 40 pixels, block b in colour b + 1, all distinct.
uint8_t block_colour(int index, int component) {
    const int digit[3] = {index % 4, (index / 4) % 4, index / 16};
    return uint8_t(16 + digit[component] * 15);
}

std::function<void()> g_body;  // what the running program does after its set-up

int blocks_program() {
    set_video_mode(0x13);
    outportb(0x3C8, 1);
    for (int i = 1; i <= 40; i++)
        for (int c = 0; c < 3; c++) outportb(0x3C9, block_colour(i, c));
    uint8_t* screen = screen_memory();
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) screen[y * 320 + x] = uint8_t(1 + (y / 40) * 8 + x / 40);
    if (g_body) g_body();
    return 0;
}

bool g_hook_ran = false;
void exit_hook() {
    g_hook_ran = true;
}
int sleeping_program() {
    dos_atexit(&exit_hook);
    sleep_s(30);
    return 5;  // never reached when the window closes
}

std::vector<uint8_t> g_key_bytes;
void key_handler() {
    g_key_bytes.push_back(inportb(0x60));
    outportb(0x20, 0x20);
}
int key_program() {
    setvect(9, &key_handler);
    delay_ms(500);
    return 0;
}

class WindowTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        if (!platform::host::display_available()) GTEST_SKIP() << "no display";
        g_body = nullptr;
        g_hook_ran = false;
        g_key_bytes.clear();
    }
    void TearDown() override {
        window_.reset();
        PcTest::TearDown();
    }
    // A fresh machine with a pacer and a window of the given client size.
    void open(Aspect aspect, int w = 800, int h = 600) {
        platform::Machine& m = boot();
        platform::host::WindowOptions o;
        o.aspect = aspect;
        o.width = w;
        o.height = h;
        o.vsync = false;
        o.screenshot_dir = dir();
        std::string error;
        window_ = platform::host::Window::open(o, error);
        ASSERT_TRUE(window_) << error;
        m.outputs().set_pacing(&pacer_);
        m.outputs().add(window_.get());
    }
    platform::host::RealTimePacer pacer_;
    std::unique_ptr<platform::host::Window> window_;
};

// Window managers read the title's UTF-8 name, whatever the process's locale.
TEST_F(WindowTest, WindowManagersGetTheTitleAsUtf8) {
    open(Aspect::crt);
    std::string seen;
    if (!window_->desktop_title(seen)) GTEST_SKIP() << "the window system cannot be asked";
    EXPECT_EQ(seen, window_->title());
    EXPECT_EQ(seen, "veska \xE2\x80\x94 ending");
}

TEST_F(WindowTest, ShowsThePictureInPlaceWithItsAspect) {
    struct Row {
        Aspect aspect;
        platform::host::ViewRect picture;  // within the 800 x 600 client area
    };
    const Row rows[] = {{Aspect::crt, {0, 0, 800, 600}}, {Aspect::square, {0, 50, 800, 500}}};
    for (const Row& row : rows) {
        const char* name = row.aspect == Aspect::crt ? "crt" : "square";
        open(row.aspect);
        if (HasFatalFailure()) return;
        ScreenShot shot;
        bool grabbed = false;
        // The window may take a moment to appear on a slow or busy machine: look again
        // until the picture's top-left block shows (a few seconds at most).
        g_body = [&] {
            for (int attempt = 0; attempt < 15; attempt++) {
                delay_ms(200);
                grabbed = grab_screen(dir() + "/screen.ppm", shot);
                if (!grabbed || !window_) continue;
                int wx, wy, ww, wh;
                window_->client_rect(wx, wy, ww, wh);
                const auto p = platform::host::picture_rect(ww, wh, row.aspect);
                const uint8_t* c = shot.at(wx + p.x + p.w / 32, wy + p.y + p.h / 20);
                if (c[0] == platform::dac_to_8bit(block_colour(1, 0)) &&
                    c[2] == platform::dac_to_8bit(block_colour(1, 2)))
                    break;
            }
        };
        EXPECT_EQ(run(&blocks_program), 0);
        ASSERT_TRUE(grabbed) << name << ": the X display could not be read (ImageMagick import)";

        int wx, wy, ww, wh;
        window_->client_rect(wx, wy, ww, wh);
        ASSERT_EQ(ww, 800) << name;
        ASSERT_EQ(wh, 600) << name;
        ASSERT_LE(wx + ww, shot.w) << name;
        ASSERT_LE(wy + wh, shot.h) << name;
        const auto& p = row.picture;
        EXPECT_EQ(platform::host::picture_rect(ww, wh, row.aspect), p) << name;

        // The picture's extent: the bounding box of everything that is not black.
        int x0 = ww, y0 = wh, x1 = -1, y1 = -1;
        for (int y = 0; y < wh; y++) {
            for (int x = 0; x < ww; x++) {
                const uint8_t* c = shot.at(wx + x, wy + y);
                if (c[0] + c[1] + c[2] < 24) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
        EXPECT_EQ(x0, p.x) << name;
        EXPECT_EQ(y0, p.y) << name;
        EXPECT_EQ(x1 - x0 + 1, p.w) << name;
        EXPECT_EQ(y1 - y0 + 1, p.h) << name;

        // Every block in its place, in its colour.
        for (int b = 0; b < 40; b++) {
            const int px = (b % 8) * 40 + 20, py = (b / 8) * 40 + 20;
            const int sx = wx + p.x + px * p.w / 320, sy = wy + p.y + py * p.h / 200;
            const uint8_t* c = shot.at(sx, sy);
            for (int k = 0; k < 3; k++) {
                const int want = platform::dac_to_8bit(block_colour(b + 1, k));
                EXPECT_NEAR(c[k], want, 2) << name << ": block " << b << " component " << k;
            }
        }
        window_.reset();
    }
}

TEST_F(WindowTest, ClosingEndsTheProgramThroughItsExitPath) {
    open(Aspect::crt, 640, 480);
    if (HasFatalFailure()) return;
    EXPECT_EQ(window_->title(), "veska \xE2\x80\x94 ending");
    pc().schedule(platform::osc_from_seconds(0.2), [] { platform::host::push_quit_event(); });
    EXPECT_EQ(run(&sleeping_program), 0);
    EXPECT_TRUE(g_hook_ran);
    EXPECT_LT(platform::seconds_from_osc(pc().now()), 0.5);
}

// SDL scancodes are USB HID usage numbers.
constexpr int kHidA = 0x04, kHidLeft = 0x50, kHidEnter = 0x28, kHidF11 = 0x44, kHidF12 = 0x45;

TEST_F(WindowTest, KeysBecomeScanCodesExceptTheWindowsOwn) {
    open(Aspect::crt, 640, 480);
    if (HasFatalFailure()) return;
    using platform::host::push_key_event;
    bool full_after_f11 = false;
    auto at = [&](double s, std::function<void()> fn) {
        pc().schedule(platform::osc_from_seconds(s), std::move(fn));
    };
    at(0.10, [] {
        push_key_event(kHidA, true);
        push_key_event(kHidA, false);
        push_key_event(kHidLeft, true);
        push_key_event(kHidLeft, false);
        push_key_event(kHidF11, true);
        push_key_event(kHidF11, false);
    });
    at(0.20, [&] {
        full_after_f11 = window_->fullscreen();
        push_key_event(kHidEnter, true, true);  // Alt+Enter
        push_key_event(kHidEnter, false, true);
        push_key_event(kHidF12, true);
        push_key_event(kHidF12, false);
    });
    EXPECT_EQ(run(&key_program), 0);
    EXPECT_EQ(g_key_bytes, (std::vector<uint8_t>{0x1E, 0x9E, 0xE0, 0x4B, 0xE0, 0xCB}));
    EXPECT_TRUE(full_after_f11);
    EXPECT_FALSE(window_->fullscreen());

    // F12: a 1600 x 1200 PNG in the screenshot folder.
    ASSERT_EQ(window_->screenshots().size(), 1u);
    std::ifstream png(window_->screenshots()[0], std::ios::binary);
    std::vector<uint8_t> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(png) << window_->screenshots()[0];
    auto be32 = [&](int o) {
        return uint32_t(head[o]) << 24 | uint32_t(head[o + 1]) << 16 | uint32_t(head[o + 2]) << 8 |
               head[o + 3];
    };
    EXPECT_EQ(be32(16), 1600u);
    EXPECT_EQ(be32(20), 1200u);
}

// Fast forward, sound off, volume: the window tells the pacer and the sound device, says
// so over the picture, and the keys still reach the program; F12 names its file there.
TEST_F(WindowTest, SpeedAndSoundKeysTellThePacerAndTheDevice) {
    open(Aspect::crt, 640, 480);
    if (HasFatalFailure()) return;
    using platform::host::push_key_event;
    constexpr int kHidF = 9, kHidM = 16, kHidMinus = 45;
    window_->set_timeline(platform::osc_from_seconds(1), {});
    std::vector<double> speeds, gains;
    window_->set_on_speed([&](double s) {
        speeds.push_back(s);
        pacer_.set_speed(s);
    });
    window_->set_on_volume([&](double g) { gains.push_back(g); });
    auto press = [](int key) {
        push_key_event(key, true);
        push_key_event(key, false);
    };
    std::string after_ff, after_shot;
    auto at = [&](double s, std::function<void()> fn) {
        pc().schedule(platform::osc_from_seconds(s), std::move(fn));
    };
    at(0.10, [&] {
        press(kHidF);  // 2x, silent while fast
        press(kHidM);  // sound off
    });
    at(0.20, [&] {
        after_ff = window_->notice_shown();
        press(kHidF);      // 4x
        press(kHidF);      // 8x
        press(kHidF);      // back to 1x, still off
        press(kHidMinus);  // 90 %, on again
        press(kHidF12);
    });
    at(0.30, [&] { after_shot = window_->notice_shown(); });
    EXPECT_EQ(run(&key_program), 0);
    EXPECT_EQ(speeds, (std::vector<double>{2, 4, 8, 1}));
    EXPECT_EQ(gains, (std::vector<double>{0, 0.9}));
    EXPECT_EQ(window_->speed(), 1.0);
    EXPECT_EQ(after_ff, "sound off");
    ASSERT_EQ(window_->screenshots().size(), 1u);
    EXPECT_EQ(after_shot, "screenshot: " + window_->screenshots()[0]);
    EXPECT_EQ(g_key_bytes, (std::vector<uint8_t>{0x21, 0xA1, 0x32, 0xB2, 0x21, 0xA1, 0x21, 0xA1,
                                                 0x21, 0xA1, 0x0C, 0x8C}));
}

}  // namespace
