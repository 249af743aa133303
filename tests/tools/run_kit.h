// Runs the toolkit in-process, as a shell would with `veskakit ARGS...`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/commands/commands.h"

namespace testsupport {

// The exit status of `veskakit ARGS...`.
inline int veskakit(std::vector<std::string> args) {
    args.insert(args.begin(), "veskakit");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return tools::run_veskakit(int(argv.size()), argv.data());
}

// The exit status with what the run printed on standard output and error.
struct KitOutput {
    int status;
    std::string out, err;
};
inline KitOutput kit(std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KitOutput o;
    o.status = veskakit(std::move(args));
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

}  // namespace testsupport
