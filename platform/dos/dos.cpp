/*
 * Holds the DOS side of a machine: drives backed by host folders or in-memory drives, open streams
 * and numbered handles, the console, a clock built from BIOS ticks, a random generator, exit hooks
 * and a bounded heap. The drive, open, close and heap calls charge the profile's dos_call time
 * before acting. Opens on a host drive go through resolve(), and opens on a memory drive go
 * through memory_open(). Dos owns every DosFile and drops the handles that refer to one before
 * freeing it. Heap blocks are recorded, so that a free can be checked and the limit counts live
 * bytes.
 */
#include "platform/dos/dos.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/dos/file.h"
#include "platform/dos/open_hook.h"
#include "platform/machine.h"

namespace platform {

namespace {
// Counts days from a fixed day zero in 400-year eras of 146,097 days. Years start in March, so a
// leap day falls at the end of its year.
int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

Dos::Dos(Machine& m)
    : m_(m),
      start_day_(days_from_civil(m.config().start.year, unsigned(m.config().start.month),
                                 unsigned(m.config().start.day))),
      current_drive_(m.config().current_drive) {}

Dos::~Dos() {
    // Blocks the program never freed are released with the Dos.
    for (auto& [p, size] : heap_blocks_) std::free(p);
    files_.clear();
}

// ---- Drives and file names ----------------------------------------------------------

void Dos::select_drive(int drive) {
    m_.advance(m_.profile().dos_call);
    if (drive < 0 || drive > 25) return;
    const char letter = char('A' + drive);
    // A letter counts as mapped on either a host drive or a memory drive.
    if (drive_mapped(letter)) current_drive_ = letter;  // unmapped: unchanged
}

bool Dos::drive_mapped(char letter) const {
    return m_.config().drives.count(letter) || m_.config().memory_drives.count(letter);
}

namespace {
// Names carry no drive or folder: anything that could leave the drive is refused.
bool plain_name(const std::string& n) {
    // Rejects empty names, any separator or colon, and the two directory names.
    return !n.empty() && n.find_first_of("/\\:") == std::string::npos && n != "." && n != "..";
}
}  // namespace

std::string Dos::resolve(const char* name, bool must_exist) const {
    if (!name) return {};
    const std::string n(name);
    if (!plain_name(n)) return {};
    auto it = m_.config().drives.find(current_drive_);
    if (it == m_.config().drives.end()) return {};
    const std::string& folder = it->second;
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, n.c_str()) == 0) {
                found = e->d_name;
                break;
            }
            if (found.empty() && strcasecmp(e->d_name, n.c_str()) == 0) found = e->d_name;
        }
        closedir(dir);
    }
    if (found.empty()) {
        if (must_exist) return {};
        found = n;
    }
    const std::string path = folder + "/" + found;
    if (must_exist) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    }
    return path;
}

namespace {
std::function<void(const char*)>& before_open_hook() {
    // One hook is kept for the whole process and shared by every Dos.
    static std::function<void(const char*)> hook;
    return hook;
}
}  // namespace

void set_before_open(std::function<void(const char* name)> hook) {
    before_open_hook() = std::move(hook);
}

DosFile* Dos::file_open(const char* name, const char* mode) {
    m_.advance(m_.profile().dos_call);
    const std::string m = mode ? mode : "rb";
    const bool create = m[0] == 'w' || m[0] == 'a';
    const bool write = create || m.find('+') != std::string::npos;
    // The hook sees every non-null name before any drive is consulted, even for opens that then
    // fail.
    if (before_open_hook() && name) before_open_hook()(name);
    const auto memory = m_.config().memory_drives.find(current_drive_);
    // A memory drive takes the whole open; no host folder is tried for that letter.
    if (memory != m_.config().memory_drives.end())
        return memory_open(*memory->second, name, create, write, m[0] == 'w', m[0] == 'a');
    const std::string path = resolve(name, !create);
    if (path.empty()) return nullptr;
    if (write && !create) {
        // DOS refuses to open a read-only file for writing, whoever the host user is.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IWUSR)) return nullptr;
    }
    std::string host_mode = m;
    if (host_mode.find('b') == std::string::npos) host_mode += 'b';
    std::FILE* fp = std::fopen(path.c_str(), host_mode.c_str());
    if (!fp) return nullptr;
    auto f = std::make_unique<DosFile>();
    f->fp = fp;
    f->path = path;
    f->writable = write;
    files_.push_back(std::move(f));
    return files_.back().get();
}

