// Files written whole or not at all. Every output of the toolkit and of a run goes
// through OutputFile: the bytes go to a temporary file beside the target (same folder,
// so the final rename stays on one file system), which is flushed to the disk and
// renamed over the target only once complete. A failure, an exception or a signal
// leaves the old file as it was and no temporary behind.
//
//     files::OutputFile out;
//     if (!out.open("END1.FBK")) return fail(out.error());   // "END1.FBK: cannot write: ..."
//     std::fwrite(bytes, 1, n, out.stream());
//     if (!out.commit()) return fail(out.error());            // the old END1.FBK until here
//
//     files::write_file("SONG.IMS", bytes);                   // the same, throwing WriteError
//
// A target that exists and is no regular file (a device such as /dev/null, a pipe) is
// written in place: nothing can be renamed over it. A symbolic link stays a link: the
// file it points to is replaced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

namespace files {

// A file that could not be written; the message names it: "PATH: cannot write: REASON".
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
  public:
    OutputFile() = default;
    // Opens at once; throws WriteError when it cannot.
    explicit OutputFile(const std::string& path);
    // A file neither committed nor discarded is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file for `path` (discarding any file this object had open).
    // False, with error() set, when the folder cannot take it or `path` is a folder.
    bool open(const std::string& path);
    bool is_open() const { return stream_ != nullptr || !temp_.empty(); }

    // The stream to write to (binary). Null once released or closed.
    std::FILE* stream() const { return stream_; }
    // The target as it was named.
    const std::string& path() const { return path_; }
    // Where the bytes go until commit() (the target itself when written in place).
    const std::string& temp_path() const { return temp_.empty() ? path_ : temp_; }

    // Writes all of `bytes`; false (error() set, the file discarded) when it cannot.
    bool write(const void* data, size_t size);
    bool write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }

    // Closes the stream so that another library may write temp_path() by name (it must
    // close that file before commit()).
    void release_stream();

    // Flushes the bytes to the disk and puts the file in place. False, with error() set,
    // when any step fails: the temporary is then removed and the target untouched.
    bool commit();
    // commit(), throwing WriteError on failure.
    void commit_or_throw();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    // Records a failure found by the writer (a short write, a library's error): the file
    // is discarded and error() becomes "PATH: cannot write: REASON". Returns false.
    bool fail(const std::string& reason);
    // The reason of the last failure: "PATH: cannot write: REASON"; empty when none.
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    // The reason alone ("No space left on device"), for messages of their own.
    const std::string& reason() const { return reason_; }

  private:
    void close_stream();
    void forget_temp();

    std::string path_;    // as named
    std::string target_;  // where the rename goes (the file a link points to)
    std::string temp_;    // empty: written in place
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // in the list of temporaries a signal removes
    std::string error_, reason_;
};

// Writes `bytes` to `path` whole or not at all; throws WriteError.
void write_file(const std::string& path, std::span<const uint8_t> bytes);
void write_file(const std::string& path, const std::string& text);

// ---- Signals -------------------------------------------------------------------------
// Removes every temporary file still open (async-signal-safe: for a signal handler).
void remove_temporaries() noexcept;

// Removes `path` (a file, or a folder with the files directly in it) when a signal ends
// the process through end_now(), for as long as the object lives: a command's temporary
// folder (formats::TempFolder registers itself).
class RemoveOnSignal {
  public:
    explicit RemoveOnSignal(const std::string& path);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  private:
    int slot_ = -1;
};

// For commands that do not stop on their own: SIGINT, SIGTERM and SIGHUP remove every
// temporary file, print "PROGRAM: interrupted (Ctrl+C)" (or "... (SIGTERM)") and end
// the process with 128 + the signal's number. `program` must outlive the process.
void end_on_signal(const char* program);

// What a signal handler that lets a run stop on its own does on a second signal: the
// same as end_on_signal's handler. Async-signal-safe.
[[noreturn]] void end_now(int signal) noexcept;

}  // namespace files
