// veskakit scenes: the scenes of the ending, found as the contact sheet finds them.
//
//   veskakit scenes --game demo-game            number, start and length of each scene
//   veskakit scenes --game demo-game --json     the same as JSON
//
// Acts as the game, like launch: writes the launch record into the game folder, then
// runs the ending invisibly in this process (a fixed time of day unless VESKA_START_TIME
// or --start-time says otherwise).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/veskaend.h"
#include "files/output_file.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "frontend/frontend.h"
#include "frontend/span.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

// Defaults: the working directory as the game folder, no start time given, and the text table
// rather than JSON.
struct ScenesOptions {
    std::string game_dir = ".";
    std::string start_time;
    bool json = false;
};

int run_scenes(const ScenesOptions& o) {
    std::error_code ec;
    // canonical fails on a missing path, so ec covers a folder that does not exist; a path to a
    // file resolves and is caught by is_directory.
    const fs::path game = fs::canonical(o.game_dir, ec);
    if (ec || !fs::is_directory(game)) {
        std::fprintf(stderr, "veskakit: %s is not a folder\n", o.game_dir.c_str());
        return kExitBadInput;
    }
    platform::MachineConfig cfg;
    std::string error;
    if (!frontend::config_from_env(cfg, error)) {
        std::fprintf(stderr, "veskakit: %s\n", error.c_str());
        return kExitBadInput;
    }
    // An explicit --start-time wins; with VESKA_START_TIME unset the fixed 12:00:00 is used, and
    // with it set start stays empty, so cfg.start is left as config_from_env set it.
    const std::string start = !o.start_time.empty()                             ? o.start_time
                              : frontend::env_value("VESKA_START_TIME").empty() ? "12:00:00"
                                                                                : "";
    if (!start.empty() && !frontend::parse_start_time(start, cfg.start)) {
        std::fprintf(stderr, "veskakit: --start-time: expected HH:MM:SS, got \"%s\"\n",
                     start.c_str());
        // A malformed time is a usage error, not bad input.
        return kExitUsage;
    }
    const fs::path record = game / "MURDOL.DAT";
    const std::vector<uint8_t> bytes = launch_record(4, kTitleSegment, kTitleOffset, 2);
    files::OutputFile out;
    // Failure at any of the three steps, opening, writing or committing, ends the command with the
    // output file's error before the ending runs.
    if (!out.open(record.string()) || !out.write(bytes) || !out.commit()) {
        std::fprintf(stderr, "veskakit scenes: %s\n", out.error().c_str());
        return kExitBadInput;
    }
    // Drives from the environment are dropped: the game folder becomes the only drive, C:, and the
    // current one.
    cfg.drives.clear();
    cfg.drives['C'] = game.string();
    cfg.current_drive = 'C';
    cfg.game_memory = game_memory_image(kGameTitle, kTitleSegment, kTitleOffset);

    const frontend::SceneList list = frontend::detect_scenes(cfg, &veskaend_main);
    // No scene means the ending showed no picture; its exit status is printed alongside.
    if (list.scenes.empty()) {
        std::fprintf(stderr, "veskakit: the ending in %s showed no picture (status %d)\n",
                     game.c_str(), list.status);
        return kExitBadInput;
    }
    if (o.json) {
        nlohmann::ordered_json j;
        // Every time is printed in seconds, converted from osc units: the end time and each
        // scene's start and length.
        j["end"] = platform::seconds_from_osc(list.end);
        j["scenes"] = nlohmann::ordered_json::array();
        for (const frontend::Scene& s : list.scenes)
            j["scenes"].push_back({{"number", s.number},
                                   {"start", platform::seconds_from_osc(s.start)},
                                   {"length", platform::seconds_from_osc(s.length)}});
        // ordered_json keeps keys in insertion order, so end prints before scenes; dump(2) indents
        // by two spaces.
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        std::printf("scene  start (s)  length (s)\n");
        for (const frontend::Scene& s : list.scenes)
            std::printf("%5d  %9.3f  %10.3f\n", s.number, platform::seconds_from_osc(s.start),
                        platform::seconds_from_osc(s.length));
        std::printf("end    %9.3f\n", platform::seconds_from_osc(list.end));
    }
    return kExitOk;
}

}  // namespace

void register_scenes(CLI::App& app, int& result) {
    // The options live in a shared pointer so the callback, which runs after parsing, still sees
    // them.
    auto o = std::make_shared<ScenesOptions>();
    auto* cmd = app.add_subcommand(
        "scenes", "List the scenes of the ending (number, start, length), as on the contact sheet");
    // CLI11 rejects a --game that is not an existing folder while parsing, before run_scenes
    // checks it again.
    cmd->add_option("--game", o->game_dir, "Game folder (default: the working directory)")
        ->check(CLI::ExistingDirectory);
    cmd->add_option("--start-time", o->start_time,
                    "Time of day at power-on (default 12:00:00 unless VESKA_START_TIME is set)");
    cmd->add_flag("--json", o->json,
                  "Print JSON: {\"end\": s, \"scenes\": [{number, start, length}]}");
    cmd->footer("Example: veskakit scenes --game demo-game --json");
    cmd->callback([o, &result] { result = run_scenes(*o); });
}

}  // namespace tools
