// The demo song: its shape as a file, and what it does when the program plays it.
#include "demo/song.h"

#include <gtest/gtest.h>

#include <set>

#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "platform/fm/fm.h"
#include "platform/machine.h"
#include "tests/support/pc_fixture.h"

namespace {

TEST(DemoSong, ALoopingPieceOfOverAMinuteWithEveryInstrumentInTheBank) {
    const music::ImsSong song = demo::demo_song();
    EXPECT_EQ(song.mode, 1);  // percussive: drums on voices 6-10
    const music::StreamLength len = music::measure_stream(song.events, song.basic_tempo);
    EXPECT_TRUE(len.loops);
    EXPECT_GE(len.seconds, 60.0);
    EXPECT_LE(len.seconds, 120.0);

    // Tempo events, and every voice of the mode used.
    int tempo_events = 0;
    std::set<int> voices_with_notes;
    for (size_t i = 0; i + 1 < song.events.size(); i++) {
        const uint8_t b = song.events[i];
        if (b == 0xF0 && song.events[i + 1] == 0x7F) tempo_events++;
        if ((b & 0xF0) == 0x90 && song.events[i + 2] != 0) voices_with_notes.insert(b & 0x0F);
    }
    EXPECT_GE(tempo_events, 2);
    EXPECT_EQ(voices_with_notes.size(), 11u);

    const std::vector<uint8_t> bank = music::write_bnk(demo::demo_instruments());
    EXPECT_GE(song.instruments.size(), 5u);
    for (const std::string& name : song.instruments)
        EXPECT_TRUE(music::find_in_bnk(bank, name)) << name;

    // Deterministic bytes.
    EXPECT_EQ(music::write_ims(demo::demo_song()), music::write_ims(song));
}

class DemoSongPlayTest : public testsupport::PcTest {};

// Played by the program for a whole pass: every voice is keyed, the tick rate follows the
// tempo events (72 beats a minute, slowing to 50 at the end), and the song comes round.
TEST_F(DemoSongPlayTest, PlaysEveryVoiceAndLoops) {
    boot();
    demo::write_demo_song(dir());
    uint32_t key_ons = 0;
    std::set<uint32_t> periods;
    std::set<int> drums;
    Play_Music(demo::kSongFile, demo::kBankFile);
    ASSERT_EQ(FmCard, 1);
    for (int i = 0; i < 720; i++) {  // one pass and a few seconds
        pc().advance(platform::osc_from_ms(100));
        periods.insert(pc().pit().period());
        for (int v = 0; v < 6; v++) key_ons += voiceKeyOn[v] != 0;
        for (int d = 0; d < 5; d++) {
            if (percBits & (0x10 >> d)) drums.insert(6 + d);
        }
    }
    EXPECT_GT(key_ons, 1000u);
    EXPECT_EQ(drums.size(), 5u);
    EXPECT_TRUE(periods.count(298295u / 72));  // the tune's tempo
    EXPECT_TRUE(periods.count(298295u / 50));  // the end of the ritardando
    EXPECT_LT(cur_byte, byte_size);
    End_Music();
}

}  // namespace
