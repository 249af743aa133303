/*
 * Decides whether two names reach one file and finds clashes among a command's inputs and outputs.
 * same_file is the test; find_clash applies it to each non-empty output against every input and
 * each earlier output, and clash_message turns the clash it returns into text.
 */
#include "files/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace files {

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {}, sb {};
    const bool has_a = ::stat(a.c_str(), &sa) == 0, has_b = ::stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Only one of the two exists, so they cannot be one file.
    if (has_a != has_b) return false;
    // Neither exists yet: compare where they would be made.
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    // When either name cannot be resolved, this falls back to comparing the absolute paths with
    // "." and ".." folded away, without following links.
    if (ea || eb) return fs::absolute(a, ea).lexically_normal() == fs::absolute(b, eb).lexically_normal();
    return pa == pb;
}

std::optional<Clash> find_clash(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs) {
    for (size_t i = 0; i < outputs.size(); i++) {
        if (outputs[i].empty()) continue;
        // Inputs are checked before earlier outputs, so an output that is both an input and a
        // repeated output reports the input.
        for (const std::string& in : inputs)
            if (same_file(outputs[i], in)) return Clash{outputs[i], in, false};
        for (size_t j = 0; j < i; j++)
            if (same_file(outputs[i], outputs[j])) return Clash{outputs[i], outputs[j], true};
    }
    return std::nullopt;
}

std::string clash_message(const Clash& clash) {
    if (clash.other_is_output)
        return clash.output + " is named as two outputs (" + clash.other + ", " + clash.output + ")";
    if (clash.output == clash.other) return clash.output + " is both an input and an output";
    return clash.output + " is also the input " + clash.other + " (the same file)";
}

}  // namespace files
