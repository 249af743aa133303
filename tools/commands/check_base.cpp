/*
 * Compares a game folder with a base folder, or with the demo game written to a temporary folder,
 * by what the ending shows on screen. load_folder decodes each folder's ending files; play runs
 * the ending on a copy of them and records frames through SettledFrames. take_apart then works out
 * the picture, palette and sprites of each scene. Comparison holds references to both folders,
 * both scene lists and the report. It adds two kinds of finding: byte-identical items whose
 * colours changed because their palette did, and changed sprites shown under a palette other than
 * the one recorded as drawn in.
 */
#include "tools/commands/check_base.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "formats/temp_folder.h"
#include "frontend/frontend.h"
#include "frontend/span.h"
#include "platform/dac_colour.h"
#include "platform/outputs.h"
#include "tools/commands/launch.h"
#include "tools/drawn_in.h"
#include "tools/palette_map.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Only these names, matched without regard to case, are loaded. They are also the only files
// copied into the trial run, besides the launch record.
const char* const kFiles[] = {"END06.FBK", "END1.FBK",  "END2.FBK",   "END1.PAL",  "END3.PAL",
                              "END4.PAL",  "STAFF.FX4", "S-END2.FX4", "SIGNAL.BNK"};
// The full-screen pictures that take_apart matches against each scene's screen.
const char* const kPictures[] = {"END06.FBK", "END1.FBK", "END2.FBK"};
// When two palette files hold the same colours, a scene is said to show the first.
const char* const kPalettes[] = {"END4.PAL", "END3.PAL", "END1.PAL"};
// Stands as a scene's picture name when no FBK matches but most of the screen is index 0.
// unchanged_picture always treats it as unchanged.
constexpr const char* kColour0 = "colour 0";
// Only sprites 0 to 10 are searched for on screen.
constexpr int kSpritesShown = 11;
// A difference below this PSNR is a problem; at or above it, a warning.
constexpr double kNoiseDb = 30;
// 4 << 20 is 4,194,304 bytes; a larger file is not loaded at all.
constexpr uintmax_t kLargestFile = 4u << 20;  // below this an unchanged picture is plainly another

// The row on which the ending shows each sprite (it slides them along it).
int sprite_row(int s) {
    // Sprites 9 and 10 are searched on row 90, every other sprite on row 60.
    return s == 9 || s == 10 ? 90 : 60;
}

// The cast to unsigned char keeps bytes 0x80..0xFF out of the negative range that std::toupper may
// not be given.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Same cast as in upper, for std::tolower.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "1-3, 7": scene numbers as ranges.
std::string scene_list(const std::vector<int>& scenes) {
    // Merges runs where each number is one more than the one before. For {1, 2, 3, 7}, j advances
    // to the 3, giving "1-3", then i moves to the 7: "1-3, 7".
    std::string out;
    for (size_t i = 0; i < scenes.size();) {
        size_t j = i;
        while (j + 1 < scenes.size() && scenes[j + 1] == scenes[j] + 1) j++;
        if (!out.empty()) out += ", ";
        out += std::to_string(scenes[i]);
        if (j > i) out += "-" + std::to_string(scenes[j]);
        i = j + 1;
    }
    return out;
}

// The ending's files of one folder, decoded as the program reads them.
struct Folder {
    // Joined to on-disk names by path_of, so the paths in fix commands read as the person typed
    // the folder.
    std::string shown;  // the folder as the person wrote it, for commands
    fs::path dir;
    // Filled only for files that were read, together with bytes.
    std::map<std::string, std::string> names;  // upper-case name -> the name on disk
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::map<std::string, formats::IndexedImage> pictures;
    // Masked to 6 bits at load, so they compare directly with the adapter's DAC values.
    std::map<std::string, formats::Palette> palettes;  // 6-bit, as the adapter keeps them
    // Empty when STAFF.FX4 is absent or fails to decode; then no sprite is searched for or
    // compared.
    std::vector<formats::IndexedImage> sprites;

    // A name the folder lacks is printed in its upper-case form.
    std::string path_of(const std::string& name) const {
        const auto n = names.find(name);
        return (fs::path(shown) / (n == names.end() ? name : n->second)).string();
    }
};

