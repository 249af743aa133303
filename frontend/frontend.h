// The front end shared by veskaend and veskakit: the environment adapter that fills the
// runner's options (machine and outputs) from VESKA_*, and the outputs at the host edge.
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
//   VESKA_CLIP         START:END  the span in virtual seconds, as VESKA_START_AT=START
//                      and VESKA_UNTIL=END (not together with them)
//   VESKA_FM_CAPTURE   FILE.vgm: every FM register write with its time
//   VESKA_DIGEST       1: print the run's replay digest at the end
//   VESKA_START_AT     WHEN (36.5 or scene:7): the outputs begin at this moment
//   VESKA_UNTIL        WHEN: the program is asked to end at this moment
// A window or the sound device runs the machine at wall-clock speed; otherwise it runs
// as fast as the host computes. Ctrl+C (SIGINT, SIGTERM) ends the program through its
// normal exit path, so recordings are finished.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "frontend/span.h"
#include "run/runner.h"

namespace frontend {

// Where a run's pictures and sound go, as the environment (or a command line) says.
struct OutputChoice {
    enum class Video { none, window, record } video = Video::none;
    bool video_chosen = false;  // given explicitly (else a window when there is a display)
    std::string record_path;
    bool square = false, fullscreen = false;
    double expected_s = 0;  // the run's expected virtual length, for the progress line
    enum class Audio { unset, none, device, wav } audio = Audio::unset;
    std::string audio_driver;  // the sound device's driver by name (empty: the host's choice)
    std::string wav_path;
    std::string snapshots;      // T1,T2,...:DIR or every=S:DIR
    std::string contact_sheet;  // PNG
    std::string fm_capture;     // VGM
    std::string clip;           // START:END: the run's span, for every output (VESKA_CLIP)
    bool digest = false;        // print the replay digest at the end
    // The option a person typed for a variable's setting ("VESKA_AUDIO" -> "--wav"), so
    // that messages name what was typed; a variable not listed was read as itself.
    std::map<std::string, std::string> named;
    std::string said(const std::string& variable) const;
};

// Outputs that follow a window across seeks (the window, the sound device): a run shows
// to them until close(), after which its last frames and samples (the exit path of a run
// left for another moment) reach them no more; the next run's start opens it again.
class Relay final : public platform::FrameSink, public platform::AudioSink {
  public:
    void add(platform::FrameSink* sink) { frames_.push_back(sink); }
    void add(platform::AudioSink* sink) { audio_.push_back(sink); }
    void close() { open_ = false; }
    void remove(platform::Output* output);

    void on_start(platform::Machine& machine) override;
    void on_frame(const platform::Frame& frame) override;
    void on_audio(const int16_t* samples, size_t count, platform::OscTicks end_time) override;
    void on_end(platform::OscTicks end_time) override;

