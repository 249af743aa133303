// `veskakit check --game DIR`: does a game folder hold what the ending needs?
//
// Every file the ending reads is looked up as the program looks it up (without regard to
// case), decoded with the program's own limits, and the song's instruments are searched
// in the bank as the player searches. Then the ending itself runs once on an emulated PC
// (no window, no sound) on a copy of those files: whatever the program would refuse or
// stop at shows up there, so a folder the program cannot play never passes.
//
//     tools::CheckReport r = tools::check_game("my-mod");
//     for (const tools::Finding& f : r.findings) std::printf("%s\n", f.text.c_str());
//     return r.problems() ? 1 : 0;
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tools {

enum class Severity { note, warning, problem };

struct Finding {
    Severity severity = Severity::note;
    std::string file;  // the file it is about, or empty for the whole folder
    std::string text;
    // For --json: what the finding is about, in fields ("kind", "scenes", "db", "fix", ...);
    // null for the plain findings.
    nlohmann::json details = nullptr;
};

struct CheckReport {
    std::vector<Finding> findings;
    double ending_seconds = 0;  // virtual length of the trial run (0 when it did not run)
    size_t problems() const;
    size_t warnings() const;
};

// Checks the folder and compares it with `base` (a folder; empty: the demo game); never
// throws for what the folders hold.
CheckReport check_game(const std::string& dir, const std::string& base = "");

}  // namespace tools
