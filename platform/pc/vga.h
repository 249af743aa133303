// The VGA adapter: video mode, screen memory, the text screen, the DAC and the retrace.
//
//   port   write                                   read
//   0x3C7  DAC read index (component 0)            0xFF
//   0x3C8  DAC write index (component 0)           0xFF
//   0x3C9  DAC data: 6-bit components r, g, b;     DAC data at the read index, same order
//          after b the write index moves on
//          (255 wraps to 0)
//
// Mode 0x13 shows 64,000 bytes of screen memory through the DAC; mode 0x03 shows the
// 80 x 25 text screen. Retrace n falls at retrace_time(n) (70.086 Hz); at each one the
// adapter hands the frame in force to the machine's frame sinks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/outputs.h"
#include "platform/pc/bus.h"
#include "platform/time.h"

namespace platform {

class Vga final : public PortDevice, public TimedDevice {
  public:
    explicit Vga(Bus& bus);

    uint8_t mode() const { return mode_; }
    // Enters a mode: screen memory cleared (0x13) or text screen blanked (0x03), default
    // palette, DAC indexes at 0. The BIOS video service charges the time.
    void set_mode(uint8_t mode);
    uint64_t mode_sets() const { return mode_sets_; }

    uint8_t* vram() { return vram_.data(); }
    const uint8_t* vram() const { return vram_.data(); }
    bool is_vram(const void* p) const {
        const auto* b = static_cast<const uint8_t*>(p);
        return b >= vram_.data() && b < vram_.data() + vram_.size();
    }
    uint8_t* dac() { return dac_.data(); }
    const uint8_t* dac() const { return dac_.data(); }
    uint8_t dac_write_index() const { return dac_write_index_; }
    const char* text_screen() const { return text_.data(); }
    // Teletype output to the text screen: CR, LF, wrap at column 80, scroll at row 25.
    void put_text(const char* text, size_t n);

    // What the screen shows now.
    Frame current_frame() const;
    OscTicks next_due() const override { return retrace_next_; }
    // Every retrace up to t: the frame goes to the frame sinks.
    void fire(OscTicks t) override;

    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;
    bool port_write_run(uint16_t port, const uint8_t* data, size_t count) override;

  private:
    // One component to the DAC entry being written; the index moves on after blue and
    // wraps from 255 to 0.
    void dac_write(uint8_t value) {
        dac_[dac_write_index_ * 3 + dac_write_comp_] = value & 0x3F;
        if (++dac_write_comp_ == 3) {
            dac_write_comp_ = 0;
            dac_write_index_++;
        }
    }
    void load_default_palette();
    void emit_frame();
    void scroll_text();

    Bus& bus_;
    uint8_t mode_ = 0x03;
    uint64_t mode_sets_ = 0;
    std::vector<uint8_t> vram_ = std::vector<uint8_t>(64000, 0);
    std::array<uint8_t, 768> dac_{};
    uint8_t dac_write_index_ = 0, dac_write_comp_ = 0;
    uint8_t dac_read_index_ = 0, dac_read_comp_ = 0;
    std::array<char, 80 * 25> text_{};
    int text_row_ = 0, text_col_ = 0;
    int64_t retrace_n_ = 1;
    OscTicks retrace_next_ = retrace_time(1);
};

}  // namespace platform
