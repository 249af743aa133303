/*
 * Turns the VESKA_* variables into a machine configuration and an output choice, then prepares and
 * runs a Session built from them. make_session only reads and checks. prepare_session resolves the
 * span, checks the outputs and makes them, once per session. run_session prepares the session if
 * needed, finds scenes for a window's timeline and starts building FM checkpoints on a thread. It
 * then does the first run and, with a window, loops on seeks and folder changes. Each later run
 * starts from power-on and shows only to the live relay; tidy-ups, failures and an interrupting
 * signal decide the final status.
 */
#include "frontend/frontend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/keys.h"
#include "app/veskaend.h"
#include "frontend/span.h"
#include "frontend/watch.h"

namespace frontend {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Works on a copy of `out` and writes it back only when every check passes, so a time-only text
// keeps the date already in `out`. Even then that date must lie in 1980..2099 or the call fails.
// The day is checked only against 1..31.
bool parse_start_time(const std::string& text, platform::StartTime& out) {
    platform::StartTime t = out;
    int y, mo, d, h, mi, s;
    char sep;
    // Seven fields with a space or 'T' between date and time make a full date. Otherwise the text
    // must read as three colon-separated numbers from its start.
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &s) == 7 &&
        (sep == ' ' || sep == 'T')) {
        t.year = y, t.month = mo, t.day = d;
    } else if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) {
        return false;
    }
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.year < 1980 || t.year > 2099)
        return false;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
    // The hundredths always start at zero; neither form can give them.
    t.hour = h, t.minute = mi, t.second = s, t.hundredth = 0;
    out = t;
    return true;
}

// Splits on commas and skips empty items, so a trailing comma is harmless. Events are appended in
// text order to whatever `out` already holds, and events parsed before a bad item stay in it.
// Example: "1.5:down:ESC" gives time text "1.5", direction "down" and name "ESC"; everything after
// the second colon is the name.
bool parse_keys(const std::string& text, std::vector<platform::KeyEvent>& out, std::string& error) {
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        const auto c1 = item.find(':');
        const auto c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
        if (c2 == std::string::npos) {
            error = "keys: expected T:down:NAME or T:up:NAME, got \"" + item + "\"";
            return false;
        }
        // The time's text outlives the parse: strtod leaves `end` pointing into it.
        const std::string time_text = item.substr(0, c1);
        char* end = nullptr;
        const double t = std::strtod(time_text.c_str(), &end);
        const std::string dir = item.substr(c1 + 1, c2 - c1 - 1);
        const std::string name = item.substr(c2 + 1);
        platform::KeyCode key;
        // A non-null `*end` means text after the number, as in "2s".
        if (*end || t < 0) {
            error = "keys: \"" + time_text + "\" is not a time in seconds";
            return false;
        }
        if (dir != "down" && dir != "up") {
            error = "keys: \"" + dir + "\" must be down or up";
            return false;
        }
        if (!platform::key_by_name(name, key)) {
            error = "keys: unknown key name \"" + name + "\"";
            return false;
        }
        // The time in seconds becomes machine ticks through osc_from_seconds.
        out.push_back({platform::osc_from_seconds(t), platform::key_bytes(key, dir == "down")});
    }
    return true;
}

