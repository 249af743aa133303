// Whether two names reach the same file, for the commands that refuse to write over one
// of their own inputs ("veskakit: a.mid is both an input and the output a.mid").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace files {

// True when `a` and `b` name one file: the same device and inode when both exist (hard
// links, symbolic links, other spellings), the same absolute path with links resolved
// otherwise.
bool same_file(const std::string& a, const std::string& b);

struct Clash {
    std::string output;
    std::string other;      // the input, or the other output, as named
    bool other_is_output;   // two outputs name one file
};

// The first output that is one of the inputs, or that another output names too. Empty
// names are ignored.
std::optional<Clash> find_clash(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs);

// "OUT is also the input IN" / "OUT is named as two outputs (OUT, OTHER)".
std::string clash_message(const Clash& clash);

}  // namespace files
