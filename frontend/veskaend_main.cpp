// veskaend: the ending program on the emulated PC. No command line; the environment
// says where its pictures and sound go (see frontend/frontend.h).
#include <cstdio>

#include "app/veskaend.h"
#include "files/output_file.h"
#include "frontend/frontend.h"

int main() {
    files::end_on_signal("veskaend");  // outside a run: temporaries removed, 130/143
    frontend::Session session;
    session.program = "veskaend";
    session.time_controls = true;  // the window moves in time
    std::string error;
    if (!frontend::make_session(session, error)) {
        // A bad setting: bad input.
        std::fprintf(stderr, "veskaend: %s\n", error.c_str());
        return 1;
    }
    for (std::string& file : frontend::ending_inputs(session.options.machine))
        session.inputs.push_back(std::move(file));
    return frontend::run_session(session, &veskaend_main);
}
