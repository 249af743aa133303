// An open DOS file: a host file inside the mapped drive folder, or a file of a memory
// drive read and written in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct DosFile {
    std::FILE* fp = nullptr;
    std::vector<uint8_t>* data = nullptr;  // a memory drive's file, when fp is null
    long pos = 0;                          // the position in `data`
    bool append = false;                   // "a" modes: every write goes to the end
    std::string path;
    bool writable = false;
    uint32_t bytes_since_call = 0;  // buffered bytes read since the last DOS read
    ~DosFile() {
        if (fp) std::fclose(fp);
    }

    // The C library's calls on either kind, with their results.
    int get();  // EOF past the end
    size_t read(void* buffer, size_t size, size_t count);
    size_t write(const void* buffer, size_t size, size_t count);
    int seek(long offset, int whence);  // 0, or -1
    long tell();
};
