/*
 * Checks how the frontend builds a session from environment variables and how a run ends when
 * interrupted or when a recording fails. EnvScope clears every variable in kVars, sets the ones a
 * test names, and restores them when it goes out of scope. count_of inspects the session's outputs
 * by dynamic type. Interruption comes from CtrlCAtHalfASecond, a capture that raises SIGINT at
 * half a virtual second while long_program sleeps. The recording tests exist only with
 * VESKA_HAVE_HOST, and one runs in a forked child so that a file size limit applies to the child
 * alone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/pc.h"
#include "outputs/contact_sheet.h"
#include "frontend/frontend.h"
#ifdef VESKA_HAVE_HOST
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/record/readback.h"
#include "host/record/recorder.h"
#endif

namespace {

// Clearing DISPLAY and WAYLAND_DISPLAY as well lets the row with no variables run as if without a
// display, whatever session the test runs in.
const char* const kVars[] = {"VESKA_VIDEO",      "VESKA_AUDIO",         "VESKA_WINDOW",
                             "VESKA_FULLSCREEN", "VESKA_CONTACT_SHEET", "VESKA_EXPECTED_SECONDS",
                             "DISPLAY",          "WAYLAND_DISPLAY",     "VESKA_START_TIME",
                             "VESKA_WATCHDOG",   "VESKA_FM_CAPTURE",    "VESKA_CLIP"};

// Sets the variables a test names and clears the other ones; puts everything back after.
class EnvScope {
  public:
    explicit EnvScope(const std::map<std::string, std::string>& vars) {
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            // nullopt records "was unset", so the destructor unsets the variable instead of
            // setting it to an empty string.
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(name);
        }
        // Only names in kVars were saved, so only those are put back.
        for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
    }
    ~EnvScope() {
        for (const auto& [k, v] : saved_) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

template <class T>
int count_of(const frontend::Session& s) {
    int n = 0;
    // Counts each output whose dynamic type is T or derived from it.
    for (const auto& p : s.outputs) n += dynamic_cast<T*>(p.get()) != nullptr;
    return n;
}

class OutputsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time out of each
        // other's directories.
        dir_ =
            std::filesystem::temp_directory_path() / ("veska-outputs-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(OutputsTest, EnvironmentChoosesTheOutputs) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> vars;
        const char* error;  // part of the message, or nullptr when it should work
        // total is one more than the outputs the session holds. For example, "headless default"
        // expects 1, meaning no outputs. For error rows, the counts are not checked.
        int sheets, recorders, total;
    };
    const Row rows[] = {
        {"headless default", {}, nullptr, 0, 0, 1},
        {"none", {{"VESKA_VIDEO", "none"}, {"VESKA_AUDIO", "none"}}, nullptr, 0, 0, 1},
        {"contact sheet", {{"VESKA_CONTACT_SHEET", path("sheet.png")}}, nullptr, 1, 0, 2},
#ifdef VESKA_HAVE_HOST
        {"record", {{"VESKA_VIDEO", "record:" + path("a.mkv")}}, nullptr, 0, 1, 2},
        {"record with a sheet",
         {{"VESKA_VIDEO", "record:" + path("a.mp4")}, {"VESKA_CONTACT_SHEET", path("s.png")}},
         nullptr,
         1,
         1,
         3},
        {"record to an unknown kind",
         {{"VESKA_VIDEO", "record:" + path("a.avi")}},
         ".mkv",
         0,
         0,
         0},
#endif
        {"record without a file", {{"VESKA_VIDEO", "record:"}}, "VESKA_VIDEO", 0, 0, 0},
        {"unknown video", {{"VESKA_VIDEO", "tv"}}, "VESKA_VIDEO", 0, 0, 0},
        {"unknown window shape", {{"VESKA_WINDOW", "round"}}, "VESKA_WINDOW", 0, 0, 0},
        {"bad full screen flag", {{"VESKA_FULLSCREEN", "yes"}}, "VESKA_FULLSCREEN", 0, 0, 0},
        {"unknown audio", {{"VESKA_AUDIO", "speaker"}}, "VESKA_AUDIO", 0, 0, 0},
        {"wav file",
         {{"VESKA_VIDEO", "none"}, {"VESKA_AUDIO", "wav:" + path("a.wav")}},
         nullptr,
         0,
         0,
         2},
        {"bad expected length", {{"VESKA_EXPECTED_SECONDS", "soon"}}, "VESKA_EXPECTED", 0, 0, 0},
    };
    for (const Row& r : rows) {
        EnvScope env(r.vars);
        frontend::Session s;
        std::string error;
        // A row works only if both steps succeed. prepare_session is given a program that just
        // returns 0.
        const bool ok = frontend::make_session(s, error) &&
                        frontend::prepare_session(s, [] { return 0; }, error) == 0;
        if (r.error) {
            EXPECT_FALSE(ok) << r.what;
            EXPECT_NE(error.find(r.error), std::string::npos) << r.what << ": " << error;
            // A failing row has no session to count, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(ok) << r.what << ": " << error;
        EXPECT_EQ(count_of<platform::ContactSheet>(s), r.sheets) << r.what;
#ifdef VESKA_HAVE_HOST
        EXPECT_EQ(count_of<platform::host::Recorder>(s), r.recorders) << r.what;
#endif
        EXPECT_EQ(int(s.outputs.size()) + 1, r.total) << r.what << " (and the Ctrl+C watch)";
        // Every working row must have a pacing object set, whichever outputs were chosen.
        EXPECT_NE(s.options.pacing, nullptr) << r.what;
    }
}

// Ctrl+C half a virtual second into the run.
struct CtrlCAtHalfASecond : platform::Capture {
    void on_start(platform::Machine& m) override {
        m.schedule(platform::osc_from_seconds(0.5), [] { std::raise(SIGINT); });
    }
};

// Reset before each run, so a true value proves the hook ran in that run.
bool g_hook_ran = false;
void hook() {
    g_hook_ran = true;
}
int long_program() {
    // The hook is registered through dos_atexit, so it runs only if the program leaves by its exit
    // path. The return value 7 must never be seen.
    dos_atexit(&hook);
    sleep_s(30);
    return 7;
}

TEST_F(OutputsTest, CtrlCEndsTheProgramThroughItsExitPath) {
    EnvScope env({{"VESKA_VIDEO", "none"},
                  {"VESKA_CONTACT_SHEET", path("sheet.png")},
                  {"VESKA_START_TIME", "12:00:00"}});
    frontend::Session s;
    std::string error;
    ASSERT_TRUE(frontend::make_session(s, error)) << error;
    CtrlCAtHalfASecond interrupt;
    s.options.captures.push_back(&interrupt);
    g_hook_ran = false;
    // The interrupted run reports 128 + SIGINT, which is 130 where SIGINT is 2, not the program's
    // 7.
    EXPECT_EQ(frontend::run_session(s, &long_program), 128 + SIGINT);  // as a shell reports it
    EXPECT_TRUE(g_hook_ran);
    // The virtual clock stops just after the signal, far short of the 30-second sleep.
    EXPECT_LT(platform::seconds_from_osc(s.runner.machine()->now()), 0.6);
    // The contact sheet is still written after the interruption.
    EXPECT_TRUE(std::filesystem::exists(path("sheet.png")));
}

#ifdef VESKA_HAVE_HOST
// Ctrl+C during a recording leaves a complete file that plays up to that moment.
TEST_F(OutputsTest, CtrlCLeavesAPlayableRecording) {
    EnvScope env({{"VESKA_VIDEO", "record:" + path("cut.mkv")}, {"VESKA_START_TIME", "12:00:00"}});
    frontend::Session s;
    std::string error;
    ASSERT_TRUE(frontend::make_session(s, error)) << error;
    CtrlCAtHalfASecond interrupt;
    s.options.captures.push_back(&interrupt);
    EXPECT_EQ(frontend::run_session(s, &long_program), 128 + SIGINT);
    platform::host::Readback r;
    ASSERT_TRUE(platform::host::read_recording(path("cut.mkv"), r, error)) << error;
    // Both streams must end within 0.03 s of the moment of the interrupt.
    EXPECT_NEAR(r.video_end_s, 0.5, 0.03);
    EXPECT_NEAR(r.audio_end_s, 0.5, 0.03);
    EXPECT_GE(r.pictures.size(), 1u);
}

// A recording that fails on the way (here: a file size limit, as a full disk) ends the run
// with status 1 and a message naming the file; a clip ends the run at its end.
TEST_F(OutputsTest, FailedRecordingEndsWithStatusOne) {
    const std::string file = path("full.mp4");
    // Forking confines the file size limit and the ignored signal to the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process, so the recorder sees the failure.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        // 1000 bytes is far too little for the recording, so it fails soon after it starts.
        setrlimit(RLIMIT_FSIZE, &limit);
        EnvScope env({{"VESKA_VIDEO", "record:" + file},
                      {"VESKA_START_TIME", "12:00:00"},
                      {"VESKA_CLIP", "0:2"}});
        frontend::Session s;
        std::string error;
        // Each distinct exit code tells the parent which step went wrong: 20 for the session, 22
        // for the redirect, 21 for a wrong result.
        if (!frontend::make_session(s, error)) _exit(20);
        // Standard error goes to a file so the parent can read the message after the child exits.
        if (!std::freopen(path("err.txt").c_str(), "w", stderr)) _exit(22);
        const int status = frontend::run_session(s, &long_program);
        const bool early = platform::seconds_from_osc(s.runner.machine()->now()) < 2.1;
        // _exit does not flush stdio buffers, so the message is flushed first.
        std::fflush(stderr);
        // Success needs both status 1 and an end before 2.1 virtual seconds, just past the 0:2
        // clip.
        _exit(status == 1 && early ? 0 : 21);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A recording that failed leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    std::ifstream in(path("err.txt"));
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(message.find(file), std::string::npos) << message;
}
#endif

}  // namespace