// With an error_code, a folder that cannot be listed just yields an empty Folder instead of
// throwing.
Folder load_folder(const fs::path& dir, const std::string& shown) {
    Folder f;
    f.dir = dir;
    f.shown = shown;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::string name = upper(e.path().filename().string());
        // Any file not named in kFiles is ignored.
        if (std::find(std::begin(kFiles), std::end(kFiles), name) == std::end(kFiles)) continue;
        // The exact name wins, as the program looks for it first.
        if (f.names.count(name) && e.path().filename().string() != name) continue;
        // Far larger than anything the ending reads: left to the file checks to name.
        if (e.file_size(ec) > kLargestFile) continue;
        // A read that throws FormatError leaves the name out of both bytes and names.
        try {
            f.bytes[name] = formats::read_file(e.path().string());
            f.names[name] = e.path().filename().string();
        } catch (const formats::FormatError&) {
        }
    }
    // Pictures and palettes are decoded with the _as_loaded decoders, which match how the program
    // itself reads them.
    for (const char* name : kPictures)
        if (f.bytes.count(name))
            f.pictures[name] = formats::decode_fbk_as_loaded(f.bytes[name]).image;
    // The count of missing entries is not used here.
    for (const char* name : kPalettes) {
        if (!f.bytes.count(name)) continue;
        size_t missing = 0;
        formats::Palette p = formats::decode_palette_as_loaded(f.bytes[name], 0, missing);
        // Keeps the low 6 bits of each component, e.g. 65 becomes 1, as the 6-bit adapter would.
        for (formats::Rgb& c : p) c = {uint8_t(c.r & 63), uint8_t(c.g & 63), uint8_t(c.b & 63)};
        f.palettes[name] = p;
    }
    // A sprite bank that fails to decode is dropped silently; the file checks report it.
    if (f.bytes.count("STAFF.FX4")) {
        try {
            f.sprites = formats::decode_fx4(f.bytes["STAFF.FX4"]);
        } catch (const formats::FormatError&) {
        }
    }
    return f;
}

// The pictures of a run, so that each scene's thumbnail moment finds its picture: every
// palette change (a fade's steps share the pixels), and every picture of pixels that stayed
// on the screen for a while (a slide's steps are dropped: a scene never settles on one).
class SettledFrames : public platform::FrameSink {
  public:
    // One kept screen. Pictures that differ only in palette share one pixel buffer through the
    // shared_ptr.
    struct Picture {
        platform::OscTicks time = 0;
        std::shared_ptr<const std::vector<uint8_t>> pixels;
        std::array<uint8_t, 768> dac{};
    };
    // Only mode 0x13 frames count: 64,000 bytes are 320×200 pixels, and 768 bytes are 256 DAC
    // entries × 3.
    void on_frame(const platform::Frame& f) override {
        if (f.mode != 0x13 || !f.pixels || !f.dac) return;
        // Compared only with the last kept picture.
        const bool same_pixels = !frames_.empty() && std::equal(f.pixels, f.pixels + 64000,
                                                                frames_.back().pixels->begin());
        // An exact repeat is not stored; it only lengthens the time the pixels have stood.
        if (same_pixels && std::equal(f.dac, f.dac + 768, frames_.back().dac.begin())) {
            held_++;
            return;
        }
        Picture p;
        p.time = f.time;
        // A palette change such as a fade step reuses the previous pixels. It does not reset
        // held_, so a fade still counts as the pixels standing still.
        if (same_pixels) {
            p.pixels = frames_.back().pixels;
        } else {
            // If the outgoing pixels stood fewer than 8 retraces, every trailing picture with
            // those pixels is dropped. For example, a slide step shown once has held_ 1 and is
            // dropped. The first picture is never dropped.
            if (frames_.size() > 1 && held_ < kHeld) {
                const auto passing = frames_.back().pixels;
                while (frames_.size() > 1 && frames_.back().pixels == passing) frames_.pop_back();
            }
            p.pixels = std::make_shared<const std::vector<uint8_t>>(f.pixels, f.pixels + 64000);
            held_ = 0;
        }
        std::copy(f.dac, f.dac + 768, p.dac.begin());
        frames_.push_back(std::move(p));
        // The new picture counts as its own first retrace.
        held_++;
    }
    // The picture shown at t (the last one kept that began at or before it).
    const Picture* at(platform::OscTicks t) const {
        const Picture* best = nullptr;
        for (const Picture& p : frames_)
            if (p.time <= t) best = &p;
        return best ? best : (frames_.empty() ? nullptr : &frames_.front());
    }

