// Writes the seed corpora of the fuzz targets from the demo media: one folder per target
// under the given folder (fuzz/corpus by default), small files only.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "anim/fli_format.h"
#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "demo/midi_example.h"
#include "demo/song.h"
#include "formats/image.h"
#include "music/ims_format.h"
#include "outputs/png.h"
#include "tools/commands/launch.h"
#include "tools/png_io.h"

namespace {
namespace fs = std::filesystem;

// Creates the target's folder first, so each caller may name a folder that does not exist yet; a
// file already there under the same name is replaced.
void write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The size check comes first, so the start position s.size() - t.size() can never wrap below zero
// for a name shorter than the suffix.
bool ends_with(const std::string& s, const char* suffix) {
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// fuzz_launch input: record length, record, then a small memory image with the title.
std::vector<uint8_t> launch_input(int16_t state, uint16_t segment, uint16_t offset,
                                  size_t memory_bytes, const std::string& title) {
    // The record's length goes into a single leading byte. The memory image after it is filled
    // with spaces, so the title's zero terminator is the only zero byte in it.
    std::vector<uint8_t> record = tools::launch_record(state, segment, offset, 2);
    std::vector<uint8_t> input{uint8_t(record.size())};
    input.insert(input.end(), record.begin(), record.end());
    std::vector<uint8_t> memory(memory_bytes, 0x20);
    // The title sits at the real-mode address segment * 16 + offset; for segment 0x0008, offset
    // 0x0002 that is 130, so "VeskaSaga" fills bytes 130 to 138 and its terminator lands at 139.
    const size_t at = size_t(segment) * 16 + offset;
    // The loop runs one step past the title to write the terminator, and it stops at the end of
    // the image, so any part that would fall outside is dropped.
    for (size_t i = 0; i <= title.size() && at + i < memory.size(); i++)
        memory[at + i] = i < title.size() ? uint8_t(title[i]) : 0;
    input.insert(input.end(), memory.begin(), memory.end());
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? argv[1] : "fuzz/corpus";
    try {
        std::vector<uint8_t> song, bank;
        for (const demo::MediaFile& f : demo::demo_game_media()) {
            // The song and the bank are kept aside rather than written here, because several
            // targets take them joined into one input.
            if (f.name == demo::kSongFile) {
                song = f.bytes;
            } else if (f.name == demo::kBankFile) {
                bank = f.bytes;
            } else if (ends_with(f.name, ".FBK")) {
                write(root / "fuzz_fbk", f.name, f.bytes);
                write(root / "fuzz_load_fbk", f.name, f.bytes);
                // The same picture for the scrolling loader (bit 0 of the first header byte).
                std::vector<uint8_t> scroll = f.bytes;
                // The empty check keeps scroll[0] from indexing an empty file.
                if (!scroll.empty()) scroll[0] |= 1;
                write(root / "fuzz_load_fbk", "scroll-" + f.name, scroll);
            } else if (ends_with(f.name, ".FX4")) {
                write(root / "fuzz_fx4", f.name, f.bytes);
                write(root / "fuzz_load_fx4", f.name, f.bytes);
            } else if (f.name == "CREDITS.txt") {
                write(root / "fuzz_credits", f.name, f.bytes);
            } else if (ends_with(f.name, ".PAL")) {
                write(root / "fuzz_pal", f.name, f.bytes);
                write(root / "fuzz_load_palette", f.name, f.bytes);
            }
        }
        // fuzz_music input: the song's length, the song, the bank.
        if (song.size() > 0xFFFF || song.empty() || bank.empty()) {
            std::fprintf(stderr, "make_corpus: the demo song is not as expected\n");
            return 1;
        }
        // Low byte first, matching how the song targets read data[0] | data[1] << 8; a 1000-byte
        // song gives E8 03.
        std::vector<uint8_t> music{uint8_t(song.size()), uint8_t(song.size() >> 8)};
        music.insert(music.end(), song.begin(), song.end());
        music.insert(music.end(), bank.begin(), bank.end());
        write(root / "fuzz_music", "demo-song", music);
        write(root / "fuzz_song_loader", "demo-song", music);
        write(root / "fuzz_ims", "demo-song", song);
        write(root / "fuzz_ims", "demo-bank", bank);

        // fuzz_bnk_json input: the demo bank as JSON.
        std::string error;
        const auto instruments = music::read_bnk(bank, error);
        if (!instruments) {
            std::fprintf(stderr, "make_corpus: %s\n", error.c_str());
            return 1;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const music::Instrument& ins : *instruments) {
            nlohmann::json op[2] = {nlohmann::json::object(), nlohmann::json::object()};
            for (int o = 0; o < 2; o++) {
                // Each operator's parameters are 13 consecutive timbre bytes: the modulator's
                // start at 0 and the carrier's at 13.
                for (size_t k = 0; k < std::size(music::kOperatorParams); k++)
                    op[o][music::kOperatorParams[k].name] = ins.timbre[size_t(o) * 13 + k];
            }
            list.push_back({{"name", ins.name},
                            {"modulator", op[0]},
                            {"carrier", op[1]},
                            {"modulator_wave", ins.timbre[music::kModulatorWave]},
                            {"carrier_wave", ins.timbre[music::kCarrierWave]}});
        }
        // dump(1) indents by one space, which keeps the seed small while still giving one field
        // per line.
        const std::string text = nlohmann::json{{"instruments", list}}.dump(1);
        write(root / "fuzz_bnk_json", "demo-bank.json",
              std::vector<uint8_t>(text.begin(), text.end()));

        // fuzz_midi input: the example tune.
        write(root / "fuzz_midi", "example-tune", demo::example_midi());

        // fuzz_load_fli input: animation number, index, archive. Two small animations: three
        // frames in byte runs and deltas, and the same with a copy chunk first.
        anim::FliAnimation a;
        for (int f = 0; f < 3; f++) {
            anim::FliPicture pic;
            pic.pixels.assign(64000, 0);
            for (size_t i = 0; i < pic.pixels.size(); i++)
                pic.pixels[i] = uint8_t((i % 320 + f * 7) / 40 + (i / 320 > 100 ? 16 : 0));
            // The components stay below 64, within the 6-bit VGA range, and shift by one per frame
            // so each palette differs too.
            for (size_t i = 0; i < pic.palette.size(); i++) pic.palette[i] = uint8_t((i + f) % 64);
            a.frames.push_back(pic);
        }
        const anim::Archive archive = anim::build_archive(
            {anim::encode_fli(a), anim::encode_fli(a, {.first_frame_copy = true})});
        write(root / "fuzz_fli", "animation", anim::encode_fli(a));
        for (uint8_t n : {0, 1}) {
            // The first byte picks animation 0 or 1 from the archive; the index part and the data
            // part follow it.
            std::vector<uint8_t> input{n};
            input.insert(input.end(), archive.ind.begin(), archive.ind.end());
            input.insert(input.end(), archive.dat.begin(), archive.dat.end());
            write(root / "fuzz_load_fli", "animation-" + std::to_string(n), input);
        }

        // fuzz_ending input: the demo game's files in the order of kEndingFiles (the
        // launch record left out), each as a 3-byte length and its bytes; and the same
        // with the song's file empty (the ending without its music).
        std::map<std::string, std::vector<uint8_t>> media;
        for (const demo::MediaFile& f : demo::demo_game_media()) media[f.name] = f.bytes;
        for (const bool with_song : {true, false}) {
            std::vector<uint8_t> folder;
            for (const char* name : kEndingFiles) {
                if (std::string(name) == "MURDOL.DAT") continue;
                const std::vector<uint8_t>& bytes = media[name];
                // In the variant without the song, the song's entry is still present but has
                // length 0, so every later file keeps its place in the sequence.
                const size_t n = with_song || name != std::string(demo::kSongFile) ? bytes.size() : 0;
                // Three little-endian bytes, so each file may be up to 16,777,215 bytes long.
                folder.insert(folder.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)});
                folder.insert(folder.end(), bytes.begin(), bytes.begin() + long(n));
            }
            write(root / "fuzz_ending", with_song ? "demo-game" : "demo-game-no-song", folder);
        }

        const std::string title = "VeskaSaga";
        write(root / "fuzz_launch", "due", launch_input(4, 0x0008, 0x0002, 256, title));
        write(root / "fuzz_launch", "not-due", launch_input(3, 0x0008, 0x0002, 256, title));
        // Here the address is 15 * 16 + 7 = 247, so the nine title bytes fill 247 to 255. The
        // terminator would land at 256, past the image, so the title runs to the very end with no
        // terminator.
        write(root / "fuzz_launch", "title-at-end", launch_input(4, 0x000F, 0x0007, 0x100, title));

        // PNGs: a small palette picture with transparency, and a true-colour one.
        formats::IndexedImage tiny(12, 7);
        // The pixels cycle through indices 0 to 4, so every palette entry is used: entry 0 is
        // fully transparent and entry 3 has alpha 128.
        for (size_t i = 0; i < tiny.pixels.size(); i++) tiny.pixels[i] = uint8_t(i % 5);
        std::vector<tools::Rgba> palette = {
            {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}, {9, 9, 9, 255}};
        // The PNG writers take a path rather than bytes, so this folder is created here instead of
        // through write().
        const fs::path tmp = root / "fuzz_png";
        fs::create_directories(tmp);
        tools::write_png_indexed((tmp / "indexed.png").string(), tiny, palette);
        // 9 by 5 pixels at 3 bytes each is 135 bytes. The values i * 37 wrap modulo 256, which
        // spreads them across the whole range.
        std::vector<uint8_t> rgb(9 * 5 * 3);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 37);
        if (!platform::write_png_rgb((tmp / "rgb.png").string(), 9, 5, rgb.data())) return 1;
    } catch (const std::exception& e) {
        // Any standard exception thrown while building the corpus ends the run with status 1 and
        // its message.
        std::fprintf(stderr, "make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
