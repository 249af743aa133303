// The FM card on the emulated PC: the chip behind ports 0x388 / 0x389, rendered up to
// the machine's time before each access.
#include <algorithm>

#include "platform/fm/fm.h"
#include "platform/fm/ym3812.h"

namespace platform {

namespace {

class ChipCard final : public FmCard {
  public:
    ChipCard(Bus& bus, bool present) : bus_(bus), present_(present) {
        bus.map_ports(0x388, 0x389, this);
        buffer_.resize(kChunk);
    }

    uint8_t port_read(uint16_t port) override {
        if (!present_ || port != 0x388) return 0xFF;
        render_to_now();  // the timers run with the samples
        return chip_.status();
    }

    void port_write(uint16_t port, uint8_t value) override {
        if (!present_) return;
        if (port == 0x388) {
            latch_ = value;
            return;
        }
        render_to_now();
        chip_.write(latch_, value);
        regs_[latch_] = value;
        const FmWrite w{bus_.now(), latch_, value};
        if (logging_) log_.push_back(w);
        for (FmWriteListener* l : listeners_) l->on_fm_write(w);
    }

    uint8_t reg(uint8_t index) const override { return regs_[index]; }
    void set_logging(bool on) override { logging_ = on; }
    const std::vector<FmWrite>& log() const override { return log_; }
    void clear_log() override { log_.clear(); }

    void render_to_now() override {
        const OscTicks now = bus_.now();
        const uint64_t target = uint64_t((now + kOscPerFmSample - 1) / kOscPerFmSample);
        while (rendered_ < target) {
            const size_t n = size_t(std::min<uint64_t>(kChunk, target - rendered_));
            if (present_)
                chip_.generate(buffer_.data(), n);
            else
                std::fill_n(buffer_.begin(), n, int16_t(0));
            rendered_ += n;
            bus_.audio(buffer_.data(), n,
                          std::min<OscTicks>(now, OscTicks(rendered_) * kOscPerFmSample));
        }
    }
    uint64_t samples_rendered() const override { return rendered_; }
    bool present() const override { return present_; }

    void add_listener(FmWriteListener* l) override { listeners_.push_back(l); }
    void remove_listener(FmWriteListener* l) override {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
    }

  private:
    static constexpr size_t kChunk = 4096;
    Bus& bus_;
    bool present_;
    Ym3812 chip_;
    uint8_t latch_ = 0;
    uint8_t regs_[256] = {};
    uint64_t rendered_ = 0;
    std::vector<int16_t> buffer_;
    bool logging_ = false;
    std::vector<FmWrite> log_;
    std::vector<FmWriteListener*> listeners_;
};

}  // namespace

std::unique_ptr<FmCard> make_fm_card(Bus& bus, bool present) {
    return std::make_unique<ChipCard>(bus, present);
}

FmCard& fm_card(Machine& m) {
    return m.fm();
}

}  // namespace platform
