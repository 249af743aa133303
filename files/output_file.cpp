#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace files {

namespace {

// The temporaries now open (and the folders registered by RemoveOnSignal), for a signal
// handler to remove: a fixed table of C strings
// (malloc'd), so that the handler only reads pointers and calls unlink.
constexpr int kSlots = 64;
std::atomic<char*> g_temps[kSlots];
const char* volatile g_program = "veska";

int remember(const std::string& temp) {
    char* copy = strdup(temp.c_str());
    if (!copy) return -1;
    for (int i = 0; i < kSlots; i++) {
        char* expected = nullptr;
        if (g_temps[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);  // more than kSlots at once: still removed on every other path
    return -1;
}

void forget(int slot) {
    if (slot >= 0) std::free(g_temps[slot].exchange(nullptr));
}

// Where a rename puts the file named `path`: a symbolic link stays, the file it points to
// is replaced.
std::string rename_target(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void write_all(int fd, const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w, n -= size_t(w);
    }
}

void on_signal(int signal) {
    end_now(signal);
}

// Removes the files directly in `dir` with system calls alone (no allocation), as a
// signal handler may: the entries are listed with getdents64 into a static buffer.
void empty_folder(const char* dir) {
#if defined(SYS_getdents64) && !defined(__EMSCRIPTEN__)
    struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) static char buf[8192];
    // Removing entries while listing may skip some: list again until none goes.
    for (int pass = 0; pass < 8; pass++) {
        bool removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const Entry*>(buf + at);
                const char* name = e->name;
                const bool dots = name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
                if (!dots && ::unlinkat(fd, name, 0) == 0) removed = true;
                at += e->reclen;
            }
        }
        if (!removed) break;
    }
    ::close(fd);
#else
    (void)dir;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
    if (!open(path)) throw WriteError(error_);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    reason_.clear();
    if (path.empty()) return fail("no file name");
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: written in place.
        stream_ = std::fopen(path.c_str(), "wb");
        if (!stream_) return fail(std::strerror(errno));
        return true;
    }
    target_ = rename_target(path);
    namespace fs = std::filesystem;
    const fs::path target(target_);
    std::string name = target.filename().string();
    // Within the longest name a folder takes (255 bytes), suffix included.
    if (name.size() > 200) name.clear();
    const fs::path folder = target.parent_path();
    std::string tmpl = (folder / ("." + name + ".part-XXXXXX")).string();
    if (folder.empty()) tmpl = "." + name + ".part-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        const int err = errno;
        std::error_code ec;
        if (err == ENOENT && !folder.empty() && !fs::is_directory(folder, ec))
            return fail("no folder " + folder.string());
        return fail(std::strerror(err));
    }
    temp_ = tmpl;
    slot_ = remember(temp_);
    // The permissions the target has, or those of any new file (mkstemp makes it private).
    fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        return fail(std::strerror(err));
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (!stream_) return fail(failed() ? error_ : "the file is not open");
    if (size && std::fwrite(data, 1, size, stream_) != size)
        return fail(std::strerror(errno ? errno : EIO));
    return true;
}

void OutputFile::release_stream() {
    close_stream();
}

bool OutputFile::commit() {
    if (failed()) return false;
    if (!is_open()) return fail("the file is not open");
    if (stream_) {
        errno = 0;
        if (std::fflush(stream_) != 0 || std::ferror(stream_))
            return fail(std::strerror(errno ? errno : EIO));
        // Devices and pipes cannot be synced (EINVAL, EROFS): nothing to wait for.
        if (::fsync(fileno(stream_)) != 0 && errno != EINVAL && errno != EROFS)
            return fail(std::strerror(errno));
        std::FILE* s = stream_;
        stream_ = nullptr;
        if (std::fclose(s) != 0) return fail(std::strerror(errno));
    } else if (!temp_.empty()) {
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(std::strerror(errno));
        const int rc = ::fsync(fd), err = errno;
        ::close(fd);
        if (rc != 0 && err != EINVAL) return fail(std::strerror(err));
    }
    if (temp_.empty()) return true;  // written in place
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(std::string("cannot put the file in place: ") + std::strerror(errno));
    forget_temp();
    return true;
}

void OutputFile::commit_or_throw() {
    if (!commit()) throw WriteError(error_);
}

void OutputFile::discard() {
    close_stream();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    forget_temp();
}

bool OutputFile::fail(const std::string& reason) {
    if (error_.empty()) {
        reason_ = reason;
        error_ = path_ + ": cannot write: " + reason;
    }
    discard();
    return false;
}

void OutputFile::close_stream() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
}

void OutputFile::forget_temp() {
    forget(slot_);
    slot_ = -1;
    temp_.clear();
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
    OutputFile out(path);
    if (!out.write(bytes)) throw WriteError(out.error());
    out.commit_or_throw();
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

RemoveOnSignal::RemoveOnSignal(const std::string& path) : slot_(remember(path)) {}

RemoveOnSignal::~RemoveOnSignal() {
    forget(slot_);
}

void remove_temporaries() noexcept {
    // Files first, then the folders they were in.
    for (auto& slot : g_temps)
        if (const char* p = slot.load()) ::unlink(p);
    for (auto& slot : g_temps) {
        if (const char* p = slot.load()) {
            empty_folder(p);
            ::rmdir(p);
        }
    }
}

void end_now(int signal) noexcept {
    remove_temporaries();
    write_all(2, g_program);
    write_all(2, signal == SIGINT    ? ": interrupted (Ctrl+C)\n"
                 : signal == SIGTERM ? ": interrupted (SIGTERM)\n"
                                     : ": interrupted (signal)\n");
    ::_exit(128 + signal);
}

void end_on_signal(const char* program) {
    g_program = program;
    struct sigaction sa = {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

}  // namespace files