  private:
    template <typename Fn>
    void each(Fn fn);
    bool open_ = false;
    std::vector<platform::FrameSink*> frames_;
    std::vector<platform::AudioSink*> audio_;
};

// A window's time controls as the front end sees them (see host/sdl/window.h).
struct TimeControls {
    // The run's length and its scene starts, before the window first shows the run.
    std::function<void(platform::OscTicks total, std::vector<platform::OscTicks> scenes)>
        set_timeline;
    // After a run: the moment the person asked for, if any.
    std::function<bool(platform::OscTicks&)> take_seek;
    // Asks for a moment as the person does (a reload); the moment shown last.
    std::function<void(platform::OscTicks)> go_to;
    std::function<platform::OscTicks()> shown_at;
    // Between runs: shows the last picture with a message over it until the window is
    // closed (Wake::closed), a moment is asked for (seek) or the poll says so (poll).
    enum class Wake { closed, seek, poll };
    std::function<Wake(const std::string& message, const std::function<bool()>& poll)> wait;
    std::function<bool()> closed;
    // Says over the picture what the front end prepares before the first run (until it
    // starts).
    std::function<void(const std::string&)> notice;
};

// A front end's run: the options the runner takes, the outputs and the pacing clock
// that they point at (owned here), and the runner itself.
struct Session {
    OutputChoice choice;  // what the outputs were made from
    run::RunOptions options;
    std::vector<std::unique_ptr<platform::Output>> outputs;
    std::unique_ptr<platform::PacingClock> pacing;
    run::Runner runner;
    // Asked after the run: an output that failed (a recording on a full disk) returns its
    // message, and the run ends with status 1.
    std::vector<std::function<std::string()>> failures;
    // Asked after the run: each file output returns "what: PATH" when it wrote its file.
    std::vector<std::function<std::string()>> written;
    // Called after the run (folders made for outputs that wrote nothing go again).
    std::vector<std::function<void()>> tidy;
    // The program's name at the start of every message ("veskaend", "veskakit").
    std::string program = "veskaend";
    // Where the run is seen from and where it ends: WHEN (36.5 or scene:7) and the option
    // it came from; empty: as VESKA_START_AT and VESKA_UNTIL say (see frontend/span.h). A
    // clip (VESKA_CLIP, --clip) is in the output choice.
    std::string start_at, until;
    std::string start_at_name = "--start-at", until_name = "--until";
    // The files the run reads (the game's files, its memory image): an output that names
    // one of them is refused before anything is written.
    std::vector<std::string> inputs;
    // The outputs are made (prepare_session ran), and the scenes found on the way (for a
    // window's timeline) when `scenes_found`.
    bool prepared = false;
    SceneList scenes;
    bool scenes_found = false;
    // Set before the outputs are made: a window gets time controls (pause, step, seek,
    // scenes, timeline). Only the ending's own commands ask for them.
    bool time_controls = false;
    // Made with such a window: what follows it across seeks. Each seek is a new run seen
    // from the moment asked for, shown to `live` and paced by the same clock; the other
    // outputs (files, digest) cover the first run only.
    std::unique_ptr<Relay> live;
    TimeControls controls;
    // A folder to watch (--watch, with time controls): when a file in it changes, the
    // ending runs again to the moment shown and goes on from there; a run that ends on its
    // own (a file the program refuses, the end) leaves the window showing the program's
    // message over the last picture until the next change. The folder is only read.
    std::string watch_dir;
    // How the watch looks for a change (set by run_session; a test may wrap it).
    std::function<bool()> watch_changed;
};

// Reads the VESKA_* variables of the machine into a configuration. False with a message.
bool config_from_env(platform::MachineConfig& config, std::string& error);

// Reads VESKA_VIDEO, VESKA_AUDIO and the other output variables. False with a message.
bool output_choice_from_env(OutputChoice& choice, std::string& error);
// The values of VESKA_VIDEO and VESKA_AUDIO (also --video and --audio). False with a message.
// VESKA_AUDIO takes device, wav:FILE, none, or the name of one of the host's sound drivers
// (the sound device through that driver).
bool parse_video(const std::string& text, OutputChoice& choice, std::string& error);
bool parse_audio(const std::string& text, OutputChoice& choice, std::string& error);
// The host's sound drivers, comma-separated ("none in this build" without any).
std::string sound_driver_list();

// The kinds of output, as the front end builds them from its table: for each, its
// veskakit options, its environment variable and what it needs.
struct OutputKind {
    const char* name;      // "WAV file"
    const char* options;   // "--wav FILE, --audio wav:FILE"
    const char* variable;  // "VESKA_AUDIO=wav:FILE"
    const char* needs;     // "a display", "" ...
};
std::vector<OutputKind> output_kinds();

// Whether two names reach one file: the same device and inode when both exist (links,
// other spellings), else the same absolute path.
bool same_file(const std::string& a, const std::string& b);

// Checks that every output of the choice can be made (files where they can be written,
// none of them one of `inputs`) without making any. False with a message; `usage` says
// whether the fault is a usage error (status 2) rather than bad input (status 1).
bool check_outputs(const OutputChoice& choice, const std::vector<std::string>& inputs,
                   bool& usage, std::string& error);

// Makes the outputs of the choice (window, sound device, recorder, files, digest) and the
// pacing clock (wall-clock pacing with a window or the sound device, and always the
// Ctrl+C watch) into the session's options, walking the table of output kinds. False with
// a message, also when a file output cannot be written where it is asked for. A sound
// device that was not asked for by name (the default beside a window) and cannot be
// opened is left out with one warning.
bool add_outputs(Session& session, const OutputChoice& choice, std::string& error);

// The environment adapter: the machine and the output choice from VESKA_*, with `adjust`
// and `choose` (when given) applied. Everything is read and checked; nothing is made or
// written (prepare_session does that).
bool make_session(Session& session, std::string& error,
                  const std::function<void(platform::MachineConfig&)>& adjust = {},
                  const std::function<void(OutputChoice&)>& choose = {});

// Resolves the span (usage errors: status 2, before any output exists), checks the
// outputs' files and makes the outputs (status 1 when one cannot be made). 0 when the
// session is ready to run; else the status, with the message in `error`. run_session
// calls it (and prints the message) when it was not called before.
int prepare_session(Session& session, const run::Entry& entry, std::string& error);

// Runs the entry with the session's options and returns its exit status: 1 when an output
// failed (its message on stderr), 128 + the signal's number when SIGINT or SIGTERM ended
// the run (as a shell reports a process a signal ended). With time controls, runs again
// from each moment the person asks for, until the window is closed or a run ends on its
// own.
int run_session(Session& session, const run::Entry& entry);

// The ending's files as they are in the drives' folders (names matched without regard to
// case, as DOS does), for Session::inputs.
std::vector<std::string> ending_inputs(const platform::MachineConfig& config);

// The files the session's outputs wrote, one "what: PATH" line each.
std::vector<std::string> written_files(const Session& session);

// Ctrl+C (or SIGTERM) arrived during the session's run.
bool interrupted();
// The signal (SIGINT, SIGTERM) that asked the current or last session to end; 0: none.
int interrupting_signal();

// A pacing clock that only watches for Ctrl+C and SIGTERM (ending the run through the
// program's exit path, as a session's does), for a run made without a session.
std::unique_ptr<platform::PacingClock> make_interrupt_watch();

// The value of an environment variable, empty when it is not set.
std::string env_value(const char* name);

// Parses "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS" (a 'T' may separate date and time).
bool parse_start_time(const std::string& text, platform::StartTime& out);

// Parses VESKA_KEYS into key events. False with a message.
bool parse_keys(const std::string& text, std::vector<platform::KeyEvent>& out, std::string& error);

}  // namespace frontend
