// veskakit text: one line of sprite-font text on the emulated PC, with the demo font (or
// a font bank of your own: A-Z at entries 0..25, '.' at 26, ',' at 27).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "gfx/printstr.h"
#include "gfx/veskafx4.h"
#include "platform/pc.h"
#include "tools/commands/commands.h"
#include "tools/commands/program_session.h"

namespace tools {

namespace {

struct TextArgs {
    std::string text, font;
    int x = -1, y = 96, dy = 0;
    unsigned seconds = 3;
} g_text;

int text_entry() {
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1) {
        dos_printf("Not enough memory\n");
        dos_exit(1);
    }
    Load_FX4("FONT.FX4", 0);
    std::memset(mcga1, 0, 64000);
    Print_String(int16_t(g_text.x), int16_t(g_text.y), int16_t(g_text.dy), g_text.text.c_str());
    movew(mcga1, mcga, 32000);
    sleep_s(g_text.seconds);
    Free_FX4(0);
    deinit();
    return 0;
}

}  // namespace

void register_text(CLI::App& app, int& result) {
    g_text = TextArgs{};
    auto* cmd = app.add_subcommand("text", "Draw a line of sprite-font text on the emulated PC");
    cmd->add_option("TEXT", g_text.text, "capital letters, blanks, '.' and ','")->required();
    cmd->add_option("--x", g_text.x, "left edge of the first glyph (default: centred)");
    cmd->add_option("--y", g_text.y, "the line's home row; rows below y + 7 are cut (default 96)");
    cmd->add_option("--dy", g_text.dy, "offset of the glyphs from the home row (default 0)");
    cmd->add_option("--font", g_text.font, "a sprite bank file to use as the font")
        ->check(CLI::ExistingFile);
    cmd->add_option("--seconds", g_text.seconds, "how long to show it (virtual seconds)")
        ->check(CLI::Range(0, 3600));
    cmd->callback([&result] {
        const std::string folder = make_temp_folder();
        std::string error;
        bool ok = !folder.empty();
        if (ok && g_text.font.empty()) {
            ok = demo::write_font_bank(folder, "FONT.FX4", error);
        } else if (ok) {
            std::error_code ec;
            ok = std::filesystem::copy_file(g_text.font, folder + "/FONT.FX4", ec);
            if (!ok) error = ec.message();
        }
        if (!ok) {
            std::fprintf(stderr, "veskakit text: cannot prepare the font: %s\n", error.c_str());
            result = kExitBadInput;
            return;
        }
        if (g_text.x < 0) g_text.x = std::max(0, (320 - 10 * int(g_text.text.size())) / 2);
        result = run_program_entry(&text_entry, [&](platform::MachineConfig& c) {
            c.drives['C'] = folder;
            c.current_drive = 'C';
        });
    });
}

}  // namespace tools
