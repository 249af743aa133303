// Temporary folders on the host, for the toolkit, the tests, the benchmarks and the fuzz
// targets alike: a fresh private folder under the system's temporary folder ($TMPDIR,
// else /tmp), named PREFIX-XXXXXX.
//
//     formats::TempFolder work("veskakit-render");     // removed when `work` goes
//     formats::write_file(work / "SONG.IMS", song);
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace files {
class RemoveOnSignal;
}

namespace formats {

// Makes a fresh folder; its path, or an empty string when none can be made. The caller
// removes it.
std::string make_temp_folder(const std::string& prefix);

// A fresh folder that lives as long as the object: removed with everything in it (also
// when a signal ends the process through files::end_now).
class TempFolder {
  public:
    // Throws std::runtime_error when no folder can be made.
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
    std::unique_ptr<files::RemoveOnSignal> on_signal_;
};

}  // namespace formats
