// veskakit keys: the keyboard handler's test loop on the emulated PC. Arrows move x and y,
// the space bar counts shots, Esc ends it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "input/mult_key.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/commands/program_session.h"
#include "frontend/frontend.h"

namespace tools {

namespace {

// Keys for a run that nobody watches: Enter starts, shoot, move right and down, shoot, Esc.
constexpr const char* kDemoScript =
    "0.2:down:Enter,0.25:up:Enter,0.3:down:Space,0.32:up:Space,0.4:down:Right,0.45:up:Right,0.5:"
    "down:Down,0.52:up:Down,"
    "0.6:down:Space,0.62:up:Space,0.7:down:Esc,0.75:up:Esc";

int keys_entry() {
    Example();
    return 0;
}

// The loop prints a line on every turn. The summary groups consecutive lines that change
// x, y and shoot by the same steps (a key held, or none) and shows each group's first and
// last line.
void print_summary(const std::string& console) {
    std::istringstream lines(console);
    std::string line, first, last;
    int px = 0, py = 0, ps = 0, dx = 0, dy = 0, ds = 0;
    long n = 0;
    auto flush = [&] {
        if (n == 0) return;
        if (n == 1) {
            std::printf("%s\n", first.c_str());
        } else {
            std::printf("%s  ..  %s   (%ld lines)\n", first.c_str(), last.c_str(), n);
        }
        n = 0;
    };
    while (std::getline(lines, line)) {
        int x, y, shoot;
        if (std::sscanf(line.c_str(), "x=%d y=%d shoot=%d", &x, &y, &shoot) != 3) {
            flush();
            std::printf("%s\n", line.c_str());
            continue;
        }
        const bool same_step =
            n >= 1 && (n == 1 || (x - px == dx && y - py == dy && shoot - ps == ds));
        if (n >= 1 && same_step) {
            if (n == 1) dx = x - px, dy = y - py, ds = shoot - ps;
            last = line;
            n++;
        } else {
            flush();
            first = last = line;
            n = 1;
        }
        px = x, py = y, ps = shoot;
    }
    flush();
}

bool interactive(const PresentationChoice& shown) {
    if (shown.window) return true;
    if (!shown.record.empty()) return false;
    const char* video = std::getenv("VESKA_VIDEO");
    const std::string v = video ? video : "";
    if (v == "window") return true;
    if (!v.empty()) return false;
    return display_available();
}

}  // namespace

void register_keys(CLI::App& app, int& result) {
    struct KeysArgs {
        std::string script;
        bool raw = false;
        PresentationChoice shown;
    };
    auto args = std::make_shared<KeysArgs>();
    auto* cmd = app.add_subcommand("keys", "The keyboard handler's test loop (Esc ends it)");
    cmd->add_option("--script", args->script,
                    "scripted keys T:down:NAME,T:up:NAME,... in virtual seconds; without a window "
                    "and without VESKA_KEYS a short demonstration is played");
    cmd->add_flag("--raw", args->raw, "echo every line the loop prints (it prints on every turn)");
    add_presentation_options(*cmd, args->shown);
    cmd->footer("Example: veskakit keys --script 1:down:Space,1.2:up:Space,2:down:Esc");
    cmd->callback([&result, args] {
        const std::string& script = args->script;
        const bool raw = args->raw;
        const PresentationChoice& shown = args->shown;
        std::string keys = script;
        const char* env_keys = std::getenv("VESKA_KEYS");
        if (keys.empty() && !(env_keys && *env_keys) && !interactive(shown)) keys = kDemoScript;
        std::vector<platform::KeyEvent> events;
        std::string error;
        if (!keys.empty() && !frontend::parse_keys(keys, events, error)) {
            report("--script: " + error);
            result = kExitUsage;
            return;
        }
        std::string console;
        result = run_program_entry(
            &keys_entry,
            [&](platform::MachineConfig& c) {
                c.keys.insert(c.keys.end(), events.begin(), events.end());
                c.echo_console = raw;
            },
            &shown, &console, false);
        if (raw) return;
        print_summary(console);
    });
}

}  // namespace tools
