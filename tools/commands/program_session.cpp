#include "tools/commands/program_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/veskaend.h"
#include "formats/temp_folder.h"
#include "tools/commands/commands.h"
#include "tools/frontend/frontend.h"

namespace tools {

namespace {

std::vector<std::string>& temp_folders() {
    static std::vector<std::string> folders;
    return folders;
}

// The entry being run, started with every module at its program-start state (a command
// may run more than one program in a process).
int (*g_entry)() = nullptr;
int fresh_program() {
    program_reset();
    return g_entry();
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
    if (temp_folders().empty()) std::atexit(remove_temp_folders);
    temp_folders().push_back(d);
    return d;
}

int run_program_entry(int (*entry)(), const ConfigAdjust& adjust, std::string* console) {
    std::string error;
    frontend::Session session;
    if (!frontend::make_session(session, error, adjust)) {
        std::fprintf(stderr, "veskakit: %s\n", error.c_str());
        return kExitBadInput;
    }
    g_entry = entry;
    const int status = frontend::run_session(session, &fresh_program);
    if (console) *console = session.machine->console();
    return status;
}

}  // namespace tools
