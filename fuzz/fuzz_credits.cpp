// The credits text reader and the credit sprites drawn from it with the built-in font: any
// input either is refused with messages, or gives sprites that fit their places and that
// the bank writer refuses (rows above 65,535 bytes) or stores so that the bank reader
// gives every one of them back.
#include <cstdlib>
#include <string_view>

#include "demo/credits.h"
#include "formats/fx4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const demo::CreditsText text =
        demo::parse_credits(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text.errors.empty()) return 0;
    demo::BuiltinCreditFont font;
    const demo::CreditsBuild b = demo::build_credits(text, font, demo::demo_credit_inks());
    if (!b.errors.empty()) {
        if (!b.sprites.empty()) std::abort();
        return 0;
    }
    if (b.sprites.size() != text.blocks.size()) std::abort();
    for (size_t i = 0; i < b.sprites.size(); i++) {
        const demo::CreditPlace p = demo::credit_place(int(i));
        if (b.sprites[i].width > p.max_width || b.sprites[i].height > p.max_height) std::abort();
    }
    std::vector<uint8_t> bank;
    try {
        bank = formats::encode_fx4(b.sprites);
    } catch (const formats::FormatError&) {  // a sprite's rows above 65,535 bytes
        return 0;
    }
    if (formats::encode_fx4(formats::decode_fx4(bank)) != bank) std::abort();
    return 0;
}
