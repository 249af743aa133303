// veskakit fli: the animation archive on the host (info, export, pack) and the player on
// the emulated PC (play).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "anim/backfli.h"
#include "anim/fli.h"
#include "anim/fli_format.h"
#include "anim/open_dac.h"
#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "formats/pal.h"
#include "input/mult_key.h"
#include "platform/dac_colour.h"
#include "platform/pc.h"
#include "timing/autodela.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/commands/program_session.h"
#include "tools/png_io.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Frames go out as palette PNGs and come back with their indexes kept, so an exported
// animation packs back unchanged.
bool write_frame_png(const std::string& path, const anim::FliPicture& picture, std::string& error) {
    // Reads, writes and plays the animation archive: a data file plus an index holding up to
    // kArchiveSlots FLI animations. info and export decode animations at their index offsets.
    // export writes frames as palette PNGs, and pack reads folders of such PNGs back, encodes each
    // folder into one animation and builds a new archive. Palette components are converted between
    // the 6-bit DAC and 8 bits in both directions. play writes nothing on the host: it runs
    // play_entry on the emulated PC with drive C mapped to a folder, and it treats the player's
    // "File not found" message as a failure.
    formats::IndexedImage image(anim::kFliWidth, anim::kFliHeight);
    image.pixels = picture.pixels;
    // All 256 entries are written, each fully opaque, whatever the frame uses.
    std::vector<Rgba> palette(256);
    for (int i = 0; i < 256; i++) {
        // The palette is packed three bytes per entry (r, g, b), so entry i starts at byte 3*i.
        palette[size_t(i)] = {platform::dac_to_8bit(picture.palette[size_t(i) * 3 + 0]),
                              platform::dac_to_8bit(picture.palette[size_t(i) * 3 + 1]),
                              platform::dac_to_8bit(picture.palette[size_t(i) * 3 + 2]), 255};
    }
    try {
        write_png_indexed(path, image, palette);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool read_frame_png(const std::string& path, anim::FliPicture& picture, std::string& error) {
    PngImage png;
    try {
        png = read_png(path);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Only 320 x 200 palette PNGs are accepted. A true-colour frame has no indices to keep.
    if (!png.indexed || png.width != anim::kFliWidth || png.height != anim::kFliHeight) {
        error = path + ": an animation frame is a 320 x 200 palette PNG";
        return false;
    }
    // The pixels are moved out of png. After this, only its palette is read.
    picture.pixels = std::move(png.pixels);
    picture.palette.fill(0);  // entries the PNG lacks stay black
    // Palettes longer than 256 entries are cut at 256.
    for (size_t i = 0; i < png.palette.size() && i < 256; i++) {
        picture.palette[i * 3 + 0] = platform::dac_from_8bit(png.palette[i].r);
        picture.palette[i * 3 + 1] = platform::dac_from_8bit(png.palette[i].g);
        picture.palette[i * 3 + 2] = platform::dac_from_8bit(png.palette[i].b);
    }
    return true;
}

// Both files of an archive; errors name the file and the reason.
void read_archive_files(const std::string& dat_path, const std::string& ind_path,
                        anim::Archive& archive) {
    archive.dat = read_input(dat_path, "an animation archive");
    archive.ind = read_input(ind_path, "an animation index");
}

const char* chunk_name(uint16_t type) {
    // Types outside the enum fall through the switch and are named "other".
    switch (anim::ChunkType(type)) {
        case anim::ChunkType::colours:
            return "colours";
        case anim::ChunkType::delta:
            return "delta";
        case anim::ChunkType::black:
            return "black";
        case anim::ChunkType::byte_run:
            return "byte run";
        case anim::ChunkType::copy:
            return "copy";
    }
    return "other";
}

int fli_info(const std::string& dat_path, const std::string& ind_path) {
    anim::Archive archive;
    std::string error;
    read_archive_files(dat_path, ind_path, archive);
    std::printf("%s: %zu bytes; index %s: %zu bytes\n", dat_path.c_str(), archive.dat.size(),
                ind_path.c_str(), archive.ind.size());
    const auto offsets = anim::read_index(archive.ind);
    int status = kExitOk;
    for (int slot = 0; slot < anim::kArchiveSlots; slot++) {
        // An offset already used by an earlier slot is reported as shared and not decoded again.
        // If all eight slots hold the same offset, slot 0 prints in full and slots 1..7 each say
        // "the same as animation 0".
        const auto same = std::find(offsets.begin(), offsets.begin() + slot, offsets[slot]);
        if (same != offsets.begin() + slot) {
            std::printf("animation %d: offset %u, the same as animation %d\n", slot, offsets[slot],
                        int(same - offsets.begin()));
            continue;
        }
        anim::DecodedFli d;
        // The header line is printed whether or not decoding finished. A damaged animation sets
        // the status to kExitBadInput, but the remaining slots are still listed.
        const bool whole = anim::decode_fli(archive.dat, offsets[slot], d, error);
        std::printf(
            "animation %d: offset %u, %u frames and the ring frame, %ux%u, speed %u, %u bytes\n",
            slot, offsets[slot], d.frames, d.width, d.height, d.speed, d.size);
        if (!whole) {
            std::printf("  damaged: %s\n", error.c_str());
            status = kExitBadInput;
        }
        std::map<std::string, int> chunks;
        uint32_t largest = 0;
        int by_chunk = 0;
        for (const anim::FrameInfo& f : d.frame_info) {
            for (uint16_t t : f.chunk_types) chunks[chunk_name(t)]++;
            largest = std::max(largest, f.size);
            // Frames bigger than the read buffer plus a frame header are counted as read chunk by
            // chunk.
            if (f.size > anim::kFliReadBuffer + anim::kFliFrameHeaderBytes) by_chunk++;
        }
        std::printf("  chunks:");
        for (const auto& [name, n] : chunks) std::printf(" %s %d,", name.c_str(), n);
        std::printf(" largest frame %u bytes", largest);
        if (by_chunk) std::printf(", %d read chunk by chunk", by_chunk);
        std::printf("\n");
        // The ring frame is the last picture. Its pixels and palette are compared with the first
        // picture's only when decoding finished and at least two pictures exist.
        if (whole && d.pictures.size() >= 2) {
            const bool ring = d.pictures.back().pixels == d.pictures.front().pixels &&
                              d.pictures.back().palette == d.pictures.front().palette;
            std::printf("  the ring frame %s frame 1\n",
                        ring ? "returns to" : "does NOT return to");
        }
    }
    return status;
}

int fli_export(const std::string& dat_path, const std::string& ind_path, int n,
               const std::string& out_dir, bool ring) {
    anim::Archive archive;
    std::string error;
    read_archive_files(dat_path, ind_path, archive);
    anim::DecodedFli d;
    // n is 0..7; the option's range check ensures this before the command runs.
    const bool whole =
        anim::decode_fli(archive.dat, anim::read_index(archive.ind)[size_t(n)], d, error);
    // A cut frame is decoded here from the bytes the archive holds; the player decodes it
    // from its read buffer, which still holds part of an earlier frame.
    if (!whole)
        warn(dat_path, "animation " + std::to_string(n) + ": " + error +
                           "; the player decodes a cut frame over what its read buffer still "
                           "holds, so its pictures may differ from here on");
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so exporting into an
    // existing folder works.
    fs::create_directories(out_dir, ec);
    if (ec) fail(out_dir, "cannot create the folder", ec.message());
    // Frames 1..N; the ring frame only on request (it shows frame 1 again).
    const size_t count = std::min(d.pictures.size(), size_t(d.frames) + (ring ? 1 : 0));
    for (size_t f = 0; f < count; f++) {
        char name[32];
        // Names start at frame0001.png and are padded to four digits, so their sorted order is
        // frame order, which pack relies on.
        std::snprintf(name, sizeof name, "frame%04zu.png", f + 1);
        if (!write_frame_png(out_dir + "/" + name, d.pictures[f], error))
            throw formats::FormatError(error);
    }
    std::printf("animation %d: %zu frames written to %s\n", n, count, out_dir.c_str());
    return whole ? kExitOk : kExitBadInput;
}

int fli_pack(const std::string& dat_path, const std::string& ind_path,
             const std::vector<std::string>& dirs, int speed) {
    std::vector<std::vector<uint8_t>> flis;
    std::string error;
    for (const std::string& dir : dirs) {
        std::vector<fs::path> files;
        std::error_code ec;
        // With ec, a failure to read the folder does not throw; it is reported after the loop.
        // Extensions are compared in lower case, so FRAME.PNG counts too.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (e.is_regular_file() && ext == ".png") files.push_back(e.path());
        }
        if (ec) fail(dir, "cannot read the folder", ec.message());
        if (files.empty()) fail(dir, "no frames", "the folder holds no PNG files");
        // Frames are taken in sorted path order.
        std::sort(files.begin(), files.end());
        std::vector<std::string> frames;
        for (const fs::path& p : files) frames.push_back(p.string());
        // Neither output file may be one of the frames being read.
        check_not_an_input(dat_path, frames);
        check_not_an_input(ind_path, frames);
        anim::FliAnimation a;
        a.speed = uint16_t(speed);
        for (const fs::path& p : files) {
            anim::FliPicture picture;
            if (!read_frame_png(p.string(), picture, error)) throw formats::FormatError(error);
            a.frames.push_back(std::move(picture));
        }
        flis.push_back(anim::encode_fli(a));
        // Animation numbers follow the order of the folders on the command line.
        std::printf("animation %zu: %zu frames from %s, %zu bytes\n", flis.size() - 1, files.size(),
                    dir.c_str(), flis.back().size());
    }
    const anim::Archive archive = anim::build_archive(flis);
    formats::write_file(dat_path, archive.dat);
    formats::write_file(ind_path, archive.ind);
    return kExitOk;
}

// The player's parameters.
struct PlayArgs {
    // By default, frames come 70 ms apart and mode 0 lets Esc stop playback.
    int n = 0, mode = 0, delay = 70;
    std::string dir;
    bool demo = false;
    PresentationChoice shown;
};

void restore_keyboard() {
    // Registered with dos_atexit so that an exit during playback still restores the keyboard. The
    // getvect check makes it do nothing once play_entry has already restored the old handler.
    if (getvect(9) == &keyStatusCheck) setOldKBDInt();
}

// As a game would: 320 x 200 mode, the two buffers, the index, the keyboard handler so
// that Esc can stop mode 0, then one playback.
int play_entry(const PlayArgs& player) {
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    Init_Screen_Effect();
    Open_Dac();
    dos_atexit(restore_keyboard);
    setNewKBDInt();
    Init_Auto_Delay();
    // Nonzero when Esc stopped playback. _fli_cnt holds the frame count printed below.
    const int16_t stopped =
        Fli_Once_Or_Key_Pressed(int16_t(player.n), int16_t(player.delay), int16_t(player.mode));
    setOldKBDInt();
    deinit();
    dos_printf(stopped ? "Stopped by Esc after frame %u\n" : "Played %u frames\n", _fli_cnt);
    return 0;
}

int fli_play(const PlayArgs& player) {
    std::string folder = player.dir;
    // With --demo, the demo animations are written to a new temporary folder, which replaces
    // --dir.
    if (player.demo) {
        folder = make_temp_folder();
        std::string error;
        if (folder.empty() || !demo::write_demo_animations(folder, error)) {
            report(file_message(folder, "cannot write the demo animations", error));
            return kExitBadInput;
        }
    }
    std::string console;
    const int status = run_program_entry(
        [&player] { return play_entry(player); },
        [&](platform::MachineConfig& c) {
            // Without --dir or --demo, drive C is left as the machine configuration sets it.
            if (!folder.empty()) {
                c.drives['C'] = folder;
                c.current_drive = 'C';
            }
        },
        &player.shown, &console);
    // The player says "File not found" and ends as if it had played: not a success here.
    if (status == kExitOk && console.find("File not found") != std::string::npos) {
        report(
            file_message("VESKADAC.DAT", "cannot play",
                         "the archive or its index is missing or unreadable on drive C: " +
                             (folder.empty() ? std::string("(give --dir, or --demo)") : folder)));
        return kExitBadInput;
    }
    return status;
}

}  // namespace

void register_fli(CLI::App& app, int& result) {
    auto* fli = app.add_subcommand("fli", "FLI animations in the archive VESKADAC.DAT / .IND");
    fli->require_subcommand(1);

    // info, export and pack share these fields, since only one subcommand runs per invocation.
    struct Args {
        std::string dat, ind, out;
        int n = 0, speed = 5;
        bool ring = false;
        std::vector<std::string> dirs;
    };
    // Each registration has its own options (veskakit may run more than once in a
    // process, as in the tests): the callbacks keep them.
    auto args = std::make_shared<Args>();
    // The references bind options to fields that the callbacks keep alive through their shared
    // pointers.
    Args& a = *args;
    auto play_args = std::make_shared<PlayArgs>();
    PlayArgs& player = *play_args;

    auto* info = fli->add_subcommand("info", "List the archive's animations and their frames");
    info->add_option("DAT", a.dat, "the archive")->required();
    info->add_option("IND", a.ind, "its index")->required();
    info->footer("Example: veskakit fli info VESKADAC.DAT VESKADAC.IND");
    info->callback([&result, args] {
        result = run_status([&] { return fli_info(args->dat, args->ind); });
    });

    auto* exp = fli->add_subcommand("export", "Write every frame of an animation as a palette PNG");
    exp->add_option("DAT", a.dat, "the archive")->required();
    exp->add_option("IND", a.ind, "its index")->required();
    exp->add_option("N", a.n, "animation number 0..7")->required()->check(CLI::Range(0, 7));
    exp->add_option("OUTDIR", a.out, "folder for frame0001.png ...")->required();
    exp->add_flag("--ring", a.ring, "also write the ring frame");
    exp->footer("Example: veskakit fli export VESKADAC.DAT VESKADAC.IND 0 frames/");
    exp->callback([&result, args] {
        const Args& a = *args;
        result = run_status([&] { return fli_export(a.dat, a.ind, a.n, a.out, a.ring); });
    });

    auto* pack = fli->add_subcommand("pack", "Make an archive from folders of palette PNG frames");
    pack->add_option("OUT_DAT", a.dat, "the archive to write")->required();
    pack->add_option("OUT_IND", a.ind, "the index to write")->required();
    // The limit of eight folders is checked in the pack callback, not here.
    pack->add_option("DIR", a.dirs, "one folder of 320x200 palette PNGs per animation (at most 8)")
        ->required();
    // The range keeps the value within the uint16_t it is cast to in fli_pack.
    pack->add_option("--speed", a.speed, "header speed in 1/70 s (players ignore it)")
        ->check(CLI::Range(0, 65535));
    pack->footer("Example: veskakit fli pack VESKADAC.DAT VESKADAC.IND frames/ more-frames/");
    auto* play = fli->add_subcommand(
        "play", "Play animation N of VESKADAC.DAT once on the emulated PC (Esc stops mode 0)");
    play->add_option("N", player.n, "animation number 0..7")->required()->check(CLI::Range(0, 7));
    play->add_option("--mode", player.mode,
                     "0: stop on Esc (default); 2: pause 3 s at frames 40, 100, 175, 187; "
                     "other: neither");
    play->add_option("--delay", player.delay, "milliseconds per frame (default 70)")
        ->check(CLI::Range(-32768, 32767));
    play->add_option("--dir", player.dir,
                     "folder holding VESKADAC.DAT and VESKADAC.IND (drive C:; default: the "
                     "working directory)");
    play->add_flag("--demo", player.demo, "play the built-in demo animations (0, 1, 2)");
    play->footer("Example: veskakit fli play 1 --dir demo-game --delay 40");
    add_presentation_options(*play, player.shown);
    play->callback([&result, play_args] { result = fli_play(*play_args); });

    pack->callback([&result, args] {
        const Args& a = *args;
        result = run_status([&] {
            // Nine folders, for example, fail with a usage error before any folder is read.
            if (a.dirs.size() > size_t(anim::kArchiveSlots))
                throw UsageError("the archive holds at most 8 animations, not " +
                                 std::to_string(a.dirs.size()));
            check_distinct_outputs({a.dat, a.ind});
            return fli_pack(a.dat, a.ind, a.dirs, a.speed);
        });
    });
}

}  // namespace tools
