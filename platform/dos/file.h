// An open DOS file: a host file inside the mapped drive folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct DosFile {
    std::FILE* fp = nullptr;
    std::string path;
    bool writable = false;
    uint32_t bytes_since_call = 0;  // buffered bytes read since the last DOS read
    ~DosFile() {
        if (fp) std::fclose(fp);
    }
};
