// A host that fetches a drive's files on demand (the browser page) is told the name of
// each file the program is about to open, before DOS looks for it on the drive, so that
// it can put the file there first. One hook for the process; none by default.
#pragma once

#include <functional>

namespace platform {

void set_before_open(std::function<void(const char* name)> hook);

}  // namespace platform