  private:
    // Counted in frames delivered, whether repeats or palette changes.
    static constexpr int kHeld = 8;  // retraces the pixels stood still
    std::vector<Picture> frames_;
    int held_ = 0;  // retraces since the pixels last changed
};

// What one scene shows.
struct SceneContent {
    int number = 0;
    std::string picture;  // an FBK name, kColour0, or empty
    std::string palette;  // the palette file it is shown with, or empty (none matches)
    std::vector<int> sprites;
    // Number of index-0 pixels on the screen. It stands for the size of the cleared area when the
    // picture is kColour0.
    size_t colour0_pixels = 0;
};

// Which palette file the adapter shows, at full strength or faded: false when none.
bool matches_palette(const std::array<uint8_t, 768>& dac, const formats::Palette& p) {
    // Fits one scale k to the whole palette by least squares: k = Σdac·q / Σq². For a DAC showing
    // the palette at half strength, k is 0.5.
    double dq = 0, qq = 0;
    for (size_t i = 0; i < 256; i++) {
        const uint8_t q[3] = {p[i].r, p[i].g, p[i].b};
        for (size_t c = 0; c < 3; c++) {
            dq += double(dac[i * 3 + c]) * q[c];
            qq += double(q[c]) * q[c];
        }
    }
    // An all-black palette or an all-black DAC never matches.
    if (qq <= 0 || dq <= 0) return false;
    const double k = dq / qq;  // the fade's level, 1 at full strength
    // Fades dimmer than 20% are too ambiguous to attribute and are rejected.
    if (k < 0.2 || k > 1.01) return false;
    for (size_t i = 0; i < 256; i++) {
        const uint8_t q[3] = {p[i].r, p[i].g, p[i].b};
        for (size_t c = 0; c < 3; c++)
            if (std::abs(double(dac[i * 3 + c]) - q[c] * k) > 1.01) return false;
    }
    return true;
}

// Where sprite s shows on its row, if it does.
bool sprite_visible(const std::vector<uint8_t>& screen, const formats::IndexedImage& s, int y0) {
    // An empty opaque mask means every sprite pixel is drawn.
    std::vector<std::array<int, 3>> drawn;  // x, y, index
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            const size_t i = size_t(y) * size_t(s.width) + size_t(x);
            if (s.opaque.empty() || s.opaque[i]) drawn.push_back({x, y, s.pixels[i]});
        }
    if (drawn.empty()) return false;
    // For example, 100 drawn pixels need 25 on-screen matches; a tiny sprite still needs 8.
    const size_t need = std::max<size_t>(8, drawn.size() / 4);
    // x0 runs from -width+1 to 319, so a sprite partly off either edge can still be found.
    for (int x0 = -s.width + 1; x0 < formats::kFbkWidth; x0++) {
        size_t seen = 0;
        bool ok = true;
        for (const auto& [x, y, v] : drawn) {
            const int sx = x0 + x, sy = y0 + y;
            // Pixels off the screen neither match nor fail; they only do not count toward need.
            if (sx < 0 || sx >= formats::kFbkWidth || sy < 0 || sy >= formats::kFbkHeight) continue;
            // One differing on-screen pixel rejects this position.
            if (screen[size_t(sy) * formats::kFbkWidth + size_t(sx)] != v) {
                ok = false;
                break;
            }
            seen++;
        }
        if (ok && seen >= need) return true;
    }
    return false;
}

