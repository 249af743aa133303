// Reloading on change in one window session, on a real X display (Xvfb in CI; skipped
// without one): a palette changed on disk is shown from the moment on screen exactly as
// a run of the changed folder shows it; a file the program refuses leaves the picture
// with the program's message over it until the next change, which runs the ending again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "frontend/frontend.h"
#include "frontend/watch.h"
#include "host/sdl/window.h"
#include "outputs/replay_digest.h"
#include "run/runner.h"
#include "tests/support/frame_hash.h"
#include "tests/support/window_session.h"

namespace {

using platform::OscTicks;
namespace fs = std::filesystem;

using testsupport::frame_hash;

struct Segment {
    OscTicks start = 0;
    std::vector<std::pair<OscTicks, uint64_t>> frames;
};

// The frames of each run, and a script keyed to the run and its frames.
struct Script : platform::FrameSink {
    std::vector<Segment> segments;
    std::function<void(size_t segment, size_t frame)> act;
    void on_start(platform::Machine& m) override {
        segments.emplace_back();
        segments.back().start = m.outputs().start();
    }
    void on_frame(const platform::Frame& f) override {
        segments.back().frames.emplace_back(f.time, frame_hash(f));
        if (act) act(segments.size() - 1, segments.back().frames.size() - 1);
    }
};

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(WindowWatch, ReloadsChangedPicturesAndWaitsOutARefusedFile) {
    if (!platform::host::display_available()) GTEST_SKIP() << "no display";
    const benchsupport::DemoDrive watched, changed;
    // The changed folder: the palette shown from 1.7 s on, its colours inverted.
    std::vector<uint8_t> palette = read_file(changed.dir / "END3.PAL");
    ASSERT_EQ(palette.size(), 768u);
    for (uint8_t& c : palette) c = uint8_t(63 - (c & 63));
    write_file(changed.dir / "END3.PAL", palette);
    const std::vector<uint8_t> staff = read_file(watched.dir / "STAFF.FX4");

    // The changed folder's whole run, headless.
    Script whole;
    {
        run::RunOptions o;
        o.machine = changed.config();
        o.until = platform::osc_from_seconds(6);
        o.frame_sinks = {&whole};
        ASSERT_EQ(run::run_once(o, &veskaend_main).status, 0);
    }
    auto from = [&](OscTicks t) {
        return std::find_if(whole.segments[0].frames.begin(), whole.segments[0].frames.end(),
                            [&](const auto& f) { return f.first >= t; });
    };

    frontend::Session session;
    // Until 6 s: all happens before, and the scene searches stop there.
    ASSERT_NO_FATAL_FAILURE(testsupport::open_window_session(session, watched.config(), "2", "6"));
    platform::host::Window* window = nullptr;
    for (const auto& o : session.outputs)
        if (auto* w = dynamic_cast<platform::host::Window*>(o.get())) window = w;
    ASSERT_NE(window, nullptr);
    session.watch_dir = watched.dir.string();

    Script script;
    script.act = [&](size_t segment, size_t frame) {
        if (segment == 0 && frame == 30) write_file(watched.dir / "END3.PAL", palette);
        if (segment == 1 && frame == 30)
            write_file(watched.dir / "STAFF.FX4", {staff.begin(), staff.begin() + 300});
        if (segment == 3 && frame == 10) platform::host::push_quit_event();
    };
    session.live->add(&script);
    // The folder's watch, and while the window waits with the program's message, the file
    // is mended.
    frontend::FolderWatch folder(watched.dir.string());
    std::string message;
    session.watch_changed = [&] {
        if (message.empty() && !window->message().empty()) {
            message = window->message();
            write_file(watched.dir / "STAFF.FX4", staff);
        }
        return folder.changed();
    };
    EXPECT_EQ(frontend::run_session(session, &veskaend_main), 0);

    ASSERT_EQ(script.segments.size(), 4u);
    const Segment &before = script.segments[0], &reloaded = script.segments[1],
                  &refused = script.segments[2], &mended = script.segments[3];
    EXPECT_EQ(before.start, platform::osc_from_seconds(2));
    // The change is shown from the moment on screen, exactly as a run of the changed
    // folder shows it.
    ASSERT_FALSE(reloaded.frames.empty());
    EXPECT_EQ(reloaded.start, before.frames.back().first);
    EXPECT_NE(reloaded.frames.front().second, before.frames.back().second);
    ASSERT_LE(reloaded.frames.size(),
              size_t(whole.segments[0].frames.end() - from(reloaded.start)));
    EXPECT_TRUE(std::equal(reloaded.frames.begin(), reloaded.frames.end(), from(reloaded.start)));
    // The refused file: nothing more shown, the program's message over the picture.
    EXPECT_TRUE(refused.frames.empty());
    EXPECT_EQ(refused.start, reloaded.frames.back().first);
    EXPECT_NE(message.find("STAFF.FX4: file ends early"), std::string::npos) << message;
    // Mended: on from the same moment.
    ASSERT_FALSE(mended.frames.empty());
    EXPECT_EQ(mended.start, refused.start);
    EXPECT_TRUE(std::equal(mended.frames.begin(), mended.frames.end(), from(mended.start)));
}

}  // namespace
