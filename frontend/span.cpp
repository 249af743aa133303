#include "frontend/span.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "outputs/contact_sheet.h"
#include "frontend/frontend.h"

namespace frontend {

bool parse_when(const std::string& text, When& out, std::string& error) {
    char* end = nullptr;
    if (text.rfind("scene:", 0) == 0) {
        const std::string n = text.substr(6);
        const long v = n.empty() ? 0 : std::strtol(n.c_str(), &end, 10);
        if (n.empty() || *end || v < 1 || v > 100000) {
            error = "expected scene:N with N = 1, 2, ..., got \"" + text + "\"";
            return false;
        }
        out = When{true, 0, int(v)};
        return true;
    }
    const double s = text.empty() ? -1 : std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(s) || s < 0 || s > 1e6) {
        error = "expected virtual seconds (36.5) or scene:N, got \"" + text + "\"";
        return false;
    }
    out = When{false, s, 0};
    return true;
}

std::string when_text(const When& w) {
    if (w.is_scene) return "scene:" + std::to_string(w.scene);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", w.seconds);
    return buf;
}

SceneList detect_scenes(const platform::MachineConfig& config, const run::Entry& entry,
                        platform::OscTicks until) {
    run::RunOptions o;
    o.until = until;
    o.machine = config;
    o.machine.echo_console = false;
    o.machine.keys.clear();
    platform::ContactSheet sheet("");  // no file: only the scene detection
    o.frame_sinks.push_back(&sheet);
    const run::RunResult r = run::run_once(o, entry);
    SceneList list;
    list.status = r.status;
    list.end = until > 0 ? std::min(r.end_time, until) : r.end_time;
    const auto& thumbs = sheet.thumbnails();
    for (size_t i = 0; i < thumbs.size(); i++) {
        const platform::OscTicks next = i + 1 < thumbs.size() ? thumbs[i + 1].start : list.end;
        list.scenes.push_back({int(i + 1), thumbs[i].start, next - thumbs[i].start});
    }
    return list;
}

bool resolve_when(const When& w, const SceneList* scenes, platform::OscTicks& out,
                  std::string& error) {
    if (!w.is_scene) {
        out = platform::osc_from_seconds(w.seconds);
        return true;
    }
    if (!scenes || w.scene < 1 || size_t(w.scene) > scenes->scenes.size()) {
        const size_t n = scenes ? scenes->scenes.size() : 0;
        error = "scene:" + std::to_string(w.scene) + ": the run has " + std::to_string(n) +
                (n == 1 ? " scene" : " scenes");
        return false;
    }
    out = scenes->scenes[size_t(w.scene) - 1].start;
    return true;
}

bool span_from_text(const std::string& start, const std::string& until, SpanRequest& span,
                    std::string& error) {
    span = {};
    if (!start.empty()) {
        if (!parse_when(start, span.start, error)) {
            error = "VESKA_START_AT: " + error;
            return false;
        }
        span.has_start = true;
    }
    if (!until.empty()) {
        if (!parse_when(until, span.until, error)) {
            error = "VESKA_UNTIL: " + error;
            return false;
        }
        span.has_until = true;
    }
    return true;
}

bool span_from_env(SpanRequest& span, std::string& error) {
    return span_from_text(env_value("VESKA_START_AT"), env_value("VESKA_UNTIL"), span, error);
}

}  // namespace frontend