// The screen's picture is the FBK whose indices agree on more than half of the 64,000 pixels,
// taking the best such fraction. On an exact tie the name earlier in map order wins.
SceneContent take_apart(const Folder& f, const SettledFrames::Picture& shown, int number) {
    const std::vector<uint8_t>& pixels = *shown.pixels;
    SceneContent sc;
    sc.number = number;
    double best = 0.5;
    for (const auto& [name, img] : f.pictures) {
        size_t same = 0;
        for (size_t i = 0; i < 64000; i++) same += img.pixels[i] == pixels[i];
        if (double(same) / 64000 > best) {
            best = double(same) / 64000;
            sc.picture = name;
        }
    }
    sc.colour0_pixels = size_t(std::count(pixels.begin(), pixels.end(), 0));
    // The clear counts only when no FBK matched and more than 32,000 pixels are index 0.
    if (sc.picture.empty() && sc.colour0_pixels > 32000) sc.picture = kColour0;
    // The first palette in kPalettes order that matches wins.
    for (const char* name : kPalettes) {
        const auto p = f.palettes.find(name);
        if (p != f.palettes.end() && matches_palette(shown.dac, p->second)) {
            sc.palette = name;
            break;
        }
    }
    for (int s = 0; s < kSpritesShown && s < int(f.sprites.size()); s++)
        if (sprite_visible(pixels, f.sprites[size_t(s)], sprite_row(s))) sc.sprites.push_back(s);
    return sc;
}

// Plays the folder (a copy of its files, with a launch record) as `veskakit scenes` does.
std::vector<SceneContent> play(const Folder& f, std::string& error) {
    // The temporary folder, and the copied files in it, are removed when play returns.
    formats::TempFolder tmp("veskakit-check-base");
    std::error_code ec;
    for (const auto& [name, bytes] : f.bytes) formats::write_file(tmp / name, bytes);
    // The launch record lets the ending start as if launched from the title.
    formats::write_file(tmp / "MURDOL.DAT", launch_record(4, kTitleSegment, kTitleOffset, 2));
    platform::MachineConfig cfg;
    std::string env_error;
    // A broken environment setting falls back to a default machine instead of failing the check.
    if (!frontend::config_from_env(cfg, env_error)) cfg = {};
    // A fixed start time applies unless VESKA_START_TIME is set, so both folders run from the same
    // clock.
    if (frontend::env_value("VESKA_START_TIME").empty())
        frontend::parse_start_time("12:00:00", cfg.start);
    // Only the temporary copy is visible, as drive C.
    cfg.drives.clear();
    cfg.drives['C'] = tmp.path().string();
    cfg.current_drive = 'C';
    cfg.game_memory = game_memory_image(kGameTitle, kTitleSegment, kTitleOffset);
    // Stops a run that goes on past 600 virtual seconds.
    cfg.watchdog = platform::osc_from_seconds(600);
    SettledFrames frames;
    const auto watch = frontend::make_interrupt_watch();  // Ctrl+C ends the run
    const frontend::SceneList list =
        frontend::detect_scenes(cfg, &veskaend_main, 0, {&frames}, watch.get());
    // An interrupted run returns no scenes and leaves error unset.
    if (frontend::interrupted()) return {};
    std::vector<SceneContent> out;
    for (const frontend::Scene& s : list.scenes) {
        // Each scene is taken apart at the moment it is shown.
        const SettledFrames::Picture* pic = frames.at(s.shown);
        if (pic) out.push_back(take_apart(f, *pic, s.number));
    }
    // Set only when the run finished but no scene found a kept picture.
    if (out.empty()) error = "the ending in " + f.shown + " showed no picture";
    return out;
}

