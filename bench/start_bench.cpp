// What a command costs before its work: the process CPU time (user + system) of
// `veskakit --version`, and of `veskakit scenes` given a game folder that does not
// exist (the program loads, starts, reads its command line and stops at the first file
// it would read). Both start without the window, sound, video and font libraries, which
// are opened only by the commands that use them (lazy/lazy_lib.h). For scale, the whole
// `veskakit scenes` of the demo game, and the loader alone (a program that does nothing).
//
//   ./build/release/bench/start_bench
//
// The time column is the child's CPU time (median of the repetitions shown as "median").
// Target: at most 10 ms for --version and for scenes up to its work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/complete_demo.h"
#include "formats/temp_folder.h"

extern char** environ;

namespace {

// CPU seconds (user + system) of one run of the command; -1 when it could not start.
double child_cpu_s(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

void measure(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        const double cpu = child_cpu_s(args);
        if (cpu < 0) {
            state.SkipWithError(("cannot run " + args[0]).c_str());
            return;
        }
        state.SetIterationTime(cpu);
    }
}

const std::string kKit = std::string(VESKA_BIN_DIR) + "/veskakit";

void BM_Version(benchmark::State& state) {
    measure(state, {kKit, "--version"});
}
BENCHMARK(BM_Version)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(20)->ReportAggregatesOnly();

void BM_ScenesStart(benchmark::State& state) {
    measure(state, {kKit, "scenes", "--game", "/nonexistent/veska-start-bench"});
}
BENCHMARK(BM_ScenesStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(20)->ReportAggregatesOnly();

void BM_ScenesOfTheDemo(benchmark::State& state) {
    const formats::TempFolder game("veska-start-bench");
    demo::write_complete_demo(game.path().string());
    measure(state, {kKit, "scenes", "--game", game.path().string()});
}
BENCHMARK(BM_ScenesOfTheDemo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the system's own start of a process that does nothing.
void BM_TrueProcess(benchmark::State& state) {
    measure(state, {"/bin/true"});
}
BENCHMARK(BM_TrueProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
