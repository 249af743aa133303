// veskakit fm: tools around the FM chip.
//
//   veskakit fm render-vgm IN.vgm OUT.wav   play a VGM file's YM3812 writes to a WAV file
//   veskakit fm demo OUT.wav [--vgm F.vgm]  a scale and a drum pattern through the driver
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/image.h"
#include "music/fm_demo.h"
#include "platform/machine.h"
#include "outputs/vgm_capture.h"
#include "outputs/wav_sink.h"
#include "platform/vgm_player.h"
#include "run/runner.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "frontend/frontend.h"

namespace tools {

namespace {

// 64 << 20 is 67,108,864 bytes, which is 64 MiB.
constexpr std::streamoff kMaxVgmBytes = 64 << 20;

void render_vgm_file(const std::string& in_path, const std::string& out_path) {
    check_not_an_input(out_path, {in_path});
    std::error_code ec;
    // A failed size query is not treated as an error here; read_input then reports the missing or
    // unreadable file.
    const auto size = std::filesystem::file_size(in_path, ec);
    if (!ec && size > uint64_t(kMaxVgmBytes)) fail(in_path, "cannot read", "larger than 64 MiB");
    const std::vector<uint8_t> bytes = read_input(in_path, "a VGM file", "a VGM register log");
    platform::VgmSong song;
    std::string error;
    if (!platform::parse_vgm(bytes, song, error)) fail(in_path, "not a YM3812 VGM file", error);
    // The WAV is opened at the song's chip rate, so each rendered sample block goes straight in
    // with no resampling.
    platform::WavSink wav(out_path, platform::vgm_chip_rate_hz(song));
    // Ctrl+C or SIGTERM ends the sound where it is: the WAV is whole up to there.
    const auto watch = frontend::make_interrupt_watch();
    // Stop is thrown from inside the render callback to leave render_vgm at once. It is caught and
    // dropped, so finish still runs on the samples written so far.
    struct Stop {};
    try {
        if (wav.ok())
            platform::render_vgm(song, [&wav](const int16_t* s, size_t n) {
                if (frontend::interrupted()) throw Stop{};
                wav.write(s, n);
            });
    } catch (const Stop&) {
    }
    // finish runs on both the complete and the interrupted path, so either way the WAV is closed
    // out as a whole file.
    if (!wav.finish()) throw formats::FormatError(wav.error());
    if (const int signal = frontend::interrupting_signal()) {
        char held[64];
        // Seconds are samples / rate: for example, 99432 samples at 49716 Hz print as 2.0 s.
        std::snprintf(held, sizeof held, "it holds the first %.1f s",
                      double(wav.samples_written()) / platform::vgm_chip_rate_hz(song));
        // The exit status is 128 plus the signal number; SIGINT, which is 2, gives 130.
        throw Interrupted(file_message(out_path, "interrupted", held), 128 + signal);
    }
    std::printf("%s: %zu register writes, %.2f s at %u Hz\n", out_path.c_str(), song.writes.size(),
                double(wav.samples_written()) / platform::vgm_chip_rate_hz(song),
                platform::vgm_chip_rate_hz(song));
}

// Plays the driver's demo piece on a fresh machine into a WAV file (and a VGM capture).
int render_fm_demo(const std::string& out_path, const std::string& vgm_path) {
    run::RunOptions o;
    o.machine.echo_console = false;
    o.machine.watchdog = platform::osc_from_seconds(120);
    check_distinct_outputs({out_path, vgm_path});
    platform::WavSink wav(out_path);
    if (!wav.ok()) {
        report(wav.error());
        return kExitBadInput;
    }
    o.audio_sinks.push_back(&wav);
    std::unique_ptr<platform::VgmCapture> vgm;
    // The capture is made only when --vgm is given. The unique_ptr owns it, while o.captures holds
    // a raw pointer that must stay valid through run_once.
    if (!vgm_path.empty()) {
        vgm = std::make_unique<platform::VgmCapture>(vgm_path);
        o.captures.push_back(vgm.get());
    }
    const auto watch = frontend::make_interrupt_watch();  // Ctrl+C still finishes the files
    // The interrupt watch also serves as the run's pacing, so an interrupt is seen while the demo
    // plays.
    o.pacing = watch.get();
    run::run_once(o, &fm_demo_main);
    // When both fail, the WAV error is the one reported.
    if (!wav.finish() || (vgm && !vgm->ok())) {
        report(!wav.ok() ? wav.error() : vgm->error());
        return kExitBadInput;
    }
    if (const int signal = frontend::interrupting_signal()) {
        report(file_message(out_path, "interrupted", ""));
        return 128 + signal;
    }
    std::printf("%s: %.2f s of the FM demo\n", out_path.c_str(),
                double(wav.samples_written()) / platform::kFmSampleRateHz);
    return kExitOk;
}

}  // namespace

void register_fm(CLI::App& app, int& result) {
    CLI::App* fm = app.add_subcommand("fm", "Tools around the FM chip");
    fm->require_subcommand(1);

    // fm render-vgm
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    CLI::App* render = fm->add_subcommand(
        "render-vgm", "Play the YM3812 writes of a VGM file through the chip into a WAV file");
    render->add_option("IN", *in, "VGM file (uncompressed)")->required();
    render->add_option("OUT", *out, "WAV file to write (16-bit mono at the chip's rate)")
        ->required();
    render->footer("Example: veskakit fm render-vgm song.vgm song.wav");
    render->callback(
        [in, out, &result] { result = run_command([&] { render_vgm_file(*in, *out); }); });

    // fm demo
    auto demo_out = std::make_shared<std::string>();
    auto demo_vgm = std::make_shared<std::string>();
    CLI::App* demo = fm->add_subcommand(
        "demo",
        "Play a scale and a drum pattern through the FM driver and the chip into a WAV file");
    demo->add_option("OUT", *demo_out, "WAV file to write")->required();
    demo->add_option("--vgm", *demo_vgm, "also capture the register writes as a VGM file");
    demo->footer("Example: veskakit fm demo fm-demo.wav --vgm fm-demo.vgm");
    demo->callback(
        [demo_out, demo_vgm, &result] {
            // run_status is used because render_fm_demo returns its own exit status.
            result = run_status([&] { return render_fm_demo(*demo_out, *demo_vgm); });
        });
}

}  // namespace tools
