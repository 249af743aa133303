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
        note_steady();
        return chip_.status();
    }

    void port_write(uint16_t port, uint8_t value) override {
        if (!present_) return;
        if (port == 0x388) {
            latch_ = value;
            return;
        }
        render_to_now();
        // While the card is silent only the timers and the status of the chip are looked
        // at: the sound's state is rebuilt from the logged writes when it starts to be
        // heard (catch_up). The operator, channel and rhythm registers (0x20 up) do not
        // reach those, so they are only logged.
        if (!silent_ || latch_ < 0x20) chip_.write(latch_, value);
        note_steady();
        regs_[latch_] = value;
        const FmLoggedWrite logged{rendered_, latch_, value};
        hash_ = fm_write_hash(hash_, logged);
        if (silent_ && (keep_silent_log_ || heard_from_ != UINT64_MAX))
            silent_log_.push_back(logged);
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
        if (silent_) {
            skip_to(std::min(target, heard_from_));
            if (target <= heard_from_) return;
            catch_up();
        }
        while (rendered_ < target) {
            if (store_ && present_ && rendered_ % FmCheckpoints::kInterval == 0 && rendered_ > 0)
                store_->put(rendered_, hash_, chip_);
            const uint64_t to_checkpoint =
                FmCheckpoints::kInterval - rendered_ % FmCheckpoints::kInterval;
            const size_t n =
                size_t(std::min<uint64_t>({kChunk, target - rendered_, to_checkpoint}));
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

    void set_heard_from(OscTicks heard_from) override {
        silent_ = heard_from > 0;
        bus_.clear_steady_port();
        heard_from_ = heard_from == kNever
                          ? UINT64_MAX
                          : uint64_t((heard_from + kOscPerFmSample - 1) / kOscPerFmSample);
    }
    void set_checkpoints(FmCheckpoints* store) override { store_ = store; }
    const std::vector<FmLoggedWrite>& silent_writes() const override { return silent_log_; }
    void set_silent_writes_kept(bool kept) override { keep_silent_log_ = kept; }
    bool present() const override { return present_; }

    void add_listener(FmWriteListener* l) override { listeners_.push_back(l); }
    void remove_listener(FmWriteListener* l) override {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
    }

  private:
    // A card that is never heard need not move its timers on every status read: until the
    // first sample at which a timer can raise a flag, a read answers the status as it
    // stands, and the timers catch up (skip() in one stretch is exact) at the next access
    // that renders. The machine is given that promise and answers those reads itself, so
    // that they do not even reach the card. A card that will be heard renders on every
    // read, as its outputs count the silence it hands them.
    void note_steady() {
        if (!silent_ || heard_from_ != UINT64_MAX) {
            bus_.clear_steady_port();
            return;
        }
        const uint64_t n = chip_.samples_to_status_change();
        // Reads up to the time of sample rendered_ + n - 1 leave the status unchanged.
        const uint64_t last = rendered_ + n - 1;
        bus_.set_steady_port(0x388, chip_.status(),
                             n > (uint64_t(1) << 40) ? kNever : OscTicks(last) * kOscPerFmSample);
    }

    // Silence up to sample `target`: the timers move, no sample is computed. Before a
    // moment that will be heard the outputs are handed silence to keep their count of
    // samples; they drop it unread, as they drop every sample before their start.
    void skip_to(uint64_t target) {
        if (target <= rendered_) return;
        chip_.skip(size_t(target - rendered_));
        if (heard_from_ != UINT64_MAX) {
            std::fill(buffer_.begin(), buffer_.end(), int16_t(0));
            for (uint64_t at = rendered_; at < target;) {
                const size_t n = size_t(std::min<uint64_t>(kChunk, target - at));
                at += n;
                bus_.audio(buffer_.data(), n, OscTicks(at) * kOscPerFmSample);
            }
        }
        rendered_ = target;
    }

    // The sound starts to be heard: the chip's whole state at `rendered_`, from the
    // latest checkpoint whose writes are this run's (else from power-on) and the writes
    // logged since, with the samples in between computed and dropped.
    void catch_up() {
        silent_ = false;
        if (!present_) return;
        Ym3812 chip;
        uint64_t at = 0;
        size_t next = 0;
        if (!store_ || !store_->find(silent_log_, rendered_, chip, at, next)) {
            chip.reset();
            at = 0;
            next = 0;
        }
        auto run_to = [&](uint64_t to) {
            while (at < to) {
                const size_t n = size_t(std::min<uint64_t>(kChunk, to - at));
                chip.generate(buffer_.data(), n);
                at += n;
            }
        };
        for (; next < silent_log_.size(); next++) {
            run_to(silent_log_[next].sample);
            chip.write(silent_log_[next].reg, silent_log_[next].value);
        }
        run_to(rendered_);
        chip_ = chip;
        silent_log_.clear();
        silent_log_.shrink_to_fit();
    }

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
    // silence and checkpoints
    bool silent_ = false;
    uint64_t heard_from_ = 0;  // the first sample heard
    uint64_t hash_ = kFmWriteHashSeed;
    std::vector<FmLoggedWrite> silent_log_;
    bool keep_silent_log_ = true;
    FmCheckpoints* store_ = nullptr;
};

}  // namespace

std::unique_ptr<FmCard> make_fm_card(Bus& bus, bool present) {
    return std::make_unique<ChipCard>(bus, present);
}

FmCard& fm_card(Machine& m) {
    return m.fm();
}

}  // namespace platform