// How differently pixels of the given indices look under two palettes.
struct Look {
    // Counts only opaque pixels; differ counts pixels whose two colours are not identical.
    size_t pixels = 0, differ = 0;
    // 99 stands until compare_look sets it from the measured difference.
    double db = 99;
    EntrySet entries{};  // the entries whose colours differ
};
// Squared differences are taken in 8-bit terms after dac_to_8bit. They are averaged over every
// counted pixel × 3 channels, unchanged pixels included, so a few changed pixels in a large
// picture give a high dB.
Look compare_look(const std::vector<uint8_t>& indices, const std::vector<uint8_t>& opaque,
                  const formats::Palette& was, const formats::Palette& now) {
    Look l;
    double sum = 0;
    for (size_t i = 0; i < indices.size(); i++) {
        if (!opaque.empty() && !opaque[i]) continue;
        const formats::Rgb a = was[indices[i]], b = now[indices[i]];
        l.pixels++;
        if (a == b) continue;
        l.differ++;
        l.entries[indices[i]] = true;
        for (const auto& [u, v] : {std::pair{a.r, b.r}, {a.g, b.g}, {a.b, b.b}}) {
            const double d = double(platform::dac_to_8bit(u)) - platform::dac_to_8bit(v);
            sum += d * d;
        }
    }
    l.db = psnr_db(l.pixels ? sum / double(l.pixels * 3) : 0);
    return l;
}

// Inserts from the right so earlier positions stay valid: 1234567 becomes "1234,567", then
// "1,234,567".
std::string with_commas(size_t n) {
    std::string s = std::to_string(n);
    for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
    return s;
}

// One decimal place, e.g. 27.36 gives "27.4 dB".
std::string db_text(double db) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f dB", db);
    return b;
}

// Holds only references, so it must not outlive the folders, scene lists and report that
// compare_with_base owns.
struct Comparison {
    const Folder& game;
    const Folder& base;
    const std::vector<SceneContent>& game_scenes;
    const std::vector<SceneContent>& base_scenes;
    std::string base_cmd;   // the base folder in commands
    std::string base_note;  // how to make it, when it is the demo
    CheckReport& report;

    // The palette under which BASE shows an item (picture name or "sprite N").
    std::string base_palette(const std::string& picture, int sprite) const {
        // Returns the palette of the first base scene with a matched palette showing the picture
        // (sprite < 0) or the sprite. It returns empty when no scene does.
        for (const SceneContent& s : base_scenes) {
            if (s.palette.empty()) continue;
            if (sprite < 0 ? s.picture == picture
                           : std::count(s.sprites.begin(), s.sprites.end(), sprite) > 0)
                return s.palette;
        }
        return {};
    }

    // Byte equality of the files; an item missing from either folder counts as changed.
    bool unchanged_picture(const std::string& name) const {
        if (name == kColour0) return true;  // the program's own clear
        const auto g = game.bytes.find(name), b = base.bytes.find(name);
        // Both lookups must succeed before the bytes are compared.
        return g != game.bytes.end() && b != base.bytes.end() && g->second == b->second;
    }
    // Compares decoded sprites, so a re-packed bank with the same images still counts as
    // unchanged.
    bool unchanged_sprite(int s) const {
        return size_t(s) < game.sprites.size() && size_t(s) < base.sprites.size() &&
               game.sprites[size_t(s)] == base.sprites[size_t(s)];
    }

    // Names files by base_cmd, the form the person typed or "demo-base".
    std::string base_path(const std::string& name) const {
        return (fs::path(base_cmd) / (base.names.count(name) ? base.names.at(name) : name))
            .string();
    }

    // An unchanged item that looks different: one finding with every scene it is seen in
    // (the sprites of one palette together).
    struct Hit {
        std::vector<int> scenes;
        std::string now_palette, was_palette;
        // Filled only for sprite hits; an empty map marks a picture or colour-0 hit.
        std::map<int, Look> sprites;  // sprite -> its look (sprite findings)
        // The Look with the lowest dB among the hit's scenes.
        Look worst;
        // Set once worst holds a real Look.
        bool any = false;
    };

