#include "demo/complete_demo.h"

#include <algorithm>
#include <filesystem>

#include "demo/demo_game.h"

namespace demo {

std::vector<std::string> write_complete_demo(const std::string& dir) {
    write_demo_game(dir);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace demo
