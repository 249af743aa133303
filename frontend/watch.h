// Watching a folder for changes, by polling: the name, size and modification time of
// every file in it (not below), read only. Polling costs one directory listing and a stat
// per file, and needs nothing of the host beyond the file system.
//
//     frontend::FolderWatch watch("/games/veska");
//     if (watch.changed()) rerun();   // checks at most every quarter of a second
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace frontend {

class FolderWatch {
  public:
    explicit FolderWatch(std::string dir);
    // True once for each change since the last call that saw one. Checks the folder at most
    // every `interval_s` of wall time; after a change it waits until the folder has been
    // still for a little while, so that a file being written is read whole.
    bool changed();
    double interval_s = 0.25;
    double settle_s = 0.15;

  private:
    using Stamp = std::tuple<uint64_t, int64_t, int64_t>;  // size, mtime s, mtime ns
    std::map<std::string, Stamp> look() const;
    std::string dir_;
    std::map<std::string, Stamp> seen_;
    double next_check_s_ = 0;
};

}  // namespace frontend
