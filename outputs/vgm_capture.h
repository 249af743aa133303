// A VGM file of the FM chip's register writes (version 1.51, one YM3812 at 3,579,545 Hz),
// for players and editors that read the format.
//
//   header (0x80 bytes, little-endian 32-bit fields; all others 0)
//   0x00  "Vgm "
//   0x04  end-of-file offset, relative to 0x04
//   0x08  version 0x00000151
//   0x18  total samples (44,100 Hz)
//   0x34  data offset, relative to 0x34: 0x4C (data at 0x80)
//   0x50  YM3812 clock: 3,579,545
//   data
//   0x5A rr vv      write register rr := vv
//   0x61 nn nn      wait nnnn samples (1..65,535)
//   0x62 / 0x63     wait 735 / 882 samples
//   0x7n            wait n + 1 samples
//   0x66            end of data
//
// Each write sits where a player hears it in the chip sample the program's chip took it
// in (docs/fm-timing.md). A write at virtual time t is applied before chip sample
// n = ceil(t / 288); counted from the capture's first sample n0 = ceil(start / 288), it
// belongs to sample k = n - n0, and it sits at the first 44,100 Hz position p whose chip
// sample ceil(p * 3,579,545 / 3,175,200) is k. A VGM position is coarser than a chip
// sample, so about one chip sample in nine (5,616 of the 49,716 a second) has no position
// of its own; a write in such a sample sits at the first position of the next one and is
// heard one sample (20.1 us) late. Positions are computed exactly, without drift.
//
// A run seen from a later moment (Outputs::set_start) is captured from there: the file
// first sets every register that shapes the sound to its value at that moment
// (operators, channels, rhythm; the timers are left alone), keying notes on last, so
// that it sounds as the chip did then. Nothing from the run's end moment on is kept.
//
//     platform::VgmCapture vgm("song.vgm");
//     machine.outputs().add(&vgm);   // listens to the card from the run's start; the
//     ...run the program...          // file is written when the program ends
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"

namespace platform {

constexpr uint32_t kVgmRateHz = 44'100;

// Position in 44,100 Hz samples of a virtual-time interval, rounded down.
inline uint64_t vgm_samples_from_osc(OscTicks dt) {
    return dt <= 0 ? 0 : uint64_t(dt) * kVgmRateHz / uint64_t(kOscHz);
}

// The first 44,100 Hz position whose chip sample (3,579,545 Hz clock) is `k` or, when no
// position has chip sample k, is k + 1.
uint64_t vgm_position_of_chip_sample(uint64_t k);
// Whether some 44,100 Hz position has chip sample `k`.
bool vgm_chip_sample_placeable(uint64_t k);
// Where a capture that started at `start` puts a write made at `t` (t >= start).
uint64_t vgm_write_position(OscTicks t, OscTicks start);

class VgmCapture : public Capture, public FmWriteListener {
  public:
    // Opens the file (written whole when the run ends; a capture that no run reached
    // leaves the old file as it was); the capture starts with the run (on_start) and
    // ends with it.
    explicit VgmCapture(const std::string& path);
    ~VgmCapture() override;
    VgmCapture(const VgmCapture&) = delete;
    VgmCapture& operator=(const VgmCapture&) = delete;

    // False when the file could not be created; error() says why.
    bool ok() const { return error_.empty(); }
    // Writes the file with the capture ending at `end_time` (again: nothing). False
    // with error() when the file cannot be written.
    bool finish(OscTicks end_time);
    const std::string& error() const { return error_; }
    size_t writes() const { return writes_; }

    void on_fm_write(const FmWrite& write) override;
    void on_start(Machine& m) override;
    void on_end(OscTicks end_time) override;

  private:
    void wait_until(uint64_t position);
    void write_state();
    Machine* m_ = nullptr;
    std::string path_;
    files::OutputFile file_;
    OscTicks start_ = 0, until_ = 0;
    bool state_pending_ = false;  // the registers at start_ are still to be written
    uint8_t shadow_[256] = {};    // the registers as written before start_
    uint64_t position_ = 0;       // 44,100 Hz samples written as waits so far
    std::vector<uint8_t> data_;
    size_t writes_ = 0;
    bool finished_ = false;
    std::string error_;
};

// The registers that shape the sound, in the order a capture sets them at its start.
std::vector<uint8_t> vgm_state_registers();

// The whole file for a command stream and its length in samples (used by the capture).
std::vector<uint8_t> vgm_file(const std::vector<uint8_t>& commands, uint64_t total_samples);

}  // namespace platform
