/*
 * Turns the VESKA_* environment variables into a machine configuration, builds a Session around it
 * and runs a program entry on that session. make_session reads the configuration, lets the
 * caller's adjust override it, builds the machine and span gate, then hands on to add_outputs for
 * the presenters. run_session must follow it: it resolves the requested span against detected
 * scenes, arms the gate, FM capture and snapshots with the result, runs the entry, and runs it
 * again from power-on for each seek the live window asks for.
 */
#include "tools/frontend/frontend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/keys.h"
#include "platform/snapshot.h"
#include "platform/vgm_capture.h"
#include "tools/frontend/outputs.h"

namespace frontend {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Starts from `out`, so a bare HH:MM:SS keeps out's date and the date checks below apply to that
// kept date too; out changes only when every check passes.
bool parse_start_time(const std::string& text, platform::StartTime& out) {
    platform::StartTime t = out;
    int y, mo, d, h, mi, s;
    char sep;
    // Seven fields with a space or 'T' separator mean a full date and time; otherwise exactly
    // three colon-separated numbers are required.
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &s) == 7 &&
        (sep == ' ' || sep == 'T')) {
        t.year = y, t.month = mo, t.day = d;
    } else if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) {
        return false;
    }
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.year < 1980 || t.year > 2099)
        return false;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
    t.hour = h, t.minute = mi, t.second = s, t.hundredth = 0;
    out = t;
    return true;
}

bool parse_keys(const std::string& text, std::vector<platform::KeyEvent>& out, std::string& error) {
    std::stringstream ss(text);
    std::string item;
    // Items are comma-separated; empty items, such as one after a trailing comma, are skipped.
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        const auto c1 = item.find(':');
        // c2 is searched only after c1, so two colons are needed and the name keeps any further
        // ones; "1.5:down:NAME" gives c1 3 and c2 8, time "1.5", direction "down" and the name
        // from index 9.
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
        // The whole time text must be a number; an empty one reads as 0, since strtod stops at
        // once on the terminator.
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
        // Events are appended in the order written, so entries already in out stay.
        out.push_back({platform::osc_from_seconds(t), platform::key_bytes(key, dir == "down")});
    }
    return true;
}

bool config_from_env(platform::MachineConfig& cfg, std::string& error) {
    // Drives: C: is the working directory unless mapped otherwise.
    char cwd[4096];
    // If getcwd fails, C: keeps whatever the configuration already held.
    if (getcwd(cwd, sizeof cwd)) cfg.drives['C'] = cwd;
    const std::string drives = env_value("VESKA_DRIVES");
    if (!drives.empty()) {
        // Setting VESKA_DRIVES replaces every mapping, the working-directory C: included.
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
            // The letter is stored upper-case, so "d=" and "D=" name the same drive; a repeated
            // letter keeps its last folder.
            cfg.drives[char(std::toupper(uint8_t(item[0])))] = folder;
        }
        // Without a C: mapping the current drive becomes the first mapped letter in the
        // container's order.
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
        cfg.start = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     0};
        // Clamped to match the highest year parse_start_time accepts.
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
        if (cfg.game_memory.size() > 0x110000) cfg.game_memory.resize(0x110000);  // 1 MiB + HMA
    }

    const std::string profile = env_value("VESKA_PROFILE");
    // Checked even when unset: the empty name goes to profile_by_name like any other.
    if (!platform::profile_by_name(profile, cfg.profile)) {
        error = "VESKA_PROFILE: unknown profile \"" + profile + "\" (486-isa, fast)";
        return false;
    }

    const std::string fm = env_value("VESKA_FM");
    // Only "none" changes the configuration; "opl2", "card" or unset leave fm_card as it was.
    if (fm == "none")
        cfg.fm_card = false;
    else if (!fm.empty() && fm != "opl2" && fm != "card") {
        error = "VESKA_FM: expected none or card, got \"" + fm + "\"";
        return false;
    }

    const std::string keys = env_value("VESKA_KEYS");
    if (!keys.empty() && !parse_keys(keys, cfg.keys, error)) return false;

    const std::string watchdog = env_value("VESKA_WATCHDOG");
    // 3600 s applies when VESKA_WATCHDOG is unset; 0 passes the check, trailing text does not.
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
                  const std::function<void(platform::MachineConfig&)>& adjust) {
    platform::MachineConfig cfg;
    if (!config_from_env(cfg, error)) return false;
    // adjust runs after the environment is read, so its settings win over the VESKA_* ones; the
    // text command uses it to map C: to its temporary folder.
    if (adjust) adjust(cfg);
    if (!span_from_env(session.span, error)) return false;
    // cfg is moved here and must not be used after this line.
    session.machine = std::make_unique<platform::Machine>(std::move(cfg));
    platform::Machine& m = *session.machine;
    // The gate exists only when a span was asked for; run_session dereferences it only in that
    // case.
    if (session.span.active()) session.gate = std::make_unique<platform::SpanGate>(m);

    const std::string snaps = env_value("VESKA_SNAPSHOTS");
    if (!snaps.empty()) {
        platform::SnapshotPlan plan;
        if (!platform::parse_snapshot_plan(snaps, plan, error)) return false;
        // With a span, the plan waits for run_session, which knows the resolved start and end;
        // without one the writer is made now and held in keep.
        if (session.span.active()) {
            session.has_snapshots = true;
            session.snapshots = plan;
        } else {
            session.keep.push_back(std::make_shared<platform::SnapshotWriter>(m, plan));
        }
    }
    // The outputs come last, onto the finished machine.
    return add_outputs(session, error);
}

