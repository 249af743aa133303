#include "tools/song_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/veskaend.h"
#include "formats/image.h"
#include "formats/temp_folder.h"
#include "music/ims_format.h"
#include "music/song_format.h"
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

namespace {

double g_wraps[2] = {-1, -1};

// Plays the song and watches the stream position, which goes back to 0 (by the loop
// marker) at the last step of each pass: from the end of the first pass to the end of the
// second is one whole pass, the events at its very start included.
int timing_entry() {
    Play_Music("SONG.IMS", "BANK.BNK");
    if (FmCard != 1) return 1;
    uint32_t last = cur_byte;
    for (int seen = 0; seen < 2;) {
        delay_ms(1);
        const uint32_t now = cur_byte;
        if (now < last) g_wraps[seen++] = platform::seconds_from_osc(platform::machine().now());
        last = now;
    }
    return 0;
}

// The most events of a pass performed at one instant (no-op steps not counted).
uint32_t most_at_once(const std::vector<uint8_t>& events) {
    uint32_t most = 0, run = 0;
    int status = 0;
    size_t pos = 0;
    while (pos < events.size() && events[pos] != 0xFC) {
        if (events[pos] >= 0x80) status = events[pos++];
        pos += music::event_operand_bytes(uint16_t(status));
        while (pos < events.size() && events[pos] == 0xF8) pos++;
        if (pos >= events.size()) break;
        const uint8_t d = events[pos++];
        if ((status & 0xF0) != 0xB0) run++;
        most = std::max(most, run);
        if (d != 0) run = 0;
    }
    return most;
}

}  // namespace

SongTiming time_song(const std::vector<uint8_t>& song_bytes, const std::vector<uint8_t>& bank) {
    std::string error;
    const auto song = music::read_ims(song_bytes, error);
    SongTiming t;
    if (!song) return t;
    // A no-op step of one tick closes the pass, so that the position is seen back at 0
    // even when the last step and the next pass's first ones fall in one clock interrupt.
    music::ImsSong timed = *song;
    std::vector<uint8_t>& ev = timed.events;
    ev.insert(ev.begin() + long(!ev.empty() && ev.back() == 0xFC ? ev.size() - 1 : ev.size()),
              {0xB0, 0x01});
    const music::StreamLength len = music::measure_stream(ev, timed.basic_tempo);
    t.nominal = len.seconds;
    t.most_at_once = most_at_once(song->events);
    if (len.ticks <= 1) return t;  // played again at every clock interrupt: never ends
    const formats::TempFolder dir("veskakit-song");
    formats::write_file(dir / "SONG.IMS", music::write_ims(timed));
    formats::write_file(dir / "BANK.BNK", bank.empty() ? music::write_bnk({}) : bank);

    // Two passes and the start; a pass that takes more than twice its length and 10 s
    // counts as one that does not end.
    const double limit = 0.6 + t.nominal + 2 * t.nominal + 10;
    run::RunOptions o;
    o.machine.drives['C'] = dir.path().string();
    o.machine.start = {1996, 6, 1, 12, 0, 0, 0};
    o.machine.echo_console = false;
    o.machine.watchdog = platform::osc_from_seconds(limit + 60);
    o.until = platform::osc_from_seconds(limit);
    g_wraps[0] = g_wraps[1] = -1;
    run::Runner runner;
    runner.run(o, &timing_entry);
    if (g_wraps[1] >= 0) {
        t.ended = true;
        t.actual = g_wraps[1] - g_wraps[0];
    }
    return t;
}

std::string lateness_text(const SongTiming& t) {
    if (!t.ended || t.late_percent() <= 1.0) return "";
    char line[200];
    std::snprintf(line, sizeof line,
                  "+%.1f s by the end of its %.1f s pass (%.1f %%): up to %u events at one "
                  "instant, too many notes at once for the program to play in time",
                  t.late(), t.nominal, t.late_percent(), t.most_at_once);
    return line;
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
