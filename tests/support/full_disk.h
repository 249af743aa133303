// Full disks for the tests of writers, two ways:
//
//     testsupport::SmallDisk disk(64 * 1024);   // a tmpfs of 64 KiB (root only)
//     if (!disk.ok()) GTEST_SKIP() << "no tmpfs";
//
//     int status = testsupport::with_file_size_limit(1000, [&] { ...; return 0; }, &err);
//     // a child process whose files cannot grow past 1000 bytes: writes fail (EFBIG)
//     // as on a full disk; the child's exit status (or 128 + the signal that ended it).
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "formats/temp_folder.h"

namespace testsupport {

class SmallDisk {
  public:
    explicit SmallDisk(size_t bytes) : folder_("veska-disk") {
        const std::string options = "size=" + std::to_string(bytes);
        ok_ = geteuid() == 0 &&
              ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (ok_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return ok_; }
    std::string operator/(const std::string& name) const { return folder_ / name; }
    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    formats::TempFolder folder_;
    bool ok_ = false;
};

// `err`, when given, receives what the child wrote on standard error (through a pipe: no
// file limit applies to it).
inline int with_file_size_limit(rlim_t limit, const std::function<int()>& fn,
                                std::string* err = nullptr) {
    std::fflush(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (err && pipe(pipe_fds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (err) {
            dup2(pipe_fds[1], 2);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        int status = 99;
        try {
            status = fn();
        } catch (...) {
            status = 98;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    if (err) {
        close(pipe_fds[1]);
        err->clear();
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) err->append(buf, size_t(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
