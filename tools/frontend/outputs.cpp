#include "tools/frontend/outputs.h"

#include <cstdlib>

#include "platform/vgm_capture.h"
#include "platform/wav_sink.h"

namespace frontend {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

bool add_outputs(Session& session, std::string& error) {
    platform::Machine& m = *session.machine;
    const std::string video = env("VESKA_VIDEO");
    if (!video.empty() && video != "none") {
        error = "VESKA_VIDEO: \"" + video + "\" is not available in this build";
        return false;
    }

    // VESKA_AUDIO: none (default without a window), wav:FILE, device.
    const std::string audio = env("VESKA_AUDIO");
    if (audio.rfind("wav:", 0) == 0) {
        const std::string path = audio.substr(4);
        if (path.empty()) {
            error = "VESKA_AUDIO: wav: needs a file name (wav:FILE)";
            return false;
        }
        auto wav = std::make_unique<platform::WavSink>(path);
        if (!wav->ok()) {
            error = "VESKA_AUDIO: " + wav->error();
            return false;
        }
        m.add_presenter(wav.get());
        session.presenters.push_back(std::move(wav));
    } else if (audio == "device") {
        error = "VESKA_AUDIO: \"device\" is not available in this build";
        return false;
    } else if (!audio.empty() && audio != "none") {
        error = "VESKA_AUDIO: expected device, wav:FILE or none, got \"" + audio + "\"";
        return false;
    }

    // VESKA_FM_CAPTURE: every register write to a VGM file.
    const std::string capture = env("VESKA_FM_CAPTURE");
    if (!capture.empty()) {
        auto vgm = std::make_unique<platform::VgmCapture>(m, capture);
        if (!vgm->ok()) {
            error = "VESKA_FM_CAPTURE: " + vgm->error();
            return false;
        }
        session.presenters.push_back(std::move(vgm));
    }
    return true;
}

}  // namespace frontend
