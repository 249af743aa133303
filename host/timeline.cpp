/*
 * Draws the time controls' overlays straight into a 320 x 200 ARGB picture and converts between
 * bar columns and run times. draw_timeline, draw_help, draw_notice and draw_message each darken a
 * band with shade and write 4 x 8 glyphs over it with text, clipping to the picture.
 * timeline_time_at and timeline_x_of map between a bar column from kBarLeft to kBarRight and a
 * moment in 0..total. The scene helpers pick seek targets from the scene starts.
 */
#include "host/timeline.h"

#include <algorithm>
#include <cstdio>

#include "outputs/text_font.h"

namespace platform::host {

namespace {

constexpr uint32_t kBarBack = 0xFF303030, kBarPlayed = 0xFFC8A040, kMark = 0xFFFFFFFF,
                   kText = 0xFFFFFFFF, kPointer = 0xFF60C0FF;

// Darkens a rectangle of the picture to a quarter of its brightness, so text reads over
// any picture.
void shade(uint32_t* argb, int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(200, y1); y++)
        for (int x = std::max(0, x0); x < std::min(320, x1); x++) {
            uint32_t& p = argb[y * 320 + x];
            // Shifting divides all three channels by 4; the mask drops bits that spilled from one
            // channel into the next. For example, 0xFFC8A040 >> 2 is 0x3FF22810, which masks to
            // 0x322810.
            p = 0xFF000000u | ((p >> 2) & 0x3F3F3F);
        }
}

void fill(uint32_t* argb, int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = std::max(0, y0); y < std::min(200, y1); y++)
        for (int x = std::max(0, x0); x < std::min(320, x1); x++) argb[y * 320 + x] = c;
}

void text(uint32_t* argb, int x, int y, const std::string& s, uint32_t c) {
    for (unsigned char ch : s) {
        for (int r = 0; r < 8; r++) {
            const uint8_t row = text_glyph_4x8(ch, r);
            for (int b = 0; b < 4; b++)
                if (row & (8 >> b)) {
                    const int px = x + b, py = y + r;
                    if (px >= 0 && px < 320 && py >= 0 && py < 200) argb[py * 320 + px] = c;
                }
        }
        x += 4;
    }
}

}  // namespace

OscTicks timeline_time_at(int x, OscTicks total) {
    x = std::clamp(x, kBarLeft, kBarRight);
    // Columns outside the bar clamp to its ends (0 and total). The 128-bit product keeps total
    // times the bar width from overflowing.
    return OscTicks(__int128(total) * (x - kBarLeft) / (kBarRight - kBarLeft));
}

int timeline_x_of(OscTicks t, OscTicks total) {
    // An unknown length puts everything at the bar's left end.
    if (total <= 0) return kBarLeft;
    t = std::clamp<OscTicks>(t, 0, total);
    return kBarLeft + int(__int128(t) * (kBarRight - kBarLeft) / total);
}

std::string clock_text(OscTicks t) {
    const double s = seconds_from_osc(std::max<OscTicks>(t, 0));
    char buf[32];
    // Under a minute, "42.5"; otherwise minutes and zero-padded seconds, so 65.3 s gives "1:05.3".
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%.1f", s);
    else
        std::snprintf(buf, sizeof buf, "%d:%04.1f", int(s / 60), s - 60 * int(s / 60));
    return buf;
}

