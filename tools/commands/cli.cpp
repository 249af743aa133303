/*
 * Gives every command one way to word and print its errors and warnings, and turns whatever a
 * command body throws into an exit status. fail throws a FormatError carrying file_message's text.
 * run_command reports that failure, like any other std::exception, with status 1; a UsageError
 * gives 2 and an Interrupted gives its own status. run_status also lets a body return its own
 * status when nothing is thrown. read_input and load_bank_bytes refuse files whose first bytes
 * show another known kind, and the check_ functions compare paths through files::same_file before
 * anything is written.
 */
#include "tools/commands/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/same_file.h"
#include "music/ims_format.h"
#include "tools/commands/commands.h"

namespace tools {

std::string file_message(const std::string& file, const std::string& what,
                         const std::string& reason) {
    // An empty file name drops the prefix: file_message("", "no credits", "") is just "no
    // credits".
    std::string text = file.empty() ? what : file + ": " + what;
    if (!reason.empty()) text += ": " + reason;
    return text;
}

void fail(const std::string& file, const std::string& what, const std::string& reason) {
    throw formats::FormatError(file_message(file, what, reason));
}

void warn(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "veskakit: warning: %s\n",
                 (file.empty() ? message : file + ": " + message).c_str());
}

void report(const std::string& message) {
    std::fprintf(stderr, "veskakit: %s\n", message.c_str());
}

int run_command(const std::function<void()>& body) {
    // The two derived handlers must come before std::exception: UsageError and Interrupted are
    // std::runtime_error subclasses, so behind it both would map to status 1.
    try {
        body();
        return kExitOk;
    } catch (const UsageError& e) {
        report(e.what());
        return kExitUsage;
    } catch (const Interrupted& e) {
        report(e.what());
        return e.status;
    } catch (const std::exception& e) {
        // Format errors, unreadable or unwritable files, the writers' refusals.
        report(e.what());
        return kExitBadInput;
    }
}

int run_status(const std::function<int()>& body) {
    int status = kExitOk;
    const int thrown = run_command([&] { status = body(); });
    // A thrown failure's status wins; only a body that returns normally has its own status passed
    // on, so a body returning 1 gives 1.
    return thrown != kExitOk ? thrown : status;
}

std::string foreign_kind(const std::vector<uint8_t>& bytes) {
    // The length test comes first, so a short input is never read past its end; `at` places a
    // signature that does not open the file (WAVE at 8, ftyp at 4).
    const auto starts = [&](const char* magic, size_t at = 0) {
        const size_t n = std::strlen(magic);
        return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "a PNG picture";
    if (starts("RIFF") && starts("WAVE", 8)) return "a WAV sound file";
    if (starts("MThd")) return "a MIDI file";
    if (starts("Vgm ")) return "a VGM register log";
    if (starts("\x1a\x45\xdf\xa3")) return "a Matroska video";
    if (starts("ftyp", 4)) return "an MP4 video";
    if (starts("GIF8")) return "a GIF picture";
    if (starts("\xff\xd8\xff")) return "a JPEG picture";
    // JSON as bnk dump writes it: an object or array first, after blanks.
    const auto first =
        std::find_if(bytes.begin(), bytes.end(), [](uint8_t c) { return !std::isspace(c); });
    // Text counts as JSON only when its first non-blank byte is '{', it is under 1 << 24 bytes and
    // every byte is 0x20 or above, a line break or a tab.
    if (first != bytes.end() && *first == '{' && bytes.size() < (1u << 24) &&
        std::all_of(bytes.begin(), bytes.end(),
                    [](uint8_t c) { return c >= 0x20 || c == '\n' || c == '\r' || c == '\t'; }))
        return "JSON text";
    return {};
}

namespace {
// Little-endian 32-bit read; the caller keeps at + 3 inside b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
}  // namespace

std::vector<uint8_t> read_input(const std::string& path, const std::string& expected,
                                const std::string& kind) {
    std::vector<uint8_t> bytes = formats::read_file(path);
    const std::string found = foreign_kind(bytes);
    // Unrecognised bytes always pass and are left to the format's own reader; a recognised kind
    // passes only when it equals `kind`.
    if (!found.empty() && found != kind) fail(path, "not " + expected, "it is " + found);
    return bytes;
}

// A bank's bytes, once its header is seen to describe a bank: name list and parameter data
// after the 20-byte header and inside the file, every name record inside the file.
std::vector<uint8_t> load_bank_bytes(const std::string& path) {
    std::vector<uint8_t> bytes = read_input(path, "a BNK instrument bank");
    const std::string what = "not a BNK instrument bank";
    // This size test must come before le32 reads bytes 12-19. An offset equal to the size passes
    // the next test.
    if (bytes.size() < 20)
        fail(path, what,
             "only " + std::to_string(bytes.size()) + " bytes, shorter than the 20-byte header");
    const uint32_t names = le32(bytes, 12), params = le32(bytes, 16);
    if (names < 20 || params < 20 || names > bytes.size() || params > bytes.size())
        fail(path, what,
             "its name list (offset " + std::to_string(names) + ") and parameter data (offset " +
                 std::to_string(params) + ") must lie after the 20-byte header, inside its " +
                 std::to_string(bytes.size()) + " bytes");
    std::string error;
    // The header offsets alone do not settle it: music::read_bnk must also accept the bytes, and
    // its error text becomes the reason.
    if (!music::read_bnk(bytes, error)) fail(path, what, error);
    return bytes;
}

void check_not_an_input(const std::string& path, const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs) {
        if (!files::same_file(path, in)) continue;
        // Identical spelling and another name for the same file get different reasons.
        throw UsageError(file_message(path, "will not write",
                                      path == in ? "it is also an input"
                                                 : "it is the input " + in + " (the same file)"));
    }
}

void check_distinct_outputs(const std::vector<std::string>& outputs) {
    // Each pair is compared once (j < i); the message names the later output and the earlier one
    // it matches.
    for (size_t i = 0; i < outputs.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (files::same_file(outputs[i], outputs[j]))
                throw UsageError(file_message(outputs[i], "will not write",
                                              outputs[i] == outputs[j]
                                                  ? "it is named as two outputs"
                                                  : "it is also the output " + outputs[j]));
}

void check_png_output(const std::string& path, const std::vector<std::string>& inputs) {
    // The extension is lowercased first, so "SHEET.PNG" passes while "sheet.fx4" is refused.
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".png")
        throw UsageError(file_message(path, "will not write a PNG picture here",
                                      "its name does not end in .png (are input and output "
                                      "swapped?)"));
    check_not_an_input(path, inputs);
}

}  // namespace tools
