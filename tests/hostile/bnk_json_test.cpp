// Hostile JSON banks: every refusal is a FormatError naming the file.
#include "tools/commands/bnk_json.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/image.h"

namespace {

TEST(HostileBnkJson, RefusalsNameTheFile) {
    const char* rows[] = {
        "",
        "{",
        "7777777777e77777",  // a number beyond a double (found by fuzzing)
        "{\"instruments\": [{\"name\": \"a\", \"modulator\": {}, \"carrier\": 1e999}]}",
        "{\"instruments\": 3}",
        "{\"instruments\": [[]]}",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        const std::string s(text);
        try {
            tools::bnk_from_json(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                                 "bank.json");
            ADD_FAILURE() << "accepted";
        } catch (const formats::FormatError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("bank.json", 0), 0u) << e.what();
        }
    }
}

}  // namespace
