/*
 * Models what the adapter shows: 64,000 bytes of screen memory, an 80 x 25 character grid written
 * as a teletype, and a 256-entry DAC of 6-bit components reached through ports 0x3C7 to 0x3C9. The
 * constructor maps those ports and joins the bus's timed devices, so the bus calls fire when the
 * next retrace is due. Each retrace packs the mode, screen memory, DAC and text into a Frame for
 * the bus. set_mode and the DAC ports share the DAC indexes and component counters, which a mode
 * set returns to 0.
 */
#include "platform/pc/vga.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace platform {

Vga::Vga(Bus& bus) : bus_(bus) {
    // The array's value-initialiser leaves NUL characters, so the grid is blanked with spaces
    // explicitly.
    text_.fill(' ');
    load_default_palette();
    bus.map_ports(0x3C7, 0x3C9, this);
    bus.add_timed(this);
}

// ---- Mode and palette ---------------------------------------------------------------

void Vga::load_default_palette() {
    // The adapter's standard 256-colour palette: 16 colours, 16 greys, then 9 blocks of
    // a 24-hue wheel (three intensities, three saturations), then 8 blacks.
    static const uint8_t kEga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                        {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    static const uint8_t kLevels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Entries 248 to 255 are never written below, so this clear keeps them black.
    dac_.fill(0);
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++) dac_[i * 3 + c] = kEga[i][c];
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++) dac_[(16 + i) * 3 + c] = kGrey[i];
    // Each block fills 24 consecutive entries from 32 + block * 24. The wheel has six segments of
    // four steps, and k is the step within a segment.
    for (int block = 0; block < 9; block++) {
        const uint8_t* v = kLevels[block];
        for (int h = 0; h < 24; h++) {
            // For example, h = 9 gives seg 2 and k = 1 (red towards yellow), so block 0 yields
            // (63, 16, 0) at entry 41.
            const int seg = h / 4, k = h % 4;
            int r, g, b;
            switch (seg) {
                case 0:
                    r = v[k], g = v[0], b = v[4];
                    break;  // blue -> magenta
                case 1:
                    r = v[4], g = v[0], b = v[4 - k];
                    break;  // magenta -> red
                case 2:
                    r = v[4], g = v[k], b = v[0];
                    break;  // red -> yellow
                case 3:
                    r = v[4 - k], g = v[4], b = v[0];
                    break;  // yellow -> green
                case 4:
                    r = v[0], g = v[4], b = v[k];
                    break;  // green -> cyan
                default:
                    r = v[0], g = v[4 - k], b = v[4];
                    break;  // cyan -> blue
            }
            // The last entry written is block 8, h 23: 32 + 192 + 23 = 247, whose bytes 741 to 743
            // lie inside the 768.
            const int e = 32 + block * 24 + h;
            dac_[e * 3] = uint8_t(r), dac_[e * 3 + 1] = uint8_t(g), dac_[e * 3 + 2] = uint8_t(b);
        }
    }
}

void Vga::set_mode(uint8_t mode) {
    mode_sets_++;
    mode_ = mode;
    // Only 0x13 and 0x03 clear anything. Any other mode is stored and gets the default palette,
    // but screen memory and text stay as they were.
    if (mode == 0x13) std::fill(vram_.begin(), vram_.end(), 0);
    if (mode == 0x03) {
        text_.fill(' ');
        text_row_ = text_col_ = 0;
    }
    // Reloading undoes any palette the program programmed before the mode set.
    load_default_palette();
    dac_write_index_ = dac_write_comp_ = dac_read_index_ = dac_read_comp_ = 0;
}

// ---- DAC ports ----------------------------------------------------------------------

void Vga::port_write(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x3C7:
            dac_read_index_ = value;
            dac_read_comp_ = 0;
            break;
        case 0x3C8:
            dac_write_index_ = value;
            dac_write_comp_ = 0;
            break;
        default:
            dac_write(value);
            break;
    }
}

// DAC writes do not depend on the time, so a burst to 0x3C9 is taken whole. Other ports return
// false so the machine writes them one by one.
bool Vga::port_write_run(uint16_t port, const uint8_t* data, size_t count) {
    if (port != 0x3C9) return false;
    for (size_t i = 0; i < count; i++) dac_write(data[i]);
    return true;
}

uint8_t Vga::port_read(uint16_t port) {
    if (port != 0x3C9) return 0xFF;
    // The read index is a uint8_t, so the offset stays below 768, and after entry 255's blue it
    // wraps to 0.
    const uint8_t v = dac_[dac_read_index_ * 3 + dac_read_comp_];
    if (++dac_read_comp_ == 3) {
        dac_read_comp_ = 0;
        dac_read_index_++;
    }
    return v;
}

// ---- Retrace and frames -------------------------------------------------------------

Frame Vga::current_frame() const {
    Frame f;
    f.time = bus_.now();
    f.index = retrace_n_;
    f.mode = mode_;
    f.pixels = vram_.data();
    f.dac = dac_.data();
    f.text = text_.data();
    return f;
}

// Catches up on every retrace due by t, so a late call still emits each missed frame. The next due
// time is recomputed from the count rather than summed, keeping the fractional period exact.
void Vga::fire(OscTicks t) {
    while (retrace_next_ <= t) {
        emit_frame();
        retrace_n_++;
        retrace_next_ = retrace_time(retrace_n_);
    }
}

void Vga::emit_frame() {
    // Nothing is built when no sink wants frames; fire still advances the retrace count.
    if (!bus_.want_frames()) return;
    Frame f = current_frame();
    // The frame is stamped with the retrace's own time, not the bus's current time, which may be
    // later.
    f.time = retrace_next_;
    bus_.frame(f);
}

// ---- Text screen --------------------------------------------------------------------

void Vga::scroll_text() {
    // memmove because the ranges overlap. Rows 1 to 24 move up one row and the cursor stays on the
    // new bottom row; the column is not touched.
    std::memmove(text_.data(), text_.data() + 80, 80 * 24);
    std::fill(text_.begin() + 80 * 24, text_.end(), ' ');
    text_row_ = 24;
}

void Vga::put_text(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '\n') {
            text_col_ = 0;
            text_row_++;
        } else if (c == '\r') {
            text_col_ = 0;
        } else {
            // Wrapping waits for the next printable character. A character in column 79 leaves the
            // column at 80, and a following newline adds only one line.
            if (text_col_ >= 80) {
                text_col_ = 0;
                text_row_++;
            }
            if (text_row_ >= 25) scroll_text();
            text_[text_row_ * 80 + text_col_++] = c;
        }
        // Covers a newline on the bottom row, which would otherwise leave the row at 25.
        if (text_row_ >= 25) scroll_text();
    }
}

}  // namespace platform

// ---- pc.h: screen memory --------------------------------------------------------------

uint8_t* screen_memory() {
    // Null while no machine is on: the program's variables are first built as its image
    // loads, before any machine; each start on a machine sets them again.
    return platform::has_machine() ? platform::machine().vga().vram() : nullptr;
}
bool is_screen_memory(const void* p) {
    return platform::machine().vga().is_vram(p);
}
