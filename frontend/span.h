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

#include "platform/fm/checkpoints.h"
#include "platform/machine.h"
#include "run/runner.h"

namespace frontend {

struct When {
    bool is_scene = false;
    double seconds = 0;  // !is_scene
    int scene = 0;       // is_scene: 1, 2, ...
};

// The latest moment a person may name, in virtual seconds.
constexpr double kLatestSeconds = 1e6;

// Parses "36.5" (decimal seconds >= 0, with an optional exponent: "1e3") or "scene:N"
// (N = 1, 2, ...). Nothing else is taken: no sign, no space, no hexadecimal. False with a
// message that does not name the option ("expected ... got \"0x10\"", "\"1e9\" is out of
// range ...").
bool parse_when(const std::string& text, When& out, std::string& error);

// "START:END" in virtual seconds, either side empty (from power-on, to the end), split
// into the two moments' texts. False with a message when either is no number of seconds
// or the end is not after the start.
bool parse_clip(const std::string& text, std::string& start, std::string& until,
                std::string& error);
std::string when_text(const When& when);

struct Scene {
    int number = 0;  // 1, 2, ...
    platform::OscTicks start = 0;
    platform::OscTicks length = 0;
    platform::OscTicks shown = 0;  // the moment of its thumbnail: the settled picture
};
struct SceneList {
    std::vector<Scene> scenes;
    platform::OscTicks end = 0;  // when the run ended
    int status = 0;              // the run's exit status
    // The FM chip's register writes in that run and its length in samples (the run
    // computes no sound; FmCheckpoints::build can make its checkpoints from them).
    std::vector<platform::FmLoggedWrite> fm_writes;
    uint64_t fm_samples = 0;
};

// Runs the entry on a fresh machine with this configuration (no outputs, no console
// echo) and lists the scenes exactly as a contact sheet of the run would show them; with
// `until`, only the run up to that moment (its end then counts as the run's end). The
// frame sinks `also` see the same run, after the scene detector; `pacing` (a Ctrl+C
// watch) may end it early.
SceneList detect_scenes(const platform::MachineConfig& config, const run::Entry& entry,
                        platform::OscTicks until = 0,
                        const std::vector<platform::FrameSink*>& also = {},
                        platform::PacingClock* pacing = nullptr);

// The virtual time of a moment. A scene needs the scene list; a scene past its end is an
// error (with a message naming the number of scenes).
bool resolve_when(const When& when, const SceneList* scenes, platform::OscTicks& out,
                  std::string& error);

// A span as a person gave it: the texts and the names they were given under (an option as
// typed, or the environment variable), which every message about them names.
struct SpanText {
    std::string start, until, clip;  // empty: not given
    std::string start_name = "VESKA_START_AT", until_name = "VESKA_UNTIL", clip_name = "VESKA_CLIP";
};

// The span asked for, parsed.
struct SpanRequest {
    bool has_start = false, has_until = false;
    When start, until;
    std::string start_name = "VESKA_START_AT", until_name = "VESKA_UNTIL";
    bool active() const { return has_start || has_until; }
    bool needs_scenes() const {
        return (has_start && start.is_scene) || (has_until && until.is_scene);
    }
};

// Parses the texts: a clip stands for both moments and is a usage error beside either;
// an end in seconds that is not after a start in seconds is refused here already (what
// needs the run, a scene's number or the run's end, is checked by resolve_span). False
// with a message that names the option or variable as given.
bool span_from_text(const SpanText& given, SpanRequest& span, std::string& error);

// The run's span: the moments' virtual times, found by one invisible run of the entry
// when a scene is named or a start is given (a start at or past the run's end is refused
// with the run's length). `scenes` receives the scene list when a whole run was needed for
// it (`detected` says so). False with a message (a usage error).
bool resolve_span(const SpanRequest& span, const platform::MachineConfig& config,
                  const run::Entry& entry, platform::OscTicks& start, platform::OscTicks& until,
                  SceneList& scenes, bool& detected, std::string& error);

}  // namespace frontend
