// veskakit's subcommands. Each registers itself on the CLI11 app.
#pragma once

#include <CLI/CLI.hpp>

namespace tools {

// Exit statuses: 0 success, 1 bad input or an output that cannot be written, 2 bad usage.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// The toolkit's version, as `veskakit --version` prints it.
constexpr const char* kVersion = "1.0.0";

int run_veskakit(int argc, char** argv);

// Stands in an option's description for the list of sound drivers, which the help fills
// in when it is shown: listing them opens the sound library, which a command that does
// not use it never loads.
constexpr const char* kSoundDriversHere = "{sound drivers}";

// Every command on one app (what run_veskakit parses with); `result` receives the status.
void register_all(CLI::App& app, int& result);

// One registration function per command group; each adds its subcommand(s) and sets
// `result` when it runs.
void register_launch(CLI::App& app, int& result);
void register_demo(CLI::App& app, int& result);
// scenes: tools/commands/scenes_command.cpp.
void register_scenes(CLI::App& app, int& result);
void register_fbk(CLI::App& app, int& result);
void register_fx4(CLI::App& app, int& result);
void register_pal(CLI::App& app, int& result);
// fm render-vgm (and later fm demo): tools/commands/fm.cpp.
void register_fm(CLI::App& app, int& result);
// ims info/render, bnk list/dump/build: tools/commands/music_commands.cpp.
void register_ims(CLI::App& app, int& result);
void register_bnk(CLI::App& app, int& result);
// ims from-midi, ims example-midi (added to the ims group): tools/commands/midi_commands.cpp.
void register_midi(CLI::App& ims, int& result);
// ims play (added to the ims group): tools/commands/play_command.cpp.
void register_ims_play(CLI::App& ims, int& result);
void register_fli(CLI::App& app, int& result);
void register_effects(CLI::App& app, int& result);
void register_keys(CLI::App& app, int& result);
void register_text(CLI::App& app, int& result);
// credits build / show: tools/commands/credits_command.cpp.
void register_credits(CLI::App& app, int& result);
// check --game DIR: tools/commands/check_command.cpp.
void register_check(CLI::App& app, int& result);

}  // namespace tools