bool config_from_env(platform::MachineConfig& cfg, std::string& error) {
    // Drives: C: is the working directory unless mapped otherwise.
    char cwd[4096];
    // When getcwd fails, C: is left unmapped.
    if (getcwd(cwd, sizeof cwd)) cfg.drives['C'] = cwd;
    const std::string drives = env_value("VESKA_DRIVES");
    if (!drives.empty()) {
        // A VESKA_DRIVES value replaces the working-directory default entirely, C: included.
        cfg.drives.clear();
        std::stringstream ss(drives);
        std::string item;
        while (std::getline(ss, item, ';')) {
            if (item.empty()) continue;
            // LETTER=FOLDER, or LETTER:=FOLDER as the drive is written in DOS.
            const size_t eq = item.size() > 1 && item[1] == ':' ? 2 : 1;
            if (item.size() < eq + 2 || item[eq] != '=' || !std::isalpha(uint8_t(item[0]))) {
                error = "VESKA_DRIVES: expected LETTER=FOLDER, got \"" + item + "\"";
                return false;
            }
            const std::string folder = item.substr(eq + 1);
            struct stat st {};
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                error = "VESKA_DRIVES: \"" + folder + "\" is not a folder";
                return false;
            }
            // Letters are stored upper-case, and a letter given twice keeps its last folder.
            cfg.drives[char(std::toupper(uint8_t(item[0])))] = folder;
        }
        // Without C:, the current drive becomes the lowest mapped letter, since the map is
        // ordered. Example: "E=/b;D=/a" makes D: current.
        if (!cfg.drives.empty() && !cfg.drives.count('C'))
            cfg.current_drive = cfg.drives.begin()->first;
    }

    const std::string start = env_value("VESKA_START_TIME");
    if (!start.empty()) {
        if (!parse_start_time(start, cfg.start)) {
            error =
                "VESKA_START_TIME: expected HH:MM:SS or YYYY-MM-DD HH:MM:SS, got \"" + start + "\"";
            return false;
        }
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // With no VESKA_START_TIME, the host's local clock is used, with the year capped at 2099,
        // the highest parse_start_time accepts.
        cfg.start = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     0};
        if (cfg.start.year > 2099) cfg.start.year = 2099;
    }

    const std::string mem = env_value("VESKA_GAME_MEMORY");
    if (!mem.empty()) {
        std::ifstream in(mem, std::ios::binary);
        if (!in) {
            error = "VESKA_GAME_MEMORY: cannot read \"" + mem + "\"";
            return false;
        }
        cfg.game_memory.assign(std::istreambuf_iterator<char>(in), {});
        // Anything past 0x110000 bytes (1 MiB plus 64 KiB) is dropped.
        if (cfg.game_memory.size() > 0x110000) cfg.game_memory.resize(0x110000);  // 1 MiB + HMA
    }

    const std::string profile = env_value("VESKA_PROFILE");
    // Called even when the variable is unset, with an empty name.
    if (!platform::profile_by_name(profile, cfg.profile)) {
        error = "VESKA_PROFILE: unknown profile \"" + profile + "\" (486-isa, fast)";
        return false;
    }

    const std::string fm = env_value("VESKA_FM");
    // Only "none" changes the configuration; "opl2", "card" and an unset variable all leave
    // fm_card as it was.
    if (fm == "none")
        cfg.fm_card = false;
    else if (!fm.empty() && fm != "opl2" && fm != "card") {
        error = "VESKA_FM: expected none or card, got \"" + fm + "\"";
        return false;
    }

    const std::string keys = env_value("VESKA_KEYS");
    if (!keys.empty() && !parse_keys(keys, cfg.keys, error)) return false;

    const std::string watchdog = env_value("VESKA_WATCHDOG");
    // The watchdog is 3600 virtual seconds unless the variable gives a non-negative number with
    // nothing after it.
    double limit_s = 3600;
    if (!watchdog.empty()) {
        char* end = nullptr;
        limit_s = std::strtod(watchdog.c_str(), &end);
        if (*end || limit_s < 0) {
            error = "VESKA_WATCHDOG: expected seconds, got \"" + watchdog + "\"";
            return false;
        }
    }
    cfg.watchdog = platform::osc_from_seconds(limit_s);
    return true;
}

bool make_session(Session& session, std::string& error,
                  const std::function<void(platform::MachineConfig&)>& adjust,
                  const std::function<void(OutputChoice&)>& choose) {
    platform::MachineConfig cfg;
    if (!config_from_env(cfg, error)) return false;
    // `adjust` runs after the environment is read, so it can override any of it.
    if (adjust) adjust(cfg);
    session.options.machine = std::move(cfg);
    const std::string memory = env_value("VESKA_GAME_MEMORY");
    // The memory image counts as an input, so check_outputs refuses any output that would write
    // over it.
    if (!memory.empty()) session.inputs.push_back(memory);
    OutputChoice choice;
    if (!output_choice_from_env(choice, error)) return false;
    if (choose) choose(choice);
    session.choice = choice;
    return true;
}

namespace {

// The span as the session and the environment give it, with the names they were given by.
SpanText span_text(const Session& session) {
    // A value set on the session takes precedence over its variable. Only then is its option name
    // carried along for messages; an environment value leaves the name empty.
    SpanText t;
    if (!session.start_at.empty()) {
        t.start = session.start_at;
        t.start_name = session.start_at_name;
    } else {
        t.start = env_value("VESKA_START_AT");
    }
    if (!session.until.empty()) {
        t.until = session.until;
        t.until_name = session.until_name;
    } else {
        t.until = env_value("VESKA_UNTIL");
    }
    t.clip = session.choice.clip;
    t.clip_name = session.choice.said("VESKA_CLIP");
    return t;
}

void report(const Session& session, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", session.program.c_str(), message.c_str());
}

}  // namespace

