#pragma once
// Starts veskakit as a child process, for tests that signal a command part-way.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// Runs `veskakit args...` in a child with its standard output discarded and its standard
// error sent to `err` (discarded when empty), `TMPDIR` set to `tmpdir` when given; the
// child's pid, or -1 when it could not be made.
inline pid_t start_veskakit(std::vector<std::string> args, const std::string& err = "",
                            const std::string& tmpdir = "") {
    const pid_t child = fork();
    if (child != 0) return child;
    args.insert(args.begin(), "veskakit");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    const char* err_to = err.empty() ? "/dev/null" : err.c_str();
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(err_to, "w", stderr)) _exit(98);
    execv((std::string(VESKA_BIN_DIR) + "/veskakit").c_str(), argv.data());
    _exit(99);
}

}  // namespace testsupport
