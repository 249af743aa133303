#include "frontend/watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace frontend {

namespace {
double wall_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

FolderWatch::FolderWatch(std::string dir) : dir_(std::move(dir)) {
    seen_ = look();
    next_check_s_ = wall_s() + interval_s;
}

std::map<std::string, FolderWatch::Stamp> FolderWatch::look() const {
    std::map<std::string, Stamp> files;
    DIR* d = opendir(dir_.c_str());
    if (!d) return files;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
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
    next_check_s_ = now + interval_s;
    std::map<std::string, Stamp> files = look();
    if (files == seen_) return false;
    // Wait for the writer to finish: the folder the same over one settling time.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
        std::map<std::string, Stamp> again = look();
        if (again == files) break;
        files = std::move(again);
    }
    seen_ = std::move(files);
    next_check_s_ = wall_s() + interval_s;
    return true;
}

}  // namespace frontend
