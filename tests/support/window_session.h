// A window session with time controls for the window tests: pictures in a window, no
// sound device, made from `config` and prepared, live. Fails the calling test (fatally)
// when it cannot be made; call it inside ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/veskaend.h"
#include "frontend/frontend.h"

namespace testsupport {

inline void open_window_session(frontend::Session& session, const platform::MachineConfig& config,
                                const std::string& start_at, const std::string& until) {
    setenv("VESKA_VIDEO", "window", 1);
    setenv("VESKA_AUDIO", "none", 1);
    session.time_controls = true;
    session.start_at = start_at;
    session.until = until;
    std::string error;
    const bool made =
        frontend::make_session(session, error, [&](platform::MachineConfig& c) { c = config; });
    unsetenv("VESKA_VIDEO");
    unsetenv("VESKA_AUDIO");
    ASSERT_TRUE(made) << error;
    ASSERT_EQ(frontend::prepare_session(session, &veskaend_main, error), 0) << error;
    ASSERT_TRUE(session.live);
}

}  // namespace testsupport
