// Running only a span of the program: where a run starts to be seen and where it ends.
//
// A moment (WHEN) is virtual seconds since power-on ("36.5") or the start of a scene
// ("scene:7", numbered from 1 in the order of the contact sheet's thumbnails). They
// become the runner's start_at and until (see run/runner.h).
//
//   VESKA_START_AT  WHEN   outputs begin at this moment
//   VESKA_UNTIL     WHEN   the program is asked to end at this moment (normal exit path)
//
// Scenes are found by running the program once, headless and invisibly, with the contact
// sheet's scene detector.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"
#include "run/runner.h"

namespace frontend {

struct When {
    bool is_scene = false;
    double seconds = 0;  // !is_scene
    int scene = 0;       // is_scene: 1, 2, ...
};

// Parses "36.5" (seconds >= 0) or "scene:N" (N >= 1). False with a message.
bool parse_when(const std::string& text, When& out, std::string& error);
std::string when_text(const When& when);

struct Scene {
    int number = 0;  // 1, 2, ...
    platform::OscTicks start = 0;
    platform::OscTicks length = 0;
};
struct SceneList {
    std::vector<Scene> scenes;
    platform::OscTicks end = 0;  // when the run ended
    int status = 0;              // the run's exit status
};

// Runs the entry on a fresh machine with this configuration (no outputs, no console
// echo) and lists the scenes exactly as a contact sheet of the run would show them; with
// `until`, only the run up to that moment (its end then counts as the run's end).
SceneList detect_scenes(const platform::MachineConfig& config, const run::Entry& entry,
                        platform::OscTicks until = 0);

// The virtual time of a moment. A scene needs the scene list; a scene past its end is an
// error (with a message naming the number of scenes).
bool resolve_when(const When& when, const SceneList* scenes, platform::OscTicks& out,
                  std::string& error);

// What the environment asks for: VESKA_START_AT and VESKA_UNTIL.
struct SpanRequest {
    bool has_start = false, has_until = false;
    When start, until;
    bool active() const { return has_start || has_until; }
    bool needs_scenes() const {
        return (has_start && start.is_scene) || (has_until && until.is_scene);
    }
};
bool span_from_env(SpanRequest& span, std::string& error);
// The same from texts (empty: not given); `what` names them in messages.
bool span_from_text(const std::string& start, const std::string& until, SpanRequest& span,
                    std::string& error);

}  // namespace frontend
