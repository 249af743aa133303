#include "tools/frontend/outputs.h"

#include <cstdlib>

namespace frontend {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

bool add_outputs(Session& session, std::string& error) {
    const std::string video = env("VESKA_VIDEO");
    if (!video.empty() && video != "none") {
        error = "VESKA_VIDEO: \"" + video + "\" is not available in this build";
        return false;
    }
    const std::string audio = env("VESKA_AUDIO");
    if (!audio.empty() && audio != "none") {
        error = "VESKA_AUDIO: \"" + audio + "\" is not available in this build";
        return false;
    }
    return true;
}

}  // namespace frontend
