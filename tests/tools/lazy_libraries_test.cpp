// A command that opens no window, plays no sound and encodes no video does not load the
// window, sound, video or font libraries: the dynamic loader's own log of the files it
// brings in (LD_DEBUG=files) shows which ones a run of the real program loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "demo/complete_demo.h"
#include "tests/tools/temp_dir.h"

namespace {

// What `veskakit ARGS` printed on standard error with the loader's log in it; its exit
// status in `status`.
std::string loader_log(const std::string& args, int& status) {
    const std::string command = "LD_DEBUG=files " + std::string(VESKA_BIN_DIR) + "/veskakit " +
                                args + " 2>&1 >/dev/null";
    std::string out;
    status = -1;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

TEST(LazyLibraries, OnlyTheCommandsThatUseThemLoadThem) {
    testsupport::TempDir root;
    const std::string game = root / "game";
    demo::write_complete_demo(game);
    const std::string out = root.path().string();
    struct Case {
        const char* what;
        std::string args;
        bool sdl, ffmpeg;
    };
    const Case cases[] = {
        {"the version", "--version", false, false},
        {"the scenes", "scenes --game " + game, false, false},
        {"a headless run to a WAV file and snapshots",
         "launch --game " + game + " --until 1 --video none --wav " + out +
             "/a.wav --snapshots 0.5:" + out + "/shots",
         false, false},
        {"a picture command", "fbk decode " + game + "/END1.FBK " + out + "/p.png", false, false},
        // Those that use them:
        {"a GIF clip", "launch --game " + game + " --until 0.2 --audio none --record " + out + "/a.gif",
         false, true},
        {"the help that lists the sound drivers", "launch --help", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        const std::string log = loader_log(c.args, status);
        EXPECT_EQ(status, 0);
        ASSERT_NE(log.find("file=libpng"), std::string::npos) << "no loader log:\n" << log;
        EXPECT_EQ(log.find("file=libSDL2") != std::string::npos, c.sdl);
        EXPECT_EQ(log.find("file=libavcodec") != std::string::npos, c.ffmpeg);
        if (!c.sdl && !c.ffmpeg) {
            for (const char* lib : {"file=libX11", "file=libfreetype", "file=libharfbuzz"})
                EXPECT_EQ(log.find(lib), std::string::npos) << lib;
        }
    }
}

}  // namespace
