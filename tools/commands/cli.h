// How every veskakit command reports: one error style, one warning style, one mapping of
// failures to exit statuses.
//
//   veskakit: FILE: what failed: reason          (an error; the command ends)
//   veskakit: warning: FILE: what it means        (the command goes on)
//
// Exit statuses: 0 success, 1 bad input or an output that cannot be written, 2 bad usage.
//
//     return run_command([&] {
//         const auto bytes = read_input(path, "an FBK picture");
//         if (bytes.size() < 30) warn(path, "shorter than its header");
//         ...
//     });
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/image.h"

namespace tools {

// A command line that parses but asks for something impossible (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run that Ctrl+C or SIGTERM ended: the command ends with `status` (128 + the signal's
// number) after what it wrote is complete.
class Interrupted : public std::runtime_error {
  public:
    Interrupted(const std::string& message, int status)
        : std::runtime_error(message), status(status) {}
    int status;
};

// "FILE: what failed: reason" (without the reason when it is empty).
std::string file_message(const std::string& file, const std::string& what,
                         const std::string& reason);

// Throws a bad-input failure (status 1) with file_message's text.
[[noreturn]] void fail(const std::string& file, const std::string& what, const std::string& reason);

// Prints "veskakit: warning: FILE: message" on standard error.
void warn(const std::string& file, const std::string& message);

// Prints "veskakit: message" on standard error.
void report(const std::string& message);

// Runs a command body: failures go to standard error, the result is the exit status.
int run_command(const std::function<void()>& body);

// Runs a command body that returns its own status (1 for a damaged input it still
// reported on); failures thrown by the body map as in run_command.
int run_status(const std::function<int()>& body);

// What a file's first bytes say it is, when it is a kind of file a person may give by
// mistake (a PNG picture, a WAV sound, a MIDI file, a VGM log, a video, JSON text): "a PNG
// picture"... Empty when the bytes are none of those.
std::string foreign_kind(const std::vector<uint8_t>& bytes);

// Reads an input that should be `expected` ("an FBK picture"); a missing file, or one
// whose first bytes show another kind of file, fails naming the file. `kind` is what
// foreign_kind says of the expected files themselves when it knows them ("a MIDI file",
// "JSON text"): that kind is taken (the reader then checks the rest).
std::vector<uint8_t> read_input(const std::string& path, const std::string& expected,
                                const std::string& kind = "");

// The bytes of a BNK instrument bank whose header, name list and parameters the player
// reads; anything else fails naming the file ("photo.png: not a BNK instrument bank: ...").
std::vector<uint8_t> load_bank_bytes(const std::string& path);

// An output that a command writes as PNG must be named *.png (so a swapped input and output
// never turn a game file into a picture) and must not be one of the inputs.
void check_png_output(const std::string& path, const std::vector<std::string>& inputs);

// Fails with status 2 when two of `outputs` name one file (empty names skipped).
void check_distinct_outputs(const std::vector<std::string>& outputs);

// Fails with status 2 when `path` names the same file as one of `inputs` (also through a
// link or another spelling), naming both. Empty names are skipped.
void check_not_an_input(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace tools
