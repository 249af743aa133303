// The toolkit's JSON instrument bank reader: any input either fails with FormatError or
// gives instruments that the bank writer either refuses (FormatError) or stores so that
// the bank reader gives every one of them back.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "formats/image.h"
#include "music/ims_format.h"
#include "tools/commands/bnk_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<music::Instrument> bank;
    std::vector<uint8_t> file;
    try {
        bank = tools::bnk_from_json(std::span(data, size), "fuzz.json");
        file = music::write_bnk(bank);
    } catch (const formats::FormatError&) {  // the JSON refused, or no bank can hold it
        return 0;
    }
    std::string error;
    auto back = music::read_bnk(file, error);
    if (!back || back->size() != bank.size()) std::abort();
    for (const music::Instrument& ins : bank) {
        if (std::find(back->begin(), back->end(), ins) == back->end()) std::abort();
    }
    return 0;
}
