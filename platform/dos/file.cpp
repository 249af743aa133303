// The C library's file calls on an open DOS file: stdio on a host file, the same
// results on a memory drive's file.
#include "platform/dos/file.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

int DosFile::get() {
    if (fp) return getc_unlocked(fp);  // one machine, one thread: no lock
    if (pos >= long(data->size())) return EOF;
    return (*data)[size_t(pos++)];
}

size_t DosFile::read(void* buffer, size_t size, size_t count) {
    if (fp) return std::fread(buffer, size, count, fp);
    if (size == 0 || count == 0) return 0;
    const size_t left = pos < long(data->size()) ? data->size() - size_t(pos) : 0;
    // As stdio: as many bytes as there are, whole items counted.
    const size_t bytes = std::min(left, size * std::min(count, SIZE_MAX / size));
    std::memcpy(buffer, data->data() + pos, bytes);
    pos += long(bytes);
    return bytes / size;
}

size_t DosFile::write(const void* buffer, size_t size, size_t count) {
    if (fp) return std::fwrite(buffer, size, count, fp);
    if (size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    const size_t bytes = size * count;
    if (append) pos = long(data->size());
    const size_t end = size_t(pos) + bytes;
    if (end > data->size()) data->resize(end);  // past the end: the gap reads as zeros
    std::memcpy(data->data() + pos, buffer, bytes);
    pos = long(end);
    return count;
}

int DosFile::seek(long offset, int whence) {
    if (fp) return std::fseek(fp, offset, whence) == 0 ? 0 : -1;
    long base = 0;
    if (whence == SEEK_CUR)
        base = pos;
    else if (whence == SEEK_END)
        base = long(data->size());
    else if (whence != SEEK_SET)
        return -1;
    if (offset > 0 ? base > LONG_MAX - offset : base + offset < 0) return -1;
    pos = base + offset;
    return 0;
}

long DosFile::tell() {
    return fp ? std::ftell(fp) : pos;
}