    // A picture's key is its name, so all its scenes form one finding. Sprites are keyed by
    // "sprites" plus both palette names, so sprites sharing the same pair of palettes form one
    // finding.
    void unchanged_items() {
        std::map<std::string, Hit> hits;  // key: picture name, or "sprites" and the palettes
        for (const SceneContent& s : game_scenes) {
            if (s.palette.empty()) continue;
            const formats::Palette& now = game.palettes.at(s.palette);
            auto consider = [&](const std::string& key, int sprite, const std::string& was_name,
                                const std::vector<uint8_t>& idx, const std::vector<uint8_t>& opq) {
                // Nothing is compared when the base never showed the item under a matched palette.
                if (was_name.empty() || !base.palettes.count(was_name)) return;
                const Look l = compare_look(idx, opq, base.palettes.at(was_name), now);
                if (l.differ == 0) return;
                Hit& h = hits[sprite < 0 ? key : key + " " + s.palette + " " + was_name];
                // Deduplicates only against the last entry, relying on game_scenes coming in scene
                // order.
                if (h.scenes.empty() || h.scenes.back() != s.number) h.scenes.push_back(s.number);
                h.now_palette = s.palette;
                h.was_palette = was_name;
                if (sprite >= 0) h.sprites[sprite] = l;
                if (!h.any || l.db < h.worst.db) h.worst = l;
                h.any = true;
            };
            if (!s.picture.empty() && unchanged_picture(s.picture)) {
                const std::string was = base_palette(s.picture, -1);
                if (s.picture == kColour0)
                    consider(kColour0, -1, was, std::vector<uint8_t>(s.colour0_pixels, 0), {});
                else
                    consider(s.picture, -1, was, game.pictures.at(s.picture).pixels, {});
            }
            for (const int sp : s.sprites) {
                if (!unchanged_sprite(sp)) continue;
                const formats::IndexedImage& img = game.sprites[size_t(sp)];
                consider("sprites", sp, base_palette("", sp), img.pixels, img.opaque);
            }
        }
        for (auto& [key, h] : hits) {
            // For a group, the per-scene worst is replaced by totals: summed pixels, the lowest
            // dB, and the union of changed entries.
            if (!h.sprites.empty()) {
                // The sprites' figures together: all their pixels, the worst dB.
                Look all;
                all.db = 99;
                for (const auto& [sp, l] : h.sprites) {
                    all.pixels += l.pixels;
                    all.differ += l.differ;
                    all.db = std::min(all.db, l.db);
                    for (size_t i = 0; i < 256; i++)
                        all.entries[i] = all.entries[i] || l.entries[i];
                }
                h.worst = all;
            }
            // std::map iteration makes findings come out in key order.
            report_unchanged(key, h);
        }
    }

