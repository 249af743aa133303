// Placeholder card until the chip emulation lands: register file, address latch and the
// two timers, no sound.
#include "platform/fm/fm.h"

namespace platform {

namespace {
class PlainCard final : public FmCard {
  public:
    PlainCard(Machine& m, bool present) : m_(m), present_(present) {
        m.map_ports(0x388, 0x389, this);
    }
    uint8_t port_read(uint16_t port) override {
        if (!present_ || port != 0x388) return 0xFF;
        update_timers();
        uint8_t s = 0x06;
        if (flags_ & 0x40) s |= 0xC0;
        if (flags_ & 0x20) s |= 0xA0;
        return s;
    }
    void port_write(uint16_t port, uint8_t value) override {
        if (!present_) return;
        if (port == 0x388) {
            latch_ = value;
            return;
        }
        update_timers();
        regs_[latch_] = value;
        if (logging_) log_.push_back({m_.now(), latch_, value});
        if (latch_ == 4) {
            if (value & 0x80) {
                flags_ = 0;
                return;
            }
            const bool st1 = value & 1, st2 = value & 2;
            if (st1 && !run1_) t1_start_ = m_.now();
            if (st2 && !run2_) t2_start_ = m_.now();
            run1_ = st1, run2_ = st2;
            mask_ = value & 0x60;
        }
    }
    uint8_t reg(uint8_t index) const override { return regs_[index]; }
    void set_logging(bool on) override { logging_ = on; }
    const std::vector<FmWrite>& log() const override { return log_; }
    void clear_log() override { log_.clear(); }
    void render_to_now() override {}
    uint64_t samples_rendered() const override { return 0; }
    bool present() const override { return present_; }

  private:
    void update_timers() {
        const OscTicks t1 = OscTicks(256 - regs_[2]) * 288 * 4;
        const OscTicks t2 = OscTicks(256 - regs_[3]) * 288 * 16;
        if (run1_ && !(mask_ & 0x40) && m_.now() - t1_start_ >= t1) flags_ |= 0x40;
        if (run2_ && !(mask_ & 0x20) && m_.now() - t2_start_ >= t2) flags_ |= 0x20;
    }
    Machine& m_;
    bool present_;
    uint8_t latch_ = 0;
    uint8_t regs_[256] = {};
    bool logging_ = false;
    std::vector<FmWrite> log_;
    uint8_t flags_ = 0, mask_ = 0;
    bool run1_ = false, run2_ = false;
    OscTicks t1_start_ = 0, t2_start_ = 0;
};
}  // namespace

std::unique_ptr<FmCard> make_fm_card(Machine& m, bool present) {
    return std::make_unique<PlainCard>(m, present);
}

FmCard& fm_card(Machine& m) {
    return m.fm();
}

}  // namespace platform