int prepare_session(Session& session, const run::Entry& entry, std::string& error) {
    // Returns early only after a successful earlier call; a failed one leaves `prepared` false, so
    // the next call redoes everything.
    if (session.prepared) return 0;
    // Everything a person can get wrong is found before any output is made.
    SpanRequest span;
    platform::OscTicks start = 0, until = 0;
    if (!span_from_text(span_text(session), span, error) ||
        !resolve_span(span, session.options.machine, entry, start, until, session.scenes,
                      session.scenes_found, error))
        return 2;
    // Span errors return 2 before check_outputs. check_outputs returns 2 for a usage fault and 1
    // otherwise.
    bool usage = false;
    if (!check_outputs(session.choice, session.inputs, usage, error)) return usage ? 2 : 1;
    session.options.start_at = start;
    session.options.until = until;
    if (!add_outputs(session, session.choice, error)) {
        // Outputs made before the failing one may have made folders; the tidy calls remove them.
        for (const auto& tidy : session.tidy) tidy();
        return 1;
    }
    session.prepared = true;
    return 0;
}

namespace {

// The window's timeline: the run's length (up to its end moment) and its scenes.
void set_timeline(Session& session, const SceneList& scenes) {
    if (!session.controls.set_timeline) return;
    std::vector<platform::OscTicks> starts;
    for (const Scene& sc : scenes.scenes) starts.push_back(sc.start);
    const platform::OscTicks until = session.options.until;
    // An `until` of 0 means no end moment, so the timeline spans the scenes' end. Otherwise it
    // spans the earlier of the two: until 50 s with scenes ending at 40 s gives 40 s.
    session.controls.set_timeline(until > 0 ? std::min(until, scenes.end) : scenes.end,
                                  std::move(starts));
}

// Looks for a change of the watched folder at every frame shown (the watch itself checks
// only a few times a second) and, on one, asks for the moment shown, as a seek does.
class ReloadOnChange final : public platform::FrameSink {
  public:
    explicit ReloadOnChange(Session& session) : session_(session) {}
    void on_frame(const platform::Frame&) override {
        // `pending_` keeps a burst of changes within one run to a single go_to until take() clears
        // it.
        if (pending_ || !session_.watch_changed()) return;
        pending_ = true;
        session_.controls.go_to(session_.controls.shown_at());
    }
    // A change asked for the run that just ended (once).
    bool take() {
        const bool was = pending_;
        pending_ = false;
        return was;
    }

