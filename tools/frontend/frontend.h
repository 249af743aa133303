// The front end shared by veskaend and veskakit: builds the emulated PC and its
// presenters from the environment, and runs a program entry on it.
//
//   VESKA_DRIVES       C=/games/veska;D=/mnt/cd     (default: C: = working directory)
//   VESKA_START_TIME   HH:MM:SS or YYYY-MM-DD HH:MM:SS (default: the host clock)
//   VESKA_GAME_MEMORY  the launching game's memory image
//   VESKA_PROFILE      machine profile: 486-isa (default), fast
//   VESKA_FM           none: no FM card answers
//   VESKA_SNAPSHOTS    T1,T2,...:DIR or every=S:DIR
//   VESKA_KEYS         T:down:NAME,T:up:NAME,...  scripted key events (virtual seconds)
//   VESKA_WATCHDOG     virtual-time limit in seconds (default 3600)
//   VESKA_VIDEO        window, record:FILE (.mkv lossless, .mp4 to share, .gif, .webp), none
//                      (default: window when a display is available, else none)
//   VESKA_AUDIO        device, wav:FILE, none (default: device with a window, else none)
//   VESKA_WINDOW       crt (4:3, default) or square pixels
//   VESKA_FULLSCREEN   1: start in full screen
//   VESKA_CONTACT_SHEET  FILE: a PNG with a thumbnail of each scene
//   VESKA_EXPECTED_SECONDS  the run's expected virtual length, for the recording's
//                      progress line
//   VESKA_CLIP         START:END  record only that stretch of virtual seconds (the run
//                      ends at END)
//   VESKA_FM_CAPTURE   FILE.vgm: every FM register write with its time
// A window or the sound device runs the machine at wall-clock speed; otherwise it runs
// as fast as the host computes. Ctrl+C (SIGINT, SIGTERM) ends the program through its
// normal exit path, so recordings are finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace frontend {

struct Session {
    std::unique_ptr<platform::Machine> machine;
    std::vector<std::unique_ptr<platform::Presenter>> presenters;
    std::vector<std::shared_ptr<void>> keep;  // other objects that live as long as the run
    // Asked after the run: an output that failed (a recording on a full disk) returns its
    // message, and the run ends with status 1.
    std::vector<std::function<std::string()>> failures;
};

// Reads the VESKA_* variables into a machine configuration. False with a message.
bool config_from_env(platform::MachineConfig& config, std::string& error);

// Builds the machine and its presenters from the environment, with `adjust` (when given)
// applied to the configuration before the machine is built. False with a message.
bool make_session(Session& session, std::string& error,
                  const std::function<void(platform::MachineConfig&)>& adjust = {});

// Runs the entry on the session's machine and returns the exit status (1 when an output
// failed, with its message on stderr).
int run_session(Session& session, int (*entry)());

// The value of an environment variable, empty when it is not set.
std::string env_value(const char* name);

// Parses "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS" (a 'T' may separate date and time).
bool parse_start_time(const std::string& text, platform::StartTime& out);

// Parses VESKA_KEYS into key events. False with a message.
bool parse_keys(const std::string& text, std::vector<platform::KeyEvent>& out, std::string& error);

}  // namespace frontend
