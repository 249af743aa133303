// veskakit ims play SONG BANK: a song on the sound device, without a window, as the ending
// plays it (the program's Play_Music on the emulated PC, paced to the wall clock), until
// Ctrl+C or --seconds.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/veskaend.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "music/soundlib.h"
#include "platform/pc.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/commands/media_args.h"
#include "tools/commands/program_session.h"
#include "frontend/frontend.h"

namespace tools {

namespace {

struct PlayArgs {
    std::string song, bank;
    double seconds = 0;  // 0: until stopped
    std::string audio;   // --audio: device, DRIVER, wav:FILE, none (empty: VESKA_AUDIO)
};

// Plays the song for `play_ms` milliseconds (0: for ever).
int play_entry(uint32_t play_ms) {
    Play_Music("SONG.IMS", "BANK.BNK");
    if (FmCard != 1) {
        dos_printf("no FM card answers: nothing to play on");
        return 1;
    }
    if (play_ms) {
        delay_ms(play_ms);
    } else {
        for (;;) delay_ms(1000);  // Ctrl+C ends the program through its exit hooks
    }
    return 0;
}

int ims_play(const PlayArgs& a) {
    if (!(a.seconds >= 0 && a.seconds <= 86400)) throw UsageError("--seconds must lie in 0..86400");
    const std::vector<uint8_t> song = read_input(a.song, "an IMS song");
    const std::vector<uint8_t> bank = load_bank_bytes(a.bank);
    std::string error;
    if (!music::read_ims(song, error)) fail(a.song, "not an IMS song", error);
    const std::string folder = make_temp_folder();
    if (folder.empty()) throw formats::FormatError("cannot create a temporary folder");
    formats::write_file(folder + "/SONG.IMS", song);
    formats::write_file(folder + "/BANK.BNK", bank);

    // Sound only: no window, and the sound device unless VESKA_AUDIO says otherwise.
    const uint32_t play_ms = uint32_t(std::lround(a.seconds * 1000));
    frontend::Session session;
    session.program = "veskakit";
    const auto adjust = [&](platform::MachineConfig& c) {
        c.drives = {{'C', folder}};
        c.current_drive = 'C';
        c.echo_console = false;
        c.watchdog = a.seconds > 0 ? platform::osc_from_seconds(a.seconds + 60) : 0;
    };
    const auto choose = [&a](frontend::OutputChoice& c) {
        c.video = frontend::OutputChoice::Video::none;
        c.video_chosen = true;
        std::string unused;
        if (!a.audio.empty()) {
            c.named["VESKA_AUDIO"] = "--audio";
            frontend::parse_audio(a.audio, c, unused);
        }
        if (c.audio == frontend::OutputChoice::Audio::unset)
            c.audio = frontend::OutputChoice::Audio::device;
    };
    if (!frontend::make_session(session, error, adjust, choose)) throw formats::FormatError(error);
    // Without the device nothing paces the run: it would go on for ever at full speed.
    if (session.choice.audio != frontend::OutputChoice::Audio::device && a.seconds <= 0)
        throw UsageError("without the sound device (--audio, VESKA_AUDIO) give --seconds");
    std::printf("%s with %s: playing%s\n", a.song.c_str(), a.bank.c_str(),
                a.seconds > 0 ? "" : " until Ctrl+C");
    std::fflush(stdout);
    const int status = frontend::run_session(session, [play_ms] { return play_entry(play_ms); });
    std::string console = session.runner.machine()->dos().console();
    while (!console.empty() && console.front() == '\n') console.erase(0, 1);
    if (!console.empty()) throw formats::FormatError("the song could not be played: " + console);
    if (frontend::interrupting_signal()) return status;  // Ctrl+C: 130, as for every run
    return status == 0 ? kExitOk : kExitBadInput;
}

}  // namespace

void register_ims_play(CLI::App& ims, int& result) {
    auto args = std::make_shared<PlayArgs>();
    auto* cmd = ims.add_subcommand(
        "play", "Play a song on the sound device as the ending does (no window; Ctrl+C stops)");
    cmd->add_option("SONG", args->song, "IMS song file")->required();
    cmd->add_option("BANK", args->bank, "its BNK instrument bank")->required();
    cmd->add_option("--seconds", args->seconds, "stop after this long (default: until Ctrl+C)");
    cmd->add_option("--audio", args->audio,
                    std::string("device, a sound driver (") + kSoundDriversHere +
                        "), wav:FILE or none (default: as VESKA_AUDIO says, else the device)")
        ->check(check_audio_value);
    cmd->footer(
        "The sound goes where --audio or VESKA_AUDIO says (default: the sound device).\n"
        "Example: veskakit ims play S-END2.FX4 SIGNAL.BNK");
    cmd->callback([args, &result] {
        int status = kExitOk;
        result = run_command([&] { status = ims_play(*args); });
        if (result == kExitOk) result = status;
    });
}

}  // namespace tools