DosFile* Dos::memory_open(MemoryDrive& drive, const char* name, bool create, bool write,
                          bool truncate, bool append) {
    if (!name || !plain_name(name)) return nullptr;
    // The exact name first, else the first that matches without regard to case.
    auto it = drive.files.find(name);
    if (it == drive.files.end())
        it = std::find_if(drive.files.begin(), drive.files.end(),
                          [name](const auto& e) { return strcasecmp(e.first.c_str(), name) == 0; });
    if (it == drive.files.end()) {
        if (!create) return nullptr;
        // A created file starts empty under the name as given.
        it = drive.files.emplace(name, std::vector<uint8_t>{}).first;
    }
    // Only 'w' empties an existing file; 'a' just marks the stream for appending.
    if (truncate) it->second.clear();
    auto f = std::make_unique<DosFile>();
    // The stream points into the drive's entry, so written bytes stay in the drive after the
    // stream is closed.
    f->data = &it->second;
    f->path = it->first;
    f->writable = write;
    f->append = append;
    files_.push_back(std::move(f));
    return files_.back().get();
}

int Dos::file_close(DosFile* f) {
    m_.advance(m_.profile().dos_call);
    auto it = std::find_if(files_.begin(), files_.end(), [f](auto& p) { return p.get() == f; });
    if (it == files_.end()) return -1;
    for (auto h = handles_.begin(); h != handles_.end();) {
        h = h->second == f ? handles_.erase(h) : std::next(h);
    }
    files_.erase(it);
    return 0;
}

void Dos::close_all_files() {
    handles_.clear();
    files_.clear();
}

int Dos::handle_open(const char* name, int flags) {
    DosFile* f = file_open(name, "rb");
    if (!f) return -1;
    const int h = next_handle_++;
    handles_[h] = f;
    return h;
}

DosFile* Dos::handle_file(int handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

int Dos::handle_close(int handle) {
    DosFile* f = handle_file(handle);
    if (!f) return -1;
    return file_close(f);
}

// ---- Console ------------------------------------------------------------------------

void Dos::console_write(const char* text, size_t n) {
    console_.append(text, n);
    // Echoing is optional, but the text is always kept in console_.
    if (m_.config().echo_console) {
        std::fwrite(text, 1, n, stdout);
        std::fflush(stdout);
    }
    // Every write is also passed to the VGA's put_text.
    m_.vga().put_text(text, n);
}

// ---- Clock --------------------------------------------------------------------------

DosTimeb Dos::clock() const {
    // DOS turns BIOS ticks into hours, minutes, seconds and hundredths.
    const int64_t hundredths = int64_t(m_.bios().ticks()) * 6553600LL / 1193180LL;
    const int64_t day = start_day_ + m_.bios().days();
    DosTimeb t{};
    // Seconds come from the start day plus the BIOS day count, with the day's hundredths added.
    t.time = int32_t(day * 86400 + hundredths / 100);
    // millitm holds whole hundredths, so it moves in steps of 10 ms.
    t.millitm = uint16_t((hundredths % 100) * 10);
    return t;
}

int Dos::rand() {
    rng_ = rng_ * 1103515245u + 12345u;
    // Bits 16 to 30 of the new state, so the result always lies in 0..32,767.
    return int((rng_ >> 16) & 0x7FFF);
}

void Dos::add_exit_hook(void (*hook)()) {
    exit_hooks_.push_back(hook);
}

void Dos::run_exit_hooks() {
    // Last registered first, each once.
    while (!exit_hooks_.empty()) {
        // Popping before the call means a hook that throws is not run again, and a hook registered
        // during a hook runs next.
        auto hook = exit_hooks_.back();
        exit_hooks_.pop_back();
        hook();
    }
}

// ---- Heap ---------------------------------------------------------------------------

void* Dos::heap_alloc(uint32_t bytes, bool zero) {
    m_.advance(m_.profile().dos_call);
    // The sum is taken in 64 bits, so a large request cannot wrap past the heap limit.
    if (uint64_t(heap_used_) + bytes > m_.config().heap_bytes) return nullptr;
    // A zero-byte request still gets a distinct non-null block, counted as 0 bytes.
    void* p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    heap_blocks_[p] = bytes;
    heap_used_ += bytes;
    return p;
}

void Dos::heap_free(void* block) {
    if (!block) return;
    m_.advance(m_.profile().dos_call);
    auto it = heap_blocks_.find(block);
    // A pointer this heap did not give, or one already freed, raises a MachineFault before
    // std::free is reached.
    if (it == heap_blocks_.end())
        throw MachineFault("farfree of a block that the heap did not give");
    heap_used_ -= it->second;
    heap_blocks_.erase(it);
    std::free(block);
}

}  // namespace platform
