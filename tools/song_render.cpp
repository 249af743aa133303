#include "tools/song_render.h"

#include <cmath>

#include "app/veskaend.h"
#include "formats/image.h"
#include "formats/temp_folder.h"
#include "music/soundlib.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "run/runner.h"

namespace tools {

namespace {

class SampleKeeper : public platform::AudioSink {
  public:
    std::vector<int16_t> samples;
    void on_audio(const int16_t* s, size_t count, platform::OscTicks) override {
        samples.insert(samples.end(), s, s + count);
    }
};

uint32_t g_play_ms = 0;

int play_entry() {
    Play_Music("SONG.IMS", "BANK.BNK");
    if (FmCard != 1) return 1;
    delay_ms(g_play_ms);
    return 0;
}

}  // namespace

std::vector<int16_t> render_song_samples(const std::vector<uint8_t>& song,
                                         const std::vector<uint8_t>& bank, double seconds) {
    const formats::TempFolder dir("veskakit-song");
    formats::write_file(dir / "SONG.IMS", song);
    formats::write_file(dir / "BANK.BNK", bank);

    run::RunOptions o;
    o.machine.drives['C'] = dir.path().string();
    o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
    o.machine.echo_console = false;
    o.machine.watchdog = platform::osc_from_seconds(seconds + 60);
    SampleKeeper keeper;
    o.audio_sinks.push_back(&keeper);
    g_play_ms = uint32_t(std::lround(seconds * 1000));
    run::Runner runner;
    const int status = runner.run(o, &play_entry).status;
    const std::string& console = runner.machine()->dos().console();
    if (!console.empty()) {
        std::string said = console;
        while (!said.empty() && said.front() == '\n') said.erase(0, 1);
        throw formats::FormatError("the song could not be played: " + said);
    }
    if (status != 0) throw formats::FormatError("the song could not be played");
    return keeper.samples;
}

double loudness_dbfs(std::span<const int16_t> samples) {
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) first++;
    if (first == samples.size()) return -200;
    double sum = 0;
    for (size_t i = first; i < samples.size(); i++) sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(samples.size() - first));
    return 20 * std::log10(rms / 32768.0);
}

}  // namespace tools
