// veskakit text: one line of sprite-font text on the emulated PC, with the demo font (or
// a font bank of your own: A-Z at entries 0..25, '.' at 26, ',' at 27).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "demo/anim_media.h"
#include "display/scr_eft.h"
#include "formats/image.h"
#include "gfx/cfx4_lib.h"
#include "gfx/printstr.h"
#include "gfx/veskafx4.h"
#include "platform/pc.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/commands/program_session.h"

namespace tools {

namespace {

struct TextArgs {
    std::string text, font;
    int x = 0, y = 96, dy = 0;  // x: centred unless given
    unsigned seconds = 3;
    PresentationChoice shown;
};

// The characters of the text that draw nothing with a font of `glyphs` entries: the
// program draws entry c - 'A' ('.' 26, ',' 27) when the bank holds it, and nothing else.
std::string skipped_characters(const std::string& text, int glyphs) {
    std::string skipped;
    for (const char c : text) {
        if (c == ' ') continue;
        const int entry = c == '.' ? 26 : c == ',' ? 27 : int(int8_t(c)) - 'A';
        if ((entry < 0 || entry >= glyphs) && skipped.find(c) == std::string::npos) skipped += c;
    }
    return skipped;
}

int text_entry(const TextArgs& text_args) {
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1) {
        dos_printf("Not enough memory\n");
        dos_exit(1);
    }
    Load_FX4("FONT.FX4", 0);
    std::memset(mcga1, 0, 64000);
    Print_String(int16_t(text_args.x), int16_t(text_args.y), int16_t(text_args.dy), text_args.text.c_str());
    movew(mcga1, mcga, 32000);
    sleep_s(text_args.seconds);
    Free_FX4(0);
    deinit();
    return 0;
}

}  // namespace

void register_text(CLI::App& app, int& result) {
    auto args = std::make_shared<TextArgs>();
    TextArgs& text_args = *args;
    auto* cmd = app.add_subcommand("text", "Draw a line of sprite-font text on the emulated PC");
    cmd->add_option("TEXT", text_args.text, "capital letters, blanks, '.' and ','")->required();
    CLI::Option* x_option = cmd->add_option(
        "--x", text_args.x, "left edge of the first glyph, negative too (default: centred)");
    cmd->add_option("--y", text_args.y, "the line's home row; rows below y + 7 are cut (default 96)");
    cmd->add_option("--dy", text_args.dy, "offset of the glyphs from the home row (default 0)");
    cmd->add_option("--font", text_args.font, "a sprite bank file to use as the font");
    cmd->add_option("--seconds", text_args.seconds, "how long to show it (virtual seconds)")
        ->check(CLI::Range(0, 3600));
    add_presentation_options(*cmd, text_args.shown);
    cmd->footer("Example: veskakit text \"THE END.\" --x=-5 --seconds 2 --record text.mkv");
    cmd->callback([&result, x_option, args] {
        TextArgs& text_args = *args;
        const std::string folder = make_temp_folder();
        std::string error;
        bool ok = !folder.empty();
        if (ok && text_args.font.empty()) {
            ok = demo::write_font_bank(folder, "FONT.FX4", error);
        } else if (ok) {
            // A sprite bank, not a picture or a sound given by mistake.
            try {
                formats::write_file(folder + "/FONT.FX4",
                                    read_input(text_args.font, "an FX4 sprite bank"));
            } catch (const std::exception& e) {
                report(e.what());
                result = kExitBadInput;
                return;
            }
        }
        if (!ok) {
            report(file_message(text_args.font.empty() ? folder : text_args.font,
                                "cannot prepare the font", error));
            result = kExitBadInput;
            return;
        }
        // The font's glyph count (the bank's last sprite number + 1, as the loader reads it).
        std::vector<uint8_t> font;
        try {
            font = formats::read_file(folder + "/FONT.FX4");
        } catch (const std::exception&) {
        }
        const int glyphs = font.size() >= 30 ? std::min(40, (font[28] | font[29] << 8) + 1) : 0;
        const std::string skipped = skipped_characters(text_args.text, glyphs);
        if (!skipped.empty())
            warn(text_args.font, "the font has no glyph for \"" + skipped +
                                  "\"; those characters are skipped (blank)");
        if (x_option->count() == 0)
            text_args.x = std::max(0, (320 - 10 * int(text_args.text.size())) / 2);
        result = run_program_entry(
            [args] { return text_entry(*args); },
            [&](platform::MachineConfig& c) {
                c.drives['C'] = folder;
                c.current_drive = 'C';
            },
            &text_args.shown);
    });
}

}  // namespace tools
