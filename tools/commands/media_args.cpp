#include "tools/commands/media_args.h"

#include <cstdio>

#include "platform/dac_colour.h"
#include "tools/commands/commands.h"

namespace tools {

PaletteArg parse_palette_arg(const std::string& text) {
    PaletteArg arg{text, 0};
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return arg;
    const std::string number = text.substr(colon + 1);
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("palette '" + text + "': expected FILE.PAL or FILE.PAL:N");
    arg.path = text.substr(0, colon);
    arg.number = std::stoul(number);
    if (arg.path.empty()) throw UsageError("palette '" + text + "': no file name");
    return arg;
}

formats::Palette load_palette(const PaletteArg& arg) {
    const std::vector<uint8_t> bytes = formats::read_file(arg.path);
    return about_file(arg.path, [&] { return formats::decode_palette(bytes, arg.number); });
}

std::vector<Rgba> palette_to_png(const formats::Palette& palette) {
    std::vector<Rgba> out;
    for (const formats::Rgb& c : palette)
        out.push_back({platform::dac_to_8bit(c.r), platform::dac_to_8bit(c.g),
                       platform::dac_to_8bit(c.b), 255});
    return out;
}

std::vector<Rgba> png_palette_for(const std::optional<PaletteArg>& arg) {
    if (arg) return palette_to_png(load_palette(*arg));
    std::vector<Rgba> grey;
    for (int i = 0; i < 256; i++) grey.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 255});
    return grey;
}

int run_command(const std::function<void()>& body) {
    try {
        body();
        return kExitOk;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "veskakit: %s\n", e.what());
        return kExitUsage;
    } catch (const formats::FormatError& e) {
        std::fprintf(stderr, "veskakit: %s\n", e.what());
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veskakit: %s\n", e.what());
        return kExitBadInput;
    }
}

}  // namespace tools
