#include "files/output_file.h"
#include "frontend/frontend.h"
#include "tools/commands/commands.h"

namespace tools {

namespace {

// Help as CLI11 writes it, with the sound drivers filled in (kSoundDriversHere).
class Help : public CLI::Formatter {
  public:
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string text = CLI::Formatter::make_option_desc(opt);
        const std::string here = kSoundDriversHere;
        for (size_t at = text.find(here); at != std::string::npos; at = text.find(here, at))
            text.replace(at, here.size(), frontend::sound_driver_list());
        return text;
    }
};

}  // namespace

void register_all(CLI::App& app, int& result) {
    // Before the subcommands: each takes its parent's formatter when it is added.
    app.formatter(std::make_shared<Help>());
    app.set_version_flag("--version", std::string("veskakit ") + kVersion);
    app.require_subcommand(1);
    register_launch(app, result);
    register_demo(app, result);
    register_scenes(app, result);
    register_fbk(app, result);
    register_fx4(app, result);
    register_pal(app, result);
    register_fm(app, result);
    register_ims(app, result);
    register_bnk(app, result);
    register_fli(app, result);
    register_effects(app, result);
    register_keys(app, result);
    register_text(app, result);
    register_credits(app, result);
    register_check(app, result);
}

int run_veskakit(int argc, char** argv) {
    // A signal between runs (or in a command that does not stop on its own) removes the
    // temporary files: no output is left cut.
    files::end_on_signal("veskakit");
    CLI::App app{"veskakit: the ending's toolkit"};
    int result = kExitOk;
    register_all(app, result);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    return result;
}

}  // namespace tools