void draw_timeline(uint32_t* argb, const TimelineModel& m) {
    shade(argb, 0, kTimelineTop, 320, 200);
    // Labels: elapsed / total (and "paused") at the left, the pointer's time at the right.
    std::string left = clock_text(m.now) + " / " + clock_text(m.total) + " s";
    if (m.paused) left += "  paused";
    text(argb, kBarLeft, kTimelineTop + 1, left, kText);
    // The bar.
    const int bar_y = kTimelineTop + 11;
    fill(argb, kBarLeft, bar_y, kBarRight + 1, bar_y + 4, kBarBack);
    // The played part is filled over the background up to and including now's column.
    fill(argb, kBarLeft, bar_y, timeline_x_of(m.now, m.total) + 1, bar_y + 4, kBarPlayed);
    for (OscTicks s : m.scenes) {
        const int x = timeline_x_of(s, m.total);
        fill(argb, x, bar_y - 2, x + 1, bar_y + 6, kMark);
    }
    if (m.pointer_x >= 0) {
        // A pointer left or right of the bar marks the bar's end it clamps to, and shows that
        // end's time.
        const int x = std::clamp(m.pointer_x, kBarLeft, kBarRight);
        fill(argb, x, bar_y - 3, x + 1, bar_y + 7, kPointer);
        const std::string t = "-> " + clock_text(timeline_time_at(x, m.total)) + " s";
        // Right-aligned with the same margin as the left label.
        text(argb, 320 - kBarLeft - int(t.size()) * 4, kTimelineTop + 1, t, kPointer);
    }
}

const std::vector<std::string>& help_lines() {
    static const std::vector<std::string> lines = {
        "F1            this help",
        "Space         pause / resume",
        ". (period)    one retrace, while paused",
        "Left / Right  5 s back / forward",
        "PgUp / PgDn   previous / next scene",
        "Home          the start",
        "mouse         timeline: click, or drag to scrub",
        "F             fast forward 2x, 4x, 8x, back to 1x",
        "M             sound off / on",
        "- / =         volume down / up",
        "F11 Alt+Enter full screen    F12 screenshot",
        "Keys also reach the program.",
    };
    return lines;
}

void draw_help(uint32_t* argb) {
    const auto& lines = help_lines();
    // Twelve lines give a band 128 rows high, from row 40 to 167, shaded between columns 16 and
    // 303.
    const int top = 40, h = int(lines.size()) * 10 + 8;
    shade(argb, 16, top, 304, top + h);
    for (size_t i = 0; i < lines.size(); i++)
        text(argb, 24, top + 5 + int(i) * 10, lines[i], kText);
}

void draw_notice(uint32_t* argb, const std::string& s) {
    // 78 glyphs of 4 pixels fill 312 of the 320 columns.
    const std::string line = s.substr(0, 78);
    shade(argb, 0, 2, 320, 13);
    text(argb, 4, 4, line, kText);
}

void draw_message(uint32_t* argb, const std::string& message) {
    std::vector<std::string> lines(1);
    for (char c : message) {
        if (c == '\r') continue;
        // Lines break at newlines and also after 78 characters; '\r' is dropped, so CRLF text
        // wraps like LF.
        if (c == '\n' || lines.back().size() == 78) lines.emplace_back();
        if (c != '\n') lines.back() += c;
    }
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Only the last 20 lines are kept: 20 x 9 + 6 = 186 rows.
    if (lines.size() > 20) lines.erase(lines.begin(), lines.end() - 20);
    if (lines.empty()) return;
    const int h = int(lines.size()) * 9 + 6;
    // Centred in the space above the timeline, or at the top when taller than that space.
    const int top = std::max(0, (kTimelineTop - h) / 2);
    shade(argb, 0, top, 320, top + h);
    for (size_t i = 0; i < lines.size(); i++) text(argb, 4, top + 3 + int(i) * 9, lines[i], kText);
}

OscTicks previous_scene_start(OscTicks now, const std::vector<OscTicks>& scenes) {
    OscTicks best = 0;
    for (OscTicks s : scenes)
        if (s + osc_from_seconds(1.0) < now) best = s;
    return best;
}

OscTicks next_scene_start(OscTicks now, const std::vector<OscTicks>& scenes) {
    for (OscTicks s : scenes)
        if (s > now) return s;
    // -1 when no scene lies ahead, which seek ignores.
    return -1;
}

}  // namespace platform::host
