// Play_Music and End_Music on the emulated PC: the song in the clock interrupt, the two
// contexts kept apart at the chip, and the clock given back on every way out.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "music/fmdrv.h"
#include "music/ims_format.h"
#include "music/soundlib.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"
#include "tests/support/pc_fixture.h"
#include "timing/timer.h"

namespace {

using platform::OscTicks;

std::vector<music::Instrument> small_bank() {
    std::vector<music::Instrument> bank;
    for (int i = 0; i < 4; i++) {
        music::Instrument ins{"ins" + std::to_string(i), {}};
        for (int k = 0; k < 28; k++) ins.timbre[k] = uint8_t((i * 3 + k) % 16);
        ins.timbre[3] = ins.timbre[16] = 15;  // attack rates: audible
        bank.push_back(ins);
    }
    return bank;
}

// A song that keeps the chip busy: at about 1,000 ticks a second (a third of the CPU's
// time goes to the sequencer), every voice of the percussive mode changes volume, pitch
// and note one tick apart, and takes a new timbre at the start of each pass.
music::ImsSong dense_song() {
    music::EventWriter w;
    w.tempo(1, 0);  // tempo 250: divisor 1193
    for (int v = 0; v < 11; v++) w.program(v, v % 4);
    for (int round = 0; round < 8; round++) {
        for (int v = 0; v < 11; v++) {
            w.volume(v, 60 + round * 5);
            w.pitch(v, 0x2000 + round * 64);
            w.note_on(v, 40 + v * 3 + round, 100);
            w.wait(1);
            w.note_off(v, 40 + v * 3 + round);
        }
    }
    w.wait(2);
    music::ImsSong song;
    song.mode = 1;
    song.basic_tempo = 250;
    song.events = w.finish(true);
    song.instruments = {"ins0", "ins1", "ins2", "ins3"};
    return song;
}

// A slow song: one note a beat at tempo 60.
music::ImsSong calm_song() {
    music::EventWriter w;
    w.tempo(1, 0);
    w.program(0, 1);
    for (int n = 0; n < 8; n++) {
        w.note_on(0, 60 + n, 100);
        w.wait(240);
        w.note_off(0, 60 + n);
    }
    music::ImsSong song;
    song.basic_tempo = 60;
    song.events = w.finish(true);
    song.instruments = {"ins0", "ins1"};
    return song;
}

class MusicControlTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        write_media();
    }
    void write_media() const {
        write_file("DENSE.IMS", music::write_ims(dense_song()));
        write_file("CALM.IMS", music::write_ims(calm_song()));
        write_file("B.BNK", music::write_bnk(small_bank()));
    }
    void run_for(double seconds) { pc().advance(platform::osc_from_seconds(seconds)); }
    void expect_clock_given_back() {
        EXPECT_EQ(pc().vector(8), &platform::bios_clock_handler);
        EXPECT_EQ(pc().pit().period(), 65536u);
    }
};

TEST_F(MusicControlTest, PlayThenEnd) {
    const uint32_t heap0 = pc().dos().heap_used();
    pc().fm().set_logging(true);
    const OscTicks start = pc().now();
    Play_Music("CALM.IMS", "B.BNK");
    EXPECT_EQ(FmCard, 1);
    EXPECT_EQ(pc().vector(8), &ClkHandler);
    EXPECT_EQ(d_mode, 0);
    EXPECT_EQ(Volc, 100);

    // The first event comes 10 ticks after the start, at 18.2 ticks a second; the song's
    // tempo event then sets 60 x 4 ticks a second.
    pc().fm().clear_log();
    run_for(3);
    OscTicks first_key_on = -1;
    for (const auto& w : pc().fm().log()) {
        if (w.reg == 0xB0 && (w.value & 0x20)) {
            first_key_on = w.time;
            break;
        }
    }
    ASSERT_GE(first_key_on, 0);
    EXPECT_NEAR(platform::seconds_from_osc(first_key_on - start), 10 * 65536 / 1193182.0, 0.06);
    EXPECT_EQ(pc().pit().period(), 298295u / 60);
    EXPECT_EQ(voiceKeyOn[0], 0x20);

    End_Music();
    EXPECT_EQ(FmCard, 0);
    expect_clock_given_back();
    EXPECT_EQ(pc().dos().heap_used(), heap0);
    EXPECT_EQ(voiceKeyOn[0], 0);
    EXPECT_EQ(Volc, 0);  // control_volume(0) on the way out
}

TEST_F(MusicControlTest, PlayWhilePlayingReplacesTheSong) {
    Play_Music("CALM.IMS", "B.BNK");
    run_for(2);
    Play_Music("DENSE.IMS", "B.BNK");
    EXPECT_EQ(FmCard, 1);
    EXPECT_EQ(d_mode, 1);
    EXPECT_EQ(OldClkVector, &platform::bios_clock_handler);  // not the handler itself
    run_for(1);
    EXPECT_EQ(pc().pit().period(), 1193u);
    End_Music();
    expect_clock_given_back();
    EXPECT_EQ(pc().dos().heap_used(), 0u);  // the first song was released too
}

TEST_F(MusicControlTest, WithoutACardNothingIsTaken) {
    auto config = default_config();
    config.fm_card = false;
    boot(config);
    write_media();
    Play_Music("CALM.IMS", "B.BNK");
    EXPECT_EQ(FmCard, 0);
    expect_clock_given_back();
    EXPECT_EQ(pc().dos().heap_used(), 0u);
    End_Music();
    EXPECT_EQ(FmCard, 0);
}

