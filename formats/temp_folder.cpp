#include "formats/temp_folder.h"

#include "files/output_file.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace formats {

std::string make_temp_folder(const std::string& prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern =
        ((ec ? std::filesystem::path("/tmp") : base) / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

TempFolder::TempFolder(const std::string& prefix) : path_(make_temp_folder(prefix)) {
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    on_signal_ = std::make_unique<files::RemoveOnSignal>(path_.string());
}

TempFolder::~TempFolder() {
    // Removed while still registered: a signal that ends the process half-way through
    // the removal still finds the folder and empties it.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    on_signal_.reset();
}

}  // namespace formats
