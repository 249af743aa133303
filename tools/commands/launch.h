// `veskakit launch`: acts as the game when its ending is due.
//
// The game leaves the launch record "MURDOL.DAT" (45 bytes, layout in app/veskaend.h) in
// its folder, keeps its title string resident in its own memory, and runs the ending
// program. launch does the same on the host: it writes the record into the game folder,
// writes the game's memory (a 1 MiB real-mode image holding the title) into a temporary
// folder outside the game folder, and runs `veskaend` (the executable beside veskakit)
// with VESKA_DRIVES and VESKA_GAME_MEMORY pointing at them.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/launch_record.h"

namespace tools {

struct LaunchOptions {
    std::string game_dir = ".";
    int state = 4;
    std::string title;                                // empty: the game's own title
    int drive = 2;                                    // 0 = A:, 1 = B:, 2 = C: ...
    std::string snapshots, start_time, video, audio;  // empty: inherited from the environment
    std::map<std::string, std::string> extra_env;     // further VESKA_* settings for the run
    bool demo_media = false;  // first write the demo game's media into the game folder
};

// Where a run's pictures and sound go, as a person chooses them on the command line.
struct PresentationChoice {
    bool window = false;
    std::string record;         // video file (.mkv lossless, .mp4 for sharing, .gif, .webp)
    std::string clip;           // START:END in virtual seconds: only that stretch
    std::string contact_sheet;  // PNG
    std::string wav;            // the chip's sound as a WAV file
    bool digest = false;        // print the run's replay digest at the end
};

// Adds the options --window, --record, --clip, --contact-sheet, --wav and --digest to a
// command.
void add_presentation_options(CLI::App& cmd, PresentationChoice& choice);

// Fills the launch options from the choice. With no choice of window or recording and no
// --video given: a window when a display is available, otherwise a recording to
// ending.mkv with contact-sheet.png (in the working directory). Returns a line that says
// where the files go (empty when nothing is written).
std::string apply_presentation(const PresentationChoice& choice, LaunchOptions& options);

// For commands that run program code in this process: sets VESKA_VIDEO, VESKA_AUDIO,
// VESKA_CLIP and VESKA_CONTACT_SHEET from the choice (only what was chosen; the rest stays as the
// environment says).
void export_presentation(const PresentationChoice& choice);

// True when a window can be opened ($DISPLAY or $WAYLAND_DISPLAY is set).
bool display_available();

// The value of VESKA_DRIVES for a game folder and the record's drive: C: is the folder
// (the record is read there), and so is the record's drive when it names another letter.
std::string launch_drives(const std::string& game_dir, int drive);

// Writes the record (and the demo media when asked) and the memory image, runs veskaend,
// returns its exit status (or a veskakit status with a message on stderr when something
// could not be set up).
int launch(const LaunchOptions& options);

}  // namespace tools
