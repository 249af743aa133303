// Host-side song and bank readers: any input is read without reading outside it; a song
// that reads back is written and read again to the same song, and its length measured.
#include <cstdlib>
#include <vector>

#include "music/ims_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::string error;
    if (auto song = music::read_ims(file, error)) {
        music::measure_stream(song->events, song->basic_tempo);
        song->mode = song->mode ? 1 : 0;
        try {
            const auto again = music::read_ims(music::write_ims(*song), error);
            if (!again || again->events != song->events || again->instruments != song->instruments)
                std::abort();
        } catch (const formats::FormatError&) {
            // A name the writer refuses (empty, or holding a NUL).
        }
    }
    if (auto bank = music::read_bnk(file, error)) {
        for (const music::Instrument& ins : *bank) music::find_in_bnk(file, ins.name);
    }
    music::find_in_bnk(file, "piano");
    return 0;
}
