/*
 * Checks the host view's display-free helpers: how the picture rectangle is fitted and centred in
 * a client area for each aspect, which whole scale factors sharp prescaling picks, that a mode
 * 0x13 screenshot becomes a 1600 x 1200 image of 5 x 6 blocks, how screenshot names get a number
 * when the plain name is taken, and how SDL scancodes map to the machine's scan codes. Each test
 * is a table of cases or a single built-up input, and no test depends on another.
 */
#include "host/view.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/sdl/keymap.h"
#include "platform/keys.h"
#include "platform/time.h"

namespace {

using platform::host::Aspect;
using platform::host::ViewRect;

TEST(View, PictureRectKeepsTheShapeCentred) {
    struct Row {
        int w, h;
        Aspect aspect;
        ViewRect expect;
    };
    // crt fits 4:3 and square fits 320:200. For example, 1920 x 1080 crt gives 1440 x 1080,
    // centred at (1920 - 1440) / 2 = 240, and 960 x 720 square gives 960 x 600 at (720 - 600) / 2
    // = 60. A zero-sized area gives an empty rectangle.
    const Row rows[] = {
        {960, 720, Aspect::crt, {0, 0, 960, 720}},
        {1920, 1080, Aspect::crt, {240, 0, 1440, 1080}},  // pillar-box
        {800, 800, Aspect::crt, {0, 100, 800, 600}},      // letter-box
        {960, 720, Aspect::square, {0, 60, 960, 600}},
        {1920, 1080, Aspect::square, {96, 0, 1728, 1080}},
        {321, 241, Aspect::crt, {0, 0, 321, 241}},  // rounds to the nearest pixel
        {0, 480, Aspect::crt, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(platform::host::picture_rect(r.w, r.h, r.aspect), r.expect)
            << r.w << "x" << r.h << (r.aspect == Aspect::crt ? " crt" : " square");
    }
}

TEST(View, SharpPrescaleCoversTheTargetWithWholeFactors) {
    struct Row {
        int w, h, kx, ky;
        bool exact;
    };
    // Each factor is the smallest whole number whose scaled size reaches the target. For example,
    // 1440 x 1080 needs 5 x 6, since 320 * 5 = 1600 >= 1440 and 200 * 6 = 1200 >= 1080. exact
    // holds only when both products equal the target. Targets smaller than 320 x 200 still get 1.
    const Row rows[] = {
        {320, 200, 1, 1, true},    {960, 600, 3, 3, true},   {960, 720, 3, 4, false},
        {1440, 1080, 5, 6, false}, {1600, 1200, 5, 6, true}, {100, 50, 1, 1, false},
    };
    for (const Row& r : rows) {
        const auto p = platform::host::sharp_prescale(r.w, r.h);
        EXPECT_EQ(p.kx, r.kx) << r.w << "x" << r.h;
        EXPECT_EQ(p.ky, r.ky) << r.w << "x" << r.h;
        EXPECT_EQ(p.exact, r.exact) << r.w << "x" << r.h;
    }
}

TEST(View, ScreenshotIsTheCrtShapeWithWholePixels) {
    // 320 x 200 index bytes and a 256-entry palette of three 6-bit components, where 63 is full
    // intensity and reads back as 255.
    std::vector<uint8_t> pixels(64000, 0), dac(768, 0);
    pixels[0] = 1;                // top-left pixel
    pixels[199 * 320 + 319] = 2;  // bottom-right pixel
    dac[3] = 63;                  // 1: red
    dac[6 + 2] = 63;              // 2: blue
    platform::Frame f;
    f.mode = 0x13;
    f.pixels = pixels.data();
    f.dac = dac.data();
    const auto shot = platform::host::aspect_screenshot(f);
    ASSERT_EQ(shot.size(), 1600u * 1200u * 3u);
    auto at = [&](int x, int y) { return shot.data() + (size_t(y) * 1600 + x) * 3; };
    // 1600 / 320 = 5 and 1200 / 200 = 6, so pixel (0, 0) covers x 0..4 and y 0..5. Points one step
    // past those edges belong to the neighbouring black pixels.
    EXPECT_EQ(at(4, 5)[0], 255);  // inside the 5 x 6 block of pixel (0, 0)
    EXPECT_EQ(at(5, 5)[0], 0);
    EXPECT_EQ(at(4, 6)[0], 0);
    EXPECT_EQ(at(1595, 1194)[2], 255);  // the block of pixel (319, 199)
    EXPECT_EQ(at(1594, 1194)[2], 0);
    EXPECT_EQ(at(1595, 1193)[2], 0);
}

TEST(View, ScreenshotNamesAreNumberedWhenTaken) {
    std::set<std::string> taken;
    auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
    // A fixed timestamp makes repeated calls give the same base name. Only the prefix and length
    // of the first name are checked, not its digits.
    const std::time_t t = 1700000000;
    const std::string first = platform::host::screenshot_path("shots", t, exists);
    EXPECT_EQ(first.rfind("shots/veska-", 0), 0u) << first;
    EXPECT_EQ(first.size(), std::string("shots/veska-YYYYMMDD-HHMMSS.png").size()) << first;
    taken.insert(first);
    const std::string second = platform::host::screenshot_path("shots", t, exists);
    // A taken name gets "-2" before ".png", then "-3", each time the exists callback reports the
    // previous name as taken.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "-2.png");
    taken.insert(second);
    EXPECT_EQ(platform::host::screenshot_path("shots", t, exists),
              first.substr(0, first.size() - 4) + "-3.png");
}

// SDL scancodes are USB HID usage numbers; each row pairs one with the key's name in
// the machine's key table.
TEST(Keymap, HostKeysBecomeTheKeyboardsScanCodes) {
    struct Row {
        int hid;
        const char* name;
    };
    const Row rows[] = {
        {0x29, "Esc"},        {0x04, "A"},        {0x1D, "Z"},          {0x1E, "1"},
        {0x27, "0"},          {0x28, "Enter"},    {0x2C, "Space"},      {0x2D, "Minus"},
        {0x3A, "F1"},         {0x44, "F11"},      {0x45, "F12"},        {0xE0, "Ctrl"},
        {0xE1, "Shift"},      {0xE2, "Alt"},      {0xE5, "RightShift"}, {0x58, "KpEnter"},
        {0xE4, "RightCtrl"},  {0xE6, "RightAlt"}, {0x54, "KpDivide"},   {0x50, "Left"},
        {0x4F, "Right"},      {0x52, "Up"},       {0x51, "Down"},       {0x4A, "Home"},
        {0x4D, "End"},        {0x4B, "PageUp"},   {0x4E, "PageDown"},   {0x49, "Insert"},
        {0x4C, "Delete"},     {0x5C, "KpLeft"},   {0x60, "KpUp"},       {0x62, "KpInsert"},
        {0x55, "KpMultiply"}, {0x53, "NumLock"},
    };
    for (const Row& r : rows) {
        // The mapping must match the key table in both the code and the extended flag, so an arrow
        // key is told apart from its keypad twin.
        platform::KeyCode want, got;
        ASSERT_TRUE(platform::key_by_name(r.name, want)) << r.name;
        ASSERT_TRUE(platform::host::set1_from_sdl_scancode(r.hid, got)) << r.name;
        EXPECT_EQ(got.code, want.code) << r.name;
        EXPECT_EQ(got.extended, want.extended) << r.name;
    }
    platform::KeyCode none;
    // Keys with no mapping make the lookup return false rather than giving a code.
    EXPECT_FALSE(platform::host::set1_from_sdl_scancode(0x46, none));  // Print Screen
    EXPECT_FALSE(platform::host::set1_from_sdl_scancode(0x48, none));  // Pause
}

}  // namespace