// Songs are started and stopped, and their volume changed, at random moments while a
// dense song plays. The chip must never see one context's register write split by the
// other's, the card test must run undisturbed, and the sequencer must write only while a
// song is fully loaded and playing.
TEST_F(MusicControlTest, ForegroundAndClockInterruptNeverInterleaveAtTheChip) {
    int address_depth = -1;  // interrupt depth of the pending address write, -1: none
    uint8_t address = 0;
    bool in_card_test = false;
    uint64_t writes_in_interrupt = 0;
    std::ostringstream faults;
    int fault_count = 0;
    auto fault = [&](OscTicks t, const std::string& what) {
        if (fault_count++ < 5) faults << platform::seconds_from_osc(t) << " s: " << what << "\n";
    };
    pc().set_port_tap([&](OscTicks t, uint16_t port, uint8_t value) {
        if (port != 0x388 && port != 0x389) return;
        const int depth = pc().interrupt_depth();
        if (depth > 0) {
            writes_in_interrupt++;
            if (in_card_test) fault(t, "the clock interrupt wrote during the card test");
            if (FmCard != 1 || !ims_data[0] || !ins_data)
                fault(t, "the sequencer ran on released or half-loaded song memory");
        }
        if (port == 0x388) {
            if (address_depth >= 0) {
                fault(t, "address write at depth " + std::to_string(depth) +
                             " while the address from depth " + std::to_string(address_depth) +
                             " waits for its value");
            }
            address_depth = depth;
            address = value;
            return;
        }
        if (address_depth != depth) {
            fault(t, "value write at depth " + std::to_string(depth) + " for the address from " +
                         (address_depth < 0 ? std::string("nowhere")
                                            : "depth " + std::to_string(address_depth)));
        }
        address_depth = -1;
        if (depth == 0 && address == 4) in_card_test = value == 0x21;  // timer 1 started
    });

    std::mt19937 rng(20240601);
    const char* songs[] = {"DENSE.IMS", "CALM.IMS"};
    int plays = 0, ends = 0;
    for (int i = 0; i < 300; i++) {
        pc().advance(OscTicks(rng() % platform::osc_from_ms(400)));
        switch (rng() % 8) {
            case 0:
                Play_Music(songs[rng() % 4 == 0 ? 1 : 0], "B.BNK");
                plays++;
                break;
            case 1:
                End_Music();
                ends++;
                break;
            default:
                control_volume(uint16_t(rng() % 120));
                break;
        }
    }
    End_Music();
    EXPECT_EQ(fault_count, 0) << faults.str();
    EXPECT_GT(writes_in_interrupt, 100000u);  // the song really played throughout
    EXPECT_GT(plays, 20);
    EXPECT_GT(ends, 20);
    EXPECT_LE(pc().max_interrupt_depth(), 3);
    expect_clock_given_back();
}

// Every way the program can end while the music plays gives the clock interrupt back,
// leaves the PIT at period 65536 and the screen in text mode.
namespace exits {
const char* g_song = "CALM.IMS";
const char* g_bank = "B.BNK";
void (*g_then)() = nullptr;

int entry() {
    set_video_mode(0x13);
    Play_Music(g_song, g_bank);
    if (g_then) g_then();
    sleep_s(30);
    return 0;
}
void card_gone_then_end_music() {
    sleep_s(1);
    platform::machine().bus().map_ports(0x388, 0x389, nullptr);  // the card stops answering
    End_Music();
}
void a_loader_ends_the_program() {
    sleep_s(2);
    dos_printf("File not found : %s", "END1.FBK");
    dos_exit(0);
}
}  // namespace exits

TEST_F(MusicControlTest, EveryExitGivesTheClockBack) {
    struct Row {
        const char* name;
        const char* song;
        const char* bank;
        void (*then)();
        uint32_t heap;          // 0: the default
        double exit_request_s;  // > 0: the window is closed then
        double watchdog_s;      // > 0: a virtual-time limit
        int status;
    };
    const Row rows[] = {
        {"the song is missing", "NONE.IMS", "B.BNK", nullptr, 0, 0, 0, 0},
        {"the bank is missing", "CALM.IMS", "NONE.BNK", nullptr, 0, 0, 0, 0},
        {"song memory runs out", "DENSE.IMS", "B.BNK", nullptr, 300, 0, 0, 0},
        {"a loader ends the program during the scenes", "CALM.IMS", "B.BNK",
         &exits::a_loader_ends_the_program, 0, 0, 0, 0},
        {"End_Music finds the card gone", "CALM.IMS", "B.BNK", &exits::card_gone_then_end_music, 0,
         0, 0, 0},
        {"the window is closed", "DENSE.IMS", "B.BNK", nullptr, 0, 5.3, 0, 0},
        {"the watchdog", "DENSE.IMS", "B.BNK", nullptr, 0, 0, 4.7, 3},
        {"a normal end", "CALM.IMS", "B.BNK", [] { End_Music(); }, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = default_config();
        if (row.heap) config.heap_bytes = row.heap;
        if (row.watchdog_s > 0) config.watchdog = platform::osc_from_seconds(row.watchdog_s);
        boot(config);
        write_media();
        if (row.exit_request_s > 0) {
            pc().schedule(platform::osc_from_seconds(row.exit_request_s),
                          [this] { pc().request_exit(0); });
        }
        exits::g_song = row.song;
        exits::g_bank = row.bank;
        exits::g_then = row.then;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(&exits::entry), row.status);
        testing::internal::GetCapturedStderr();
        expect_clock_given_back();
        EXPECT_EQ(pc().vga().mode(), 0x03);
        EXPECT_EQ(FmCard, 0);
        // The clock keeps time after the end: the BIOS handler owns the ticks again.
        const uint32_t bios0 = pc().bios().ticks();
        run_for(1);
        EXPECT_NEAR(double(pc().bios().ticks() - bios0), 18.2, 1.0);
    }
}

}  // namespace
