// PNG snapshots of the screen at chosen virtual times.
//
//     VESKA_SNAPSHOTS=3.5,12:shots      -> shots/t003.500.png, shots/t012.000.png
//     VESKA_SNAPSHOTS=every=0.5:shots   -> one every half virtual second
//
// Each file is 320 x 200 RGB of what the adapter shows at that moment, the DAC's 6-bit
// components scaled as v * 255 / 63, rounded.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {

struct SnapshotPlan {
    std::vector<double> times_s;  // explicit times
    double every_s = 0;           // > 0: periodic
    std::string dir;
};

// Parses "T1,T2,...:DIR" or "every=S:DIR". False with a message on bad input.
bool parse_snapshot_plan(const std::string& text, SnapshotPlan& plan, std::string& error);

// Schedules the snapshots on the machine when the run starts (none before the outputs'
// start moment). written() lists the files written so far.
class SnapshotWriter : public Capture {
  public:
    explicit SnapshotWriter(SnapshotPlan plan);
    void on_start(Machine& m) override;
    const std::vector<std::string>& written() const { return written_; }
    // The first snapshot that could not be written, and why (empty: none failed). No
    // snapshot is taken after it.
    const std::string& error() const { return error_; }
    static std::string file_name(double t_s);

  private:
    void take(double t_s);
    Machine* m_ = nullptr;
    SnapshotPlan plan_;
    std::vector<std::string> written_;
    std::string error_;
};

}  // namespace platform
