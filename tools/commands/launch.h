// `veskakit launch`: acts as the game when its ending is due.
//
// The game leaves the launch record "MURDOL.DAT" (45 bytes, layout in app/veskaend.h) in
// its folder, keeps its title string resident in its own memory, and runs the ending
// program. launch does the same: it writes the record into the game folder and runs the
// ending on the emulated PC with the game folder as drive C: (and as the record's drive)
// and the game's memory (a 1 MiB real-mode image holding the title) in the machine.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/launch_record.h"

namespace frontend {
struct OutputChoice;
}

namespace tools {

// Where a run's pictures and sound go, as a person chooses them on the command line.
struct PresentationChoice {
    bool window = false;
    std::string record;         // video file (.mkv lossless, .mp4 for sharing, .gif, .webp)
    std::string clip;           // START:END in virtual seconds: only that span, every output
    std::string contact_sheet;  // PNG
    std::string wav;            // the chip's sound as a WAV file
    std::string audio;          // --audio: device, DRIVER, wav:FILE, none (empty: the default)
    bool no_sound = false;      // --no-sound: nothing to the sound device
    bool digest = false;        // print the run's replay digest at the end
};

struct LaunchOptions {
    std::string game_dir = ".";
    int state = 4;
    std::string title;                         // empty: the game's own title
    int drive = 2;                             // 0 = A:, 1 = B:, 2 = C: ...
    std::string snapshots, start_time, video;  // empty: as the environment says
    PresentationChoice shown;                  // set by apply_presentation
    double expected_s = 0;        // the run's expected virtual length (recording progress)
    bool demo_media = false;      // first write the demo game's media into the game folder
    bool force = false;           // the demo media may replace files that differ from them
    std::string memory_image;     // also write the game's memory image to this file
    bool no_play = false;         // write the record (and the memory image), run nothing
    std::string start_at, until;  // WHEN (36.5 or scene:7): only this span is seen/heard
    bool watch = false;           // re-run to the moment shown when a game file changes
};

// Adds --start-at WHEN and --until WHEN to a command.
void add_span_options(CLI::App& cmd, std::string& start_at, std::string& until);
// Adds --watch (a window only) to a command.
void add_watch_option(CLI::App& cmd, bool& watch);
// Checks the span's form (--start-at, --until, --clip): each moment, a clip beside either,
// an end in seconds not after a start in seconds. False with a message on stderr (a usage
// error). What needs a run (a scene's number, the run's end) is checked before the outputs
// are made (frontend::prepare_session).
bool check_span_options(const std::string& start_at, const std::string& until,
                        const std::string& clip = {});

// Checks a value of --audio (device, a sound driver, wav:FILE, none): empty when good, else
// what is wrong with it.
std::string check_audio_value(const std::string& value);

// Adds the options --window, --record, --clip, --contact-sheet, --wav, --audio, --no-sound
// and --digest to a command.
void add_presentation_options(CLI::App& cmd, PresentationChoice& choice);

// Fills the launch options from the choice. With no choice of window or recording and no
// --video given: a window when a display is available, otherwise a recording to
// ending.mkv with contact-sheet.png in the working directory, or, when either is there
// already, to the first free ending-N.mkv and contact-sheet-N.png; the names are taken by
// creating the files exclusively (a name left empty goes again at exit). Returns a line
// that says so when the names had to change (else empty).
std::string apply_presentation(const PresentationChoice& choice, LaunchOptions& options);

// Puts what was chosen on the command line over the environment's output choice (the
// rest stays as the environment says), noting which option set each variable's setting so
// that messages name the option.
void apply_presentation(const PresentationChoice& choice, frontend::OutputChoice& outputs);

// True when a window can be opened ($DISPLAY or $WAYLAND_DISPLAY is set).
bool display_available();

// The drives of a launch: C: is the game folder (the record is read there), and so is
// the record's drive when it names another letter.
std::map<char, std::string> launch_drives(const std::string& game_dir, int drive);

// Writes the demo game's media into `dir` (made when missing). A file there that differs
// from the demo's is a person's work: without `force` nothing is written and the failure
// names those files. The launch record is the game's to rewrite and is not compared.
// Returns the names of the demo's files. Throws formats::FormatError.
std::vector<std::string> write_demo_media(const std::string& dir, bool force);

// Writes the record (and the demo media when asked), runs the ending, prints the files
// it wrote, returns its exit status (or a veskakit status with a message on stderr when
// something could not be set up).
int launch(const LaunchOptions& options);

}  // namespace tools
