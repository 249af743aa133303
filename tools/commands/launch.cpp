#include "tools/commands/commands.h"

namespace tools {

void register_launch(CLI::App& app, int& result) {
    auto* cmd =
        app.add_subcommand("launch", "Act as the game: write the launch record and run the ending");
    cmd->callback([&result] { result = kExitOk; });
}

}  // namespace tools