    // Builds one finding for a Hit: a description, a ready-to-run fix command, and JSON details.
    void report_unchanged(const std::string& key, const Hit& h) {
        const bool sprite = !h.sprites.empty();
        const bool colour0 = key == kColour0;
        // The closing card may stand on another colour by intent: a warning, whatever its dB.
        const Severity sev =
            !colour0 && h.worst.db < kNoiseDb ? Severity::problem : Severity::warning;
        // now_path names the game folder's file; was_path names the base folder's.
        const std::string now_path = game.path_of(h.now_palette);
        const std::string was_path = base_path(h.was_palette);
        const std::string redraw =
            ", then draw each picture shown with it in it (veskakit fbk "
            "encode PICTURE.png FILE.FBK --palette " +
            now_path + ")";
        std::string item = key, what, fix;
        if (colour0) {
            const formats::Rgb a = base.palettes.at(h.was_palette)[0],
                               b = game.palettes.at(h.now_palette)[0];
            what = "the screen cleared to colour 0 (behind the closing card) now shows (" +
                   std::to_string(b.r) + ", " + std::to_string(b.g) + ", " + std::to_string(b.b) +
                   ") instead of (" + std::to_string(a.r) + ", " + std::to_string(a.g) + ", " +
                   std::to_string(a.b) + "): " + h.now_palette + " changed entry 0";
            fix = "keep entry 0 as it was: " + base_note + "veskakit pal build " + now_path +
                  " YOUR-PICTURES.png --base " + was_path + " --keep 0" + redraw;
        } else if (sprite) {
            // The EntrySet marks sprite numbers here, so describe_entries can print them as
            // ranges.
            EntrySet set{};
            for (const auto& [sp, l] : h.sprites) set[size_t(sp)] = true;
            item = (h.sprites.size() == 1 ? "sprite " : "sprites ") + describe_entries(set);
            what = item + (h.sprites.size() == 1 ? " is" : " are") + " unchanged, but " +
                   h.now_palette + " changed the entries " + describe_entries(h.worst.entries) +
                   " that " + (h.sprites.size() == 1 ? "it is" : "they are") +
                   " drawn in: " + with_commas(h.worst.differ) + " of " +
                   with_commas(h.worst.pixels) + " pixels show other colours";
            fix = "keep those entries as they were: " + base_note + "veskakit pal build " +
                  now_path + " YOUR-PICTURES.png --base " + was_path + " --keep " +
                  describe_entries(h.worst.entries) + redraw;
        } else {
            what = key + " is unchanged, but it is shown with " + h.now_palette +
                   ", which changed: " + with_commas(h.worst.differ) + " of its " +
                   with_commas(h.worst.pixels) + " pixels show other colours";
            // For example "END1.FBK" gives "end1.png" as the intermediate file the fix decodes to
            // and encodes from.
            const std::string png = lower(fs::path(key).stem().string()) + ".png";
            fix = "draw it in the new palette: " + base_note + "veskakit fbk decode " +
                  base_path(key) + " --palette " + was_path + " " + png +
                  " && veskakit fbk encode " + png + " " + game.path_of(key) + " --palette " +
                  now_path;
        }
        Finding f;
        f.severity = sev;
        // The file that needs changing: the palette for colour 0, the sprite bank for sprites,
        // otherwise the picture itself.
        f.file = colour0 ? h.now_palette : sprite ? "STAFF.FX4" : key;
        f.text = what + " (" + db_text(h.worst.db) + ") in scene" +
                 (h.scenes.size() == 1 ? " " : "s ") + scene_list(h.scenes) + "; fix: " + fix;
        f.details = {{"kind", "looks_different"},
                     {"item", item},
                     {"palette", h.now_palette},
                     {"base_palette", h.was_palette},
                     {"scenes", h.scenes},
                     {"db", std::round(h.worst.db * 10) / 10},
                     {"pixels", h.worst.differ},
                     {"of_pixels", h.worst.pixels},
                     {"fix", fix}};
        report.findings.push_back(std::move(f));
    }

    // A sprite shown under another palette than the one it was drawn in (as fx4 pack
    // records it in the bank).
    void sprites_drawn_in_other_palettes() {
        // Only sprites changed from the base are examined here; unchanged ones are handled by
        // unchanged_items.
        const auto bank = game.bytes.find("STAFF.FX4");
        if (bank == game.bytes.end()) return;
        // Returns the drawn-in palette hash fx4 pack recorded for each sprite; a sprite without a
        // record is skipped.
        const auto drawn = read_drawn_in(bank->second, game.sprites.size());
        std::map<int, std::vector<int>> scenes_of;
        std::map<int, std::string> palette_of;
        std::map<std::string, EntrySet> shown_under;  // palette -> the sprites it shows
        for (const SceneContent& s : game_scenes) {
            if (s.palette.empty()) continue;
            for (const int sp : s.sprites) {
                if (scenes_of[sp].empty() || scenes_of[sp].back() != s.number)
                    scenes_of[sp].push_back(s.number);
                // When a sprite appears under several palettes, the palette of its last scene is
                // the one compared.
                palette_of[sp] = s.palette;
                // Collected for every shown sprite, so the fix command assigns each palette all of
                // its sprites.
                shown_under[s.palette][size_t(sp)] = true;
            }
        }
        for (const auto& [sp, scenes] : scenes_of) {
            if (unchanged_sprite(sp) || !drawn[size_t(sp)]) continue;
            const std::string& shown = palette_of[sp];
            // No finding when the sprite is shown under the very palette it was drawn in.
            if (*drawn[size_t(sp)] == palette_hash(game.palettes.at(shown))) continue;
            std::string own;
            // The folder palette whose hash equals the record, searched in kPalettes order.
            for (const char* name : kPalettes)
                if (game.palettes.count(name) &&
                    palette_hash(game.palettes.at(name)) == *drawn[size_t(sp)]) {
                    own = name;
                    break;
                }
            if (own.empty()) continue;  // drawn in a palette this folder no longer holds
            const formats::IndexedImage& img = game.sprites[size_t(sp)];
            const Look l = compare_look(img.pixels, img.opaque, game.palettes.at(own),
                                        game.palettes.at(shown));
            // Palettes with different hashes can still give these particular pixels identical
            // colours; then nothing is reported.
            if (l.differ == 0) continue;
            std::string pack = "veskakit fx4 pack " + game.path_of("STAFF.FX4");
            // The pack command lists every palette with its sprites, so one run redraws the whole
            // bank.
            for (const auto& [q, set] : shown_under)
                pack += " --palette " + game.path_of(q) + "@" + describe_entries(set);
            pack += " SPRITES.png...";
            const std::string fix = "draw each sprite in the palette it is shown under: " + pack;
            Finding f;
            f.severity = l.db < kNoiseDb ? Severity::problem : Severity::warning;
            f.file = "STAFF.FX4";
            f.text = "sprite " + std::to_string(sp) + " was drawn in " + own +
                     " but is shown under " + shown + ": " + with_commas(l.differ) + " of its " +
                     with_commas(l.pixels) + " pixels show other colours (" + db_text(l.db) +
                     ") in scene" + (scenes.size() == 1 ? " " : "s ") + scene_list(scenes) +
                     "; fix: " + fix;
            f.details = {{"kind", "sprite_palette"},
                         {"item", "sprite " + std::to_string(sp)},
                         {"palette", shown},
                         {"drawn_in", own},
                         {"scenes", scenes},
                         {"db", std::round(l.db * 10) / 10},
                         {"pixels", l.differ},
                         {"of_pixels", l.pixels},
                         {"fix", fix}};
            report.findings.push_back(std::move(f));
        }
    }
};

}  // namespace