namespace {
bool resolve_span(Session& session, const SceneList& scenes, std::string& error) {
    const SpanRequest& span = session.span;
    // Both bounds are reset first, so an absent bound reads as 0.
    session.start = session.until = 0;
    if (span.has_start && !resolve_when(span.start, &scenes, session.start, error)) {
        error = "VESKA_START_AT: " + error;
        return false;
    }
    if (span.has_until && !resolve_when(span.until, &scenes, session.until, error)) {
        error = "VESKA_UNTIL: " + error;
        return false;
    }
    // The end must be strictly after the start: start 10 s and until 10 s is rejected.
    if (span.has_until && session.until <= session.start) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "VESKA_UNTIL: %s (%.3f s) is not after the start (%.3f s)",
                      when_text(span.until).c_str(), platform::seconds_from_osc(session.until),
                      platform::seconds_from_osc(session.start));
        error = buf;
        return false;
    }
    return true;
}
}  // namespace

int run_session(Session& session, int (*entry)()) {
    platform::Machine& m = *session.machine;
    SceneList scenes;
    // Scenes are detected only when the span names them or a live window shows a timeline;
    // otherwise the list stays empty.
    if (session.span.needs_scenes() || session.has_live) scenes = detect_scenes(m.config(), entry);
    if (session.span.active()) {
        std::string error;
        if (!resolve_span(session, scenes, error)) {
            std::fprintf(stderr, "veska: %s\n", error.c_str());
            // A span error ends here with status 2, before the entry runs.
            return 2;
        }
        session.gate->set_span(session.start, session.until);
        if (session.fm_capture) session.fm_capture->set_span(session.start, session.until);
        if (session.has_snapshots) {
            platform::SnapshotPlan plan = session.snapshots;
            plan.from = session.start;
            plan.until = session.until;
            session.keep.push_back(std::make_shared<platform::SnapshotWriter>(m, plan));
        }
    }
    if (session.has_live) {
        session.live->set_span(session.start, session.until);
        for (platform::Presenter* p : session.live_extra) session.live->add(p);
        std::vector<platform::OscTicks> starts;
        for (const Scene& s : scenes.scenes) starts.push_back(s.start);
        // The timeline ends at the requested until, or at the end of the detected scenes when
        // until is 0.
        const platform::OscTicks end = session.until ? session.until : scenes.end;
        session.live_controls.set_timeline(end, std::move(starts));
    }
    int status = platform::run_program(m, entry);
    // A start later than the whole run lets no frame through the gate, so the message reports both
    // times.
    if (session.span.has_start && session.gate->frames_passed() == 0)
        std::fprintf(stderr, "veska: the run ended at %.3f s, before VESKA_START_AT (%.3f s)\n",
                     platform::seconds_from_osc(m.now()),
                     platform::seconds_from_osc(session.start));

    // Seeks in the window: each is a new run from power-on, seen from the moment asked for.
    platform::OscTicks at = 0;
    while (session.has_live && session.live_controls.take_seek(at)) {
        // The new machine copies the current machine's configuration, adjust's changes included.
        auto next = std::make_unique<platform::Machine>(session.machine->config());
        auto gate = std::make_unique<platform::SpanGate>(*next);
        gate->set_span(at, session.until);
        session.live_controls.attach(*next, *gate);
        // The previous gate and machine move to past_gates and past_machines instead of being
        // destroyed.
        session.past_gates.push_back(std::move(session.live));
        session.live = std::move(gate);
        session.past_machines.push_back(std::move(session.machine));
        session.machine = std::move(next);
        status = platform::run_program(*session.machine, entry);
    }
    // The status is that of the last run, whether or not it followed a seek.
    return status;
}

}  // namespace frontend
