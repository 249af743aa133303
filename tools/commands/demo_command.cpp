// veskakit demo: makes a complete demo game drive of our own and plays its ending.
//
//   veskakit demo                         window with sound, or (headless) ending.mkv
//                                         and contact-sheet.png in the working directory
//                                         (ending-2.mkv ... when those are there)
//   veskakit demo --out DIR --no-play     only write the game drive
//   veskakit demo --record ending.mp4     record a video to share
#include <cstdio>
#include <memory>
#include <string>

#include "formats/image.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"

namespace tools {

namespace {

struct DemoOptions {
    std::string out = "demo-game";
    bool no_play = false;
    bool force = false;  // replace files in `out` that differ from the demo's
    std::string start_time = "21:30:00";
    std::string snapshots;
    std::string start_at, until;
    bool watch = false;
    PresentationChoice presentation;
};

int run_demo(const DemoOptions& d) {
    // A span that cannot be is refused before the demo game is written.
    if (!check_span_options(d.start_at, d.until, d.presentation.clip)) return kExitUsage;
    std::vector<std::string> files;
    try {
        files = write_demo_media(d.out, d.force);
    } catch (const std::exception& e) {
        report(e.what());
        return kExitBadInput;
    }
    std::printf("demo game: %zu files in %s\n", files.size(), d.out.c_str());
    if (d.no_play) return kExitOk;

    LaunchOptions o;
    o.game_dir = d.out;
    o.start_time = d.start_time;
    o.snapshots = d.snapshots;
    o.start_at = d.start_at;
    o.until = d.until;
    o.watch = d.watch;
    // The demo ending runs 68.7 s of virtual time on the default profile.
    o.expected_s = 69;
    const std::string note = apply_presentation(d.presentation, o);
    if (!note.empty()) std::printf("%s\n", note.c_str());
    if (!o.shown.record.empty()) {
        if (d.start_at.empty() && d.until.empty())
            std::printf("recording the ending (about 70 s of virtual time)...\n");
        else
            std::printf("recording the ending from %s until %s...\n",
                        d.start_at.empty() ? "the start" : d.start_at.c_str(),
                        d.until.empty() ? "the end" : d.until.c_str());
    }
    std::fflush(stdout);
    return launch(o);
}

}  // namespace

void register_demo(CLI::App& app, int& result) {
    auto d = std::make_shared<DemoOptions>();
    auto* cmd = app.add_subcommand("demo", "Make a complete demo game drive and play its ending");
    cmd->add_option("--out", d->out, "Folder of the demo game drive")->capture_default_str();
    cmd->add_flag("--no-play", d->no_play, "Only write the demo game drive");
    cmd->add_flag("--force", d->force,
                  "Replace files in the folder that differ from the demo's (your changes)");
    cmd->add_option("--start-time", d->start_time, "Time of day at power-on (HH:MM:SS)")
        ->capture_default_str();
    cmd->add_option("--snapshots", d->snapshots,
                    "PNG snapshots: T1,T2,...:DIR or every=S:DIR (virtual seconds)");
    add_span_options(*cmd, d->start_at, d->until);
    add_watch_option(*cmd, d->watch);
    add_presentation_options(*cmd, d->presentation);
    cmd->footer("Example: veskakit demo --out demo-game --record ending.mkv");
    cmd->callback([d, &result] { result = run_demo(*d); });
}

}  // namespace tools
