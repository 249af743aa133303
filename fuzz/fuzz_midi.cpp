// The MIDI import: any input either fails with MidiError or gives a song that the song
// writer either refuses (FormatError, a song too large for the format) or stores so that
// the song reader takes it back.
#include <cstdlib>
#include <string>
#include <vector>

#include "music/ims_format.h"
#include "music/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const music::MidiMapping mapping = music::MidiMapping::defaults();
    const std::vector<uint8_t> midi(data, data + size);
    std::vector<uint8_t> file;
    try {
        const music::MidiImport result = music::import_midi(midi, mapping, {});
        file = music::write_ims(result.song);
    } catch (const music::MidiError&) {
        return 0;
    } catch (const formats::FormatError&) {
        return 0;
    }
    std::string error;
    if (!music::read_ims(file, error)) std::abort();
    return 0;
}
