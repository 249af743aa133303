/*
 * Parses the times that bound a run (virtual seconds or scene:N, or one clip START:END), checks
 * them, and turns them into oscillator ticks. span_from_text turns the texts into a SpanRequest;
 * resolve_span then turns that into start and until ticks. When scenes are named or the start is
 * past power-on, resolve_span first runs the machine once through detect_scenes. In that run a
 * fileless contact sheet marks where each scene starts, and the run's end is recorded.
 */
#include "frontend/span.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/frontend.h"
#include "outputs/contact_sheet.h"
#include "platform/fm/fm.h"

namespace frontend {

namespace {

// Decimal seconds: digits with an optional fraction and an optional exponent ("36.5",
// ".5", "1e3"). What strtod takes besides (signs, spaces, "0x10", "inf", "nan") is refused.
bool is_decimal(const std::string& t) {
    // `digits` counts digits on both sides of the point, so ".5" and "5." pass but "." alone does
    // not.
    size_t i = 0, digits = 0;
    while (i < t.size() && std::isdigit(uint8_t(t[i]))) i++, digits++;
    if (i < t.size() && t[i] == '.')
        for (i++; i < t.size() && std::isdigit(uint8_t(t[i])); i++) digits++;
    // An exponent with no mantissa, such as "e3", also ends here.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
        const size_t exp_start = i;
        while (i < t.size() && std::isdigit(uint8_t(t[i]))) i++;
        // "1e" and "1e+" have no exponent digits and are refused.
        if (i == exp_start) return false;
    }
    // Any leftover character, such as the "s" of "36s", refuses the whole text.
    return i == t.size();
}

// Seconds as parse_when takes them; false with a message.
bool parse_seconds(const std::string& text, double& out, std::string& error) {
    if (!is_decimal(text)) {
        error = "expected virtual seconds (36.5) or scene:N, got \"" + text + "\"";
        return false;
    }
    const double s = std::strtod(text.c_str(), nullptr);
    // A value too large for a double, such as "1e400", becomes infinity in strtod and fails this
    // test as out of range.
    if (!(s <= kLatestSeconds)) {
        error = "\"" + text + "\" is out of range (at most " +
                std::to_string(int64_t(kLatestSeconds)) + " s)";
        return false;
    }
    out = s;
    return true;
}

}  // namespace

bool parse_when(const std::string& text, When& out, std::string& error) {
    if (text.rfind("scene:", 0) == 0) {
        const std::string n = text.substr(6);
        // At most six digits keeps the value well inside int; "scene:+3" fails the digit test, and
        // "scene:0" fails the check below.
        const bool digits =
            !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
        const long v = digits ? std::strtol(n.c_str(), nullptr, 10) : 0;
        if (v < 1) {
            error = "expected scene:N with N = 1, 2, ..., got \"" + text + "\"";
            return false;
        }
        out = When{true, 0, int(v)};
        return true;
    }
    double s = 0;
    if (!parse_seconds(text, s, error)) return false;
    out = When{false, s, 0};
    return true;
}

bool parse_clip(const std::string& text, std::string& start, std::string& until,
                std::string& error) {
    const size_t colon = text.find(':');
    // With no colon, part[1] is empty and the loop below reports the form error on its first pass.
    const std::string part[2] = {text.substr(0, colon),
                                 colon == std::string::npos ? "" : text.substr(colon + 1)};
    double t[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        std::string why;
        // An empty side is allowed and keeps its t at 0, so "20:" gives start "20" and no end.
        if (colon == std::string::npos ||
            (!part[i].empty() && !parse_seconds(part[i], t[i], why))) {
            error =
                "expected START:END in virtual seconds (20:25, 20: or :25), got \"" + text + "\"";
            // An out-of-range message from parse_seconds is more exact than the form message, so
            // it replaces it.
            if (why.find("out of range") != std::string::npos) error = why;
            return false;
        }
    }
    // Checked only when an end is given; ":25" compares 25 with 0, and "25:20" fails.
    if (!part[1].empty() && t[1] <= t[0]) {
        error = "the end must come after the start, got \"" + text + "\"";
        return false;
    }
    // The texts, not the numbers, are passed on; span_from_text parses them again with parse_when.
    start = part[0];
    until = part[1];
    return true;
}

std::string when_text(const When& w) {
    if (w.is_scene) return "scene:" + std::to_string(w.scene);
    char buf[32];
    // %g gives the short form: 36.5 prints as "36.5" and 20.0 as "20".
    std::snprintf(buf, sizeof buf, "%g", w.seconds);
    return buf;
}

SceneList detect_scenes(const platform::MachineConfig& config, const run::Entry& entry,
                        platform::OscTicks until, const std::vector<platform::FrameSink*>& also,
                        platform::PacingClock* pacing) {
    run::RunOptions o;
    o.until = until;
    o.machine = config;
    // The detection run uses the given machine with console echo off and its keys cleared.
    o.machine.echo_console = false;
    o.machine.keys.clear();
    platform::ContactSheet sheet("");  // no file: only the scene detection
    // The sheet comes first, so the sinks in `also` see each frame after it.
    o.frame_sinks.push_back(&sheet);
    o.frame_sinks.insert(o.frame_sinks.end(), also.begin(), also.end());
    o.pacing = pacing;
    run::Runner runner;
    const run::RunResult r = runner.run(o, entry);
    SceneList list;
    list.fm_writes = runner.machine()->fm().silent_writes();
    list.fm_samples = runner.machine()->fm().samples_rendered();
    list.status = r.status;
    // An `until` of 0 sets no limit; otherwise the end is clamped, so a run stopped at `until`
    // reports `until`.
    list.end = until > 0 ? std::min(r.end_time, until) : r.end_time;
    const auto& thumbs = sheet.thumbnails();
    for (size_t i = 0; i < thumbs.size(); i++) {
        // Each scene lasts until the next one starts, and the last one until the run's end: starts
        // 0 and 100 with end 250 give lengths 100 and 150.
        const platform::OscTicks next = i + 1 < thumbs.size() ? thumbs[i + 1].start : list.end;
        list.scenes.push_back(
            {int(i + 1), thumbs[i].start, next - thumbs[i].start, thumbs[i].time});
    }
    return list;
}

