// Watching a folder for changes, by polling: the name, size and modification time of
// every file in it (not below), read only. Polling costs one directory listing and a stat
// per file, and needs nothing of the host beyond the file system.
//
//     frontend::FolderWatch watch("/games/veska", frontend::ending_files());
//     if (watch.changed()) rerun();   // checks at most every quarter of a second
//
// changed() never waits: a change is reported once the folder has been still for the
// settling time, so a folder that keeps changing delays the reload and blocks nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace frontend {

// The files the ending reads from its folder (upper case; looked up in any case).
const std::vector<std::string>& ending_files();

class FolderWatch {
  public:
    // Watches the files named in `names` (any case), or every file when it is empty.
    explicit FolderWatch(std::string dir, std::vector<std::string> names = {});
    // True once for each change since the last call that saw one, when the folder has
    // been the same for `settle_s` since (so that a file being written is read whole).
    // Looks at the folder at most every `interval_s` of wall time; returns at once.
    bool changed();
    double interval_s = 0.25;
    double settle_s = 0.15;

  private:
    using Stamp = std::tuple<uint64_t, int64_t, int64_t>;  // size, mtime s, mtime ns
    std::map<std::string, Stamp> look() const;
    std::string dir_;
    std::vector<std::string> names_;  // upper case; empty: every file
    std::map<std::string, Stamp> seen_;
    std::map<std::string, Stamp> pending_;  // a change not yet still for settle_s
    bool has_pending_ = false;
    double pending_since_s_ = 0;
    double next_check_s_ = 0;
};

}  // namespace frontend