// Adds findings to report and returns without throwing for folder contents; an interrupt ends it
// early with whatever was added so far.
void compare_with_base(const std::string& game_dir, const std::string& base_dir,
                       CheckReport& report) {
    // Lives until return, so the demo folder exists while both folders are loaded and played.
    std::optional<formats::TempFolder> demo;
    fs::path base_path = base_dir;
    std::string base_cmd = base_dir, base_note;
    if (base_dir.empty()) {
        demo.emplace("veskakit-check-demo");
        demo::write_demo_game(demo->path().string());
        base_path = demo->path();
        base_cmd = "demo-base";
        base_note = "(veskakit demo --out demo-base --no-play) ";
    } else {
        std::error_code ec;
        // A base that is not a folder is a problem; no run happens.
        if (!fs::is_directory(base_path, ec)) {
            report.findings.push_back(
                {Severity::problem, "", base_dir + ": not a folder (the base to compare with)"});
            return;
        }
    }
    const Folder game = load_folder(game_dir, game_dir);
    const Folder base = load_folder(base_path, base_cmd);
    std::string error;
    // The game is played before the base, and an interrupt after either run stops the comparison.
    const std::vector<SceneContent> game_scenes = play(game, error);
    if (frontend::interrupted()) return;  // the command says so
    const std::vector<SceneContent> base_scenes = play(base, error);
    if (frontend::interrupted()) return;
    // A base with no scenes gives a warning instead of comparisons against nothing.
    if (base_scenes.empty()) {
        report.findings.push_back({Severity::warning, "",
                                   "the base " + (base_dir.empty() ? "demo game" : base_dir) +
                                       " showed no picture: nothing to compare with"});
        return;
    }
    if (game_scenes.empty()) return;  // the trial run says why
    // Findings are added in this order: looks-different findings, then sprite-palette findings,
    // then the closing note.
    Comparison c{game, base, game_scenes, base_scenes, base_cmd, base_note, report};
    c.unchanged_items();
    c.sprites_drawn_in_other_palettes();
    char note[160];
    std::snprintf(note, sizeof note, "compared with %s scene by scene: %zu scenes here, %zu there",
                  base_dir.empty() ? "the demo game" : base_dir.c_str(), game_scenes.size(),
                  base_scenes.size());
    report.findings.push_back({Severity::note, "", note});
}

}  // namespace tools
