// Replays inputs through a fuzz target's entry without the fuzzing engine, so the
// ordinary builds run the findings kept under fuzz/regressions/<target>/ as tests. Each
// argument is a file or a folder of files (taken in name order). A finding shows as a
// crash, an abort or a sanitizer report; otherwise the replay prints what it ran and exits 0.
//
//     replay_fuzz_ending fuzz/regressions/fuzz_ending
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
namespace fs = std::filesystem;

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::printf("replay: %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    size_t ran = 0;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::directory_iterator(argv[i], ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(argv[i]);
        }
        for (const fs::path& f : files) {
            if (!replay(f)) {
                std::fprintf(stderr, "replay: %s cannot be read\n", f.string().c_str());
                return 1;
            }
            ran++;
        }
    }
    std::printf("replay: %zu inputs ran clean\n", ran);
    return 0;
}
