/*
 * Polls a folder for changes to the watched files and reports one only after the folder has stayed
 * the same for a settling time. The constructor upper-cases the names and stores the first listing
 * as the seen state. look() lists the regular files whose upper-cased names match, each with its
 * size and modification time. changed() compares a fresh listing with the seen state, holds a
 * difference as pending until it stands still, then adopts it.
 */
#include "frontend/watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace frontend {

namespace {
// Steady-clock seconds, so changes to the host's clock never move the next check.
double wall_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

const std::vector<std::string>& ending_files() {
    // The pictures, palettes, sprites, song and bank, the animation archive and its
    // index, and the launch record.
    static const std::vector<std::string> names = {
        "STAFF.FX4", "END1.PAL",     "END3.PAL",     "END4.PAL",  "END06.FBK", "END1.FBK",
        "END2.FBK",  "S-END2.FX4",   "SIGNAL.BNK",   "VESKADAC.DAT", "VESKADAC.IND",
        "MURDOL.DAT"};
    return names;
}

FolderWatch::FolderWatch(std::string dir, std::vector<std::string> names)
    : dir_(std::move(dir)), names_(std::move(names)) {
    for (std::string& n : names_) n = upper(n);
    seen_ = look();
    // The first look comes one interval after construction.
    next_check_s_ = wall_s() + interval_s;
}

std::map<std::string, FolderWatch::Stamp> FolderWatch::look() const {
    std::map<std::string, Stamp> files;
    DIR* d = opendir(dir_.c_str());
    // An unreadable folder gives an empty map, so after settling it is reported as a change from a
    // non-empty seen state.
    if (!d) return files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Names are compared upper-cased, so "end1.pal" matches "END1.PAL"; an empty list keeps
        // every file.
        if (!names_.empty() &&
            std::find(names_.begin(), names_.end(), upper(name)) == names_.end())
            continue;
        struct stat st;
        // Directories, and entries that vanish before stat, are left out.
        if (stat((dir_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files[name] = {uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                       int64_t(st.st_mtim.tv_nsec)};
    }
    closedir(d);
    return files;
}

bool FolderWatch::changed() {
    const double now = wall_s();
    if (now < next_check_s_) return false;
    std::map<std::string, Stamp> files = look();
    if (!has_pending_) {
        next_check_s_ = now + interval_s;
        if (files == seen_) return false;
        // A writer may still be at work: wait for the folder to stay the same.
        pending_ = std::move(files);
        has_pending_ = true;
        pending_since_s_ = now;
        next_check_s_ = now + settle_s;
        return false;
    }
    if (files != pending_) {
        pending_ = std::move(files);
        pending_since_s_ = now;
        next_check_s_ = now + settle_s;
        return false;
    }
    // With settle_s 0.15 and pending since 10.00 s, a check at 10.10 s waits for 10.15 s rather
    // than a whole interval.
    if (now - pending_since_s_ < settle_s) {
        next_check_s_ = pending_since_s_ + settle_s;
        return false;
    }
    has_pending_ = false;
    next_check_s_ = now + interval_s;
    if (pending_ == seen_) return false;  // changed back as it was
    seen_ = std::move(pending_);
    return true;
}

}  // namespace frontend
