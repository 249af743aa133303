/*
 * Runs program code on the emulated PC for veskakit commands and owns the temporary folders those
 * commands create. Folders go into one process-wide list, which an exit hook registered with the
 * first folder removes, and each folder also gets a remover for signals that lives until the
 * process ends. run_program_entry builds a session from the environment plus the caller's machine
 * adjustment and presentation choice, prepares and runs it, then hands back the console text and
 * lists the written files.
 */
#include "tools/commands/program_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "files/output_file.h"
#include "formats/temp_folder.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "frontend/frontend.h"

namespace tools {

namespace {

// A function-local static, so the list exists before the first make_temp_folder call and is still
// there when the exit hook reads it.
std::vector<std::string>& temp_folders() {
    static std::vector<std::string> folders;
    return folders;
}

void remove_temp_folders() {
    for (const std::string& f : temp_folders()) {
        std::error_code ec;
        std::filesystem::remove_all(f, ec);
    }
}

}  // namespace

std::string make_temp_folder() {
    const std::string d = formats::make_temp_folder("veskakit");
    if (d.empty()) return {};
    // The exit hook is registered only with the first folder, so it runs once and removes every
    // folder recorded by then.
    if (temp_folders().empty()) std::atexit(remove_temp_folders);
    temp_folders().push_back(d);
    // Until the process ends: a second Ctrl+C (files::end_now) removes it too.
    static std::vector<std::unique_ptr<files::RemoveOnSignal>> on_signal;
    on_signal.push_back(std::make_unique<files::RemoveOnSignal>(d));
    return d;
}

int run_program_entry(const run::Entry& entry, const ConfigAdjust& adjust,
                      const PresentationChoice* shown, std::string* console, bool pictures) {
    std::string error;
    frontend::Session session;
    session.program = "veskakit";
    const auto choose = [shown](frontend::OutputChoice& c) {
        if (shown) apply_presentation(*shown, c);
    };
    if (!frontend::make_session(session, error, adjust, choose)) {
        report(error);
        return kExitBadInput;
    }
    // A nonzero status from preparation is returned unchanged, after its message.
    if (const int status = frontend::prepare_session(session, entry, error)) {
        report(error);
        return status;
    }
    // This is only a warning: the run still goes ahead when nothing would show the pictures.
    if (pictures && !session.choice.video_chosen && session.options.frame_sinks.empty() &&
        session.choice.snapshots.empty())
        report(
            "no display and no output chosen: the pictures are shown nowhere (--window on "
            "a display, --record FILE, --contact-sheet FILE or VESKA_SNAPSHOTS=T,...:DIR "
            "shows them)");
    const int status = frontend::run_session(session, entry);
    if (console) *console = session.runner.machine()->dos().console();
    for (const std::string& line : frontend::written_files(session))
        std::printf("%s\n", line.c_str());
    return status;
}

}  // namespace tools