bool resolve_when(const When& w, const SceneList* scenes, platform::OscTicks& out,
                  std::string& error) {
    if (!w.is_scene) {
        out = platform::osc_from_seconds(w.seconds);
        return true;
    }
    // Scene numbers count from 1; with no list the message says the run has 0 scenes.
    if (!scenes || w.scene < 1 || size_t(w.scene) > scenes->scenes.size()) {
        const size_t n = scenes ? scenes->scenes.size() : 0;
        error = "scene:" + std::to_string(w.scene) + ": the run has " + std::to_string(n) +
                (n == 1 ? " scene" : " scenes");
        return false;
    }
    out = scenes->scenes[size_t(w.scene) - 1].start;
    return true;
}

bool span_from_text(const SpanText& given, SpanRequest& span, std::string& error) {
    span = {};
    span.start_name = given.start_name;
    span.until_name = given.until_name;
    std::string start = given.start, until = given.until;
    if (!given.clip.empty()) {
        // One span for every output: a clip is a start and an end in virtual seconds.
        if (!start.empty() || !until.empty()) {
            error = given.clip_name + " and " +
                    (start.empty() ? given.until_name : given.start_name) +
                    " both set the span: give one of them";
            return false;
        }
        if (!parse_clip(given.clip, start, until, error)) {
            error = given.clip_name + ": " + error;
            return false;
        }
        span.start_name = span.until_name = given.clip_name;
    }
    if (!start.empty()) {
        if (!parse_when(start, span.start, error)) {
            error = span.start_name + ": " + error;
            return false;
        }
        span.has_start = true;
    }
    if (!until.empty()) {
        if (!parse_when(until, span.until, error)) {
            error = span.until_name + ": " + error;
            return false;
        }
        span.has_until = true;
    }
    if (span.has_start && span.has_until && !span.start.is_scene && !span.until.is_scene &&
        span.until.seconds <= span.start.seconds) {
        error = span.until_name + ": " + when_text(span.until) + " is not after the start (" +
                when_text(span.start) + ")";
        return false;
    }
    return true;
}

bool resolve_span(const SpanRequest& span, const platform::MachineConfig& config,
                  const run::Entry& entry, platform::OscTicks& start, platform::OscTicks& until,
                  SceneList& scenes, bool& detected, std::string& error) {
    // Zero in both outputs stands for no bound; it is also what an inactive span returns.
    start = until = 0;
    detected = false;
    if (!span.active()) return true;
    // Scenes named by number need the whole run (or the run up to an end in seconds); a
    // start in seconds only the run up to just past it, to know the run gets there.
    platform::OscTicks bound = 0;
    // An end in seconds caps the detection run; seconds always resolve, so the result is not
    // checked.
    if (span.has_until && !span.until.is_scene) resolve_when(span.until, nullptr, bound, error);
    const bool from_power_on = span.has_start && !span.start.is_scene && span.start.seconds == 0;
    if (!span.needs_scenes() && span.has_start) {
        platform::OscTicks at = 0;
        resolve_when(span.start, nullptr, at, error);
        // A start in seconds needs the run only one tick past it; the smaller bound wins. A start
        // at tick 1000 with an end bound of 5000 gives a bound of 1001.
        if (bound == 0 || at + 1 < bound) bound = at + 1;
    }
    // A start at 0 is always reached, so it needs no detection run.
    if (span.needs_scenes() || (span.has_start && !from_power_on)) {
        scenes = detect_scenes(config, entry, bound);
        detected = span.needs_scenes();
    }
    if (span.has_start) {
        if (!resolve_when(span.start, &scenes, start, error)) {
            error = span.start_name + ": " + error;
            return false;
        }
        // (A run cut at the bound did not end there: an end in seconds is checked below.)
        if (!from_power_on && start >= scenes.end && (bound == 0 || scenes.end < bound)) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "%s: %s is at or past the end: the run lasts %.1f s of virtual time",
                          span.start_name.c_str(), when_text(span.start).c_str(),
                          platform::seconds_from_osc(scenes.end));
            error = buf;
            return false;
        }
    }
    if (span.has_until && !resolve_when(span.until, &scenes, until, error)) {
        error = span.until_name + ": " + error;
        return false;
    }
    // With no start given, `start` is 0, so an end that resolves to tick 0 (such as scene:1
    // starting at 0) is refused here.
    if (span.has_until && until <= start) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%s: %s (%.3f s) is not after the start (%.3f s)",
                      span.until_name.c_str(), when_text(span.until).c_str(),
                      platform::seconds_from_osc(until), platform::seconds_from_osc(start));
        error = buf;
        return false;
    }
    return true;
}

}  // namespace frontend
