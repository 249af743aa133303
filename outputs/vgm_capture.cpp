#include "outputs/vgm_capture.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr size_t kHeaderBytes = 0x80;
constexpr uint32_t kYm3812ClockHz = 3'579'545;

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}
}  // namespace

// The chip sample of a position is ceil(p * C / D) (C the chip clock, D = 72 x 44,100).
// The first position with chip sample >= k is the first p with p * C > (k - 1) * D.
uint64_t vgm_position_of_chip_sample(uint64_t k) {
    constexpr uint64_t kD = 72ull * kVgmRateHz;
    if (k == 0) return 0;
    return uint64_t((unsigned __int128)(k - 1) * kD / kYm3812ClockHz) + 1;
}

bool vgm_chip_sample_placeable(uint64_t k) {
    constexpr uint64_t kD = 72ull * kVgmRateHz;
    const uint64_t p = vgm_position_of_chip_sample(k);
    return (unsigned __int128)p * kYm3812ClockHz <= (unsigned __int128)k * kD;
}

uint64_t vgm_write_position(OscTicks t, OscTicks start) {
    const auto sample = [](OscTicks x) {
        return x <= 0 ? 0 : uint64_t((x + kOscPerFmSample - 1) / kOscPerFmSample);
    };
    return vgm_position_of_chip_sample(sample(t) - sample(start));
}

std::vector<uint8_t> vgm_file(const std::vector<uint8_t>& commands, uint64_t total_samples) {
    std::vector<uint8_t> f(kHeaderBytes + commands.size(), 0);
    std::memcpy(f.data(), "Vgm ", 4);
    if (!commands.empty()) std::memcpy(f.data() + kHeaderBytes, commands.data(), commands.size());
    put32(f, 0x04, uint32_t(f.size() - 4));
    put32(f, 0x08, 0x151);
    put32(f, 0x18, uint32_t(total_samples));
    put32(f, 0x34, uint32_t(kHeaderBytes - 0x34));
    put32(f, 0x50, kYm3812ClockHz);
    return f;
}

VgmCapture::VgmCapture(const std::string& path) : path_(path) {
    if (!file_.open(path)) error_ = file_.error();
}

void VgmCapture::on_start(Machine& m) {
    if (m_ == &m) return;
    m_ = &m;
    start_ = std::max(m.now(), m.outputs().start());
    until_ = m.outputs().until();
    state_pending_ = start_ > 0;
    m.fm().add_listener(this);
}

void VgmCapture::on_end(OscTicks end_time) {
    finish(end_time);
    if (m_) m_->fm().remove_listener(this);
    m_ = nullptr;
}

VgmCapture::~VgmCapture() {
    if (m_) {
        // Destroyed during a run: the file ends here.
        finish(m_->now());
        m_->fm().remove_listener(this);
        m_->outputs().remove(this);
    } else if (!finished_) {
        // No run reached it: the old file stays.
        file_.discard();
    }
}

void VgmCapture::wait_until(uint64_t position) {
    while (position_ < position) {
        const uint64_t d = position - position_;
        if (d <= 16) {
            data_.push_back(uint8_t(0x70 + d - 1));
            position_ += d;
        } else if (d == 735 || d == 882) {
            data_.push_back(d == 735 ? 0x62 : 0x63);
            position_ += d;
        } else {
            const uint64_t n = std::min<uint64_t>(d, 0xFFFF);
            data_.insert(data_.end(), {0x61, uint8_t(n), uint8_t(n >> 8)});
            position_ += n;
        }
    }
}

std::vector<uint8_t> vgm_state_registers() {
    std::vector<uint8_t> regs = {0x01, 0x08};
    // Operator registers: 18 operators at offsets 0-5, 8-13, 16-21 of each group.
    for (int group : {0x20, 0x40, 0x60, 0x80, 0xE0})
        for (int off = 0; off < 0x16; off++)
            if ((off & 7) < 6) regs.push_back(uint8_t(group + off));
    for (int ch = 0; ch < 9; ch++) regs.push_back(uint8_t(0xA0 + ch));
    for (int ch = 0; ch < 9; ch++) regs.push_back(uint8_t(0xC0 + ch));
    // Key-on bits last: every note starts with its instrument in place.
    for (int ch = 0; ch < 9; ch++) regs.push_back(uint8_t(0xB0 + ch));
    regs.push_back(0xBD);
    return regs;
}

void VgmCapture::write_state() {
    state_pending_ = false;
    for (uint8_t r : vgm_state_registers()) {
        data_.insert(data_.end(), {0x5A, r, shadow_[r]});
        writes_++;
    }
}

void VgmCapture::on_fm_write(const FmWrite& w) {
    if (finished_) return;
    if (w.time < start_) {
        shadow_[w.reg] = w.value;
        return;
    }
    if (until_ > 0 && w.time >= until_) return;
    if (state_pending_) write_state();
    wait_until(vgm_write_position(w.time, start_));
    data_.insert(data_.end(), {0x5A, w.reg, w.value});
    writes_++;
}

bool VgmCapture::finish(OscTicks end_time) {
    if (finished_) return error_.empty();
    finished_ = true;
    if (state_pending_) write_state();
    if (until_ > 0) end_time = std::min(end_time, until_);
    // The song lasts as many chip samples as the run rendered (one more when the last
    // has no position of its own).
    wait_until(std::max(position_, vgm_write_position(end_time, start_)));
    data_.push_back(0x66);
    if (!file_.is_open()) return false;
    if (!file_.write(vgm_file(data_, position_)) || !file_.commit()) error_ = file_.error();
    return error_.empty();
}

}  // namespace platform