  private:
    Session& session_;
    bool pending_ = false;
};

// Makes the FM chip's checkpoints of the run the scene search went through silently, on
// a thread of its own while the window already plays, so that a seek anywhere computes
// only the sound after its checkpoint. Stops (and waits) when it goes away.
class CheckpointBuilder {
  public:
    ~CheckpointBuilder() { stop(); }
    void start(platform::FmCheckpoints& store, const SceneList& scenes) {
        // Any earlier build is cancelled and joined first, so at most one thread writes to the
        // store.
        stop();
        cancel_ = false;
        // The FM writes and the end are copied into the thread, so reassigning the scene list
        // during a reload does not disturb a running build. `store` must outlive the thread, which
        // stop() joins.
        thread_ = std::thread([this, &store, writes = scenes.fm_writes, end = scenes.fm_samples] {
            store.build(writes, end, &cancel_);
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        cancel_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace

int run_session(Session& session, const run::Entry& entry) {
    std::string error;
    if (const int status = prepare_session(session, entry, error)) {
        report(session, error);
        return status;
    }
    // Scenes are searched for only when the window has a timeline and prepare_session did not find
    // them already.
    if (session.controls.set_timeline && !session.scenes_found) {
        // The timeline's scenes: the run up to its end moment (the window says so meanwhile).
        if (session.controls.notice)
            session.controls.notice("preparing: finding the scenes for the timeline...");
        session.scenes = detect_scenes(session.options.machine, entry, session.options.until);
        session.scenes_found = true;
    }
    SceneList& scenes = session.scenes;
    set_timeline(session, scenes);
    CheckpointBuilder checkpoints;
    if (session.live && session.scenes_found)
        checkpoints.start(session.runner.checkpoints(), scenes);
    const TimeControls& controls = session.controls;
    const bool watching = session.live && controls.wait && !session.watch_dir.empty();
    std::unique_ptr<FolderWatch> watch;
    std::unique_ptr<ReloadOnChange> reload;
    if (watching) {
        watch = std::make_unique<FolderWatch>(session.watch_dir, ending_files());
        FolderWatch* w = watch.get();
        // A wrapper a test set beforehand is kept; otherwise the watch is polled directly.
        if (!session.watch_changed) session.watch_changed = [w] { return w->changed(); };
        reload = std::make_unique<ReloadOnChange>(session);
        session.live->add(reload.get());
    }
    // The first run uses the full options, so file outputs, captures and the digest cover this run
    // only.
    run::RunResult r = session.runner.run(session.options, entry);
    int status = r.status;

    // Seeks in the window (and reloads): each is a new run from power-on, seen from the
    // moment asked for, shown to the window and the sound device only.
    if (session.live && controls.take_seek) {
        run::RunOptions again = session.options;
        // Later runs show only to the relay. The rest of the options, pacing included, are kept.
        again.frame_sinks = {session.live.get()};
        again.audio_sinks = {session.live.get()};
        again.captures.clear();
        for (;;) {
            if (interrupted() || controls.closed()) break;
            platform::OscTicks at = 0;
            // Taken before take_seek, so a change noticed during the run marks the next run as a
            // reload.
            bool reloaded = reload && reload->take();
            if (!controls.take_seek(at)) {
                if (!watching) break;
                // The run ended on its own (a refused file, the end) or at its end moment:
                // the last picture stays, with what the program said, until a change.
                const std::string said = r.stopped ? "" : session.runner.machine()->dos().console();
                const TimeControls::Wake wake = controls.wait(
                    said, [&session] { return interrupted() || session.watch_changed(); });
                if (wake == TimeControls::Wake::closed || interrupted()) break;
                if (wake == TimeControls::Wake::poll) {
                    // As a seek to the moment shown (the sound device starts afresh too).
                    reloaded = true;
                    controls.go_to(controls.shown_at());
                }
                // A seek or a poll wake should leave a moment to take; without one the loop ends.
                if (!controls.take_seek(at)) break;
            }
            if (reloaded) {
                // The files changed: the length and the scenes may have too.
                scenes = detect_scenes(session.options.machine, entry, session.options.until);
                set_timeline(session, scenes);
                checkpoints.start(session.runner.checkpoints(), scenes);
            }
            again.start_at = at;
            r = session.runner.run(again, entry);
            status = r.status;
        }
        // Unregistered before `reload` is destroyed at the end of the function, since the relay
        // outlives it.
        if (reload) session.live->remove(reload.get());
    }
    for (const auto& tidy : session.tidy) tidy();
    for (const auto& failed : session.failures) {
        const std::string message = failed();
        if (message.empty()) continue;
        report(session, message);
        // A failure turns only a zero status into 1; a run's own nonzero status is kept.
        if (status == 0) status = 1;
    }
    if (const int signal = interrupting_signal()) {
        std::fprintf(stderr, "%s: interrupted (%s) at %.1f s of virtual time\n",
                     session.program.c_str(), signal == SIGINT ? "Ctrl+C" : "SIGTERM",
                     platform::seconds_from_osc(r.end_time));
        // For example, SIGINT (2) gives 130. This overrides every status above, and the reported
        // time is that of the last run.
        status = 128 + signal;
    }
    return status;
}

std::vector<std::string> ending_inputs(const platform::MachineConfig& config) {
    namespace fs = std::filesystem;
    auto upper = [](std::string t) {
        for (char& ch : t) ch = char(std::toupper(uint8_t(ch)));
        return t;
    };
    std::vector<std::string> found;
    for (const auto& [letter, folder] : config.drives) {
        std::error_code ec;
        // Lists each drive's folder without descending into subfolders. A folder that cannot be
        // read ends its listing quietly, and a name present on several drives is added once per
        // drive.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = upper(it->path().filename().string());
            for (const char* file : kEndingFiles)
                if (name == file) found.push_back(it->path().string());
        }
    }
    return found;
}

std::vector<std::string> written_files(const Session& session) {
    std::vector<std::string> lines;
    for (const auto& wrote : session.written) {
        std::string line = wrote();
        // Outputs that wrote nothing return an empty line and are left out; the rest keep the
        // order of `session.written`.
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace frontend
