#!/usr/bin/env python3
"""The web build in a real browser: headless chromium against the served out/web page,
driven by puppeteer-core (tests/web/drive.js, installed by scripts/web with npm ci):
real key presses, clicks and drags, files saved through the browser's downloads.

Checks, against the native build on the same inputs:
  - the frames at a table of virtual times equal the native snapshots bit for bit;
  - every sample of the ending equals the native WAV's, and the sound runs after the
    music cue (non-silent samples; Web Audio playing in a paced run after a key);
  - a game folder with one changed picture shows that picture, and its length and
    scenes are known (a silent pre-scan) by its first picture;
  - a damaged file shows the program's own message over the picture;
  - links to a moment, the address, Copy link, every key, the timeline's marks and drag,
    a paused seek's picture (against the native frame there);
  - fast forward (F): virtual time at 2x, 4x, 8x the wall clock and back at 1x, no sound
    while fast, a frame passed while fast equal to the native one; the volume keys;
  - Save picture (the native frame, 1600 x 1200) and Save clip (ffprobe: video and sound,
    as long as the span);
  - the page fetches only the demo files the program opens, nothing is missing on the
    server (no 404, no favicon request left unanswered), and out/web is readable by a web
    server (directories 0755, files 0644).

Usage: tests/web/browser_test.py [--web out/web] [--bin build/release/bin]
                                 [--chromium /usr/bin/chromium] [--json FILE]
Exit status 0 when every check holds, 1 otherwise, 2 on bad usage.
"""
import argparse
import array
import hashlib
import http.server
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import wave

START_TIME = "1996-06-01 12:00:00"  # the page's power-on time of day
FRAME_TIMES = [0.5, 2.0, 4.5, 7.25, 9.25, 13.0, 27.5, 41.3, 50.0, 60.0, 66.0]
CHANGED = ("END1.FBK", "END2.FBK", 20.0)  # file, replaced by the content of, seen at
DAMAGED = "STAFF.FX4"  # cut short to 300 bytes
SOUND_FROM = 8.0  # a seek past the music cue
PAUSED_SEEK = 30.0  # a seek while paused
NEVER_READ = {"VESKADAC.DAT", "FONT.FX4"}  # demo files the ending never opens
PICTURE = 33.5  # Save picture, paused here
CLIP = (6.6, 9.0)  # Save clip: this span (a scene cut at 6.99 s, the music's first note at 7.6 s)
DRAG = (41.5, 52.0)  # the timeline dragged from, to (away from the scene marks)
FAST = (10.0, 27.5)  # fast forward from here, through a frame captured while at 8x


def native_run(bin_dir, game, work, snapshots=None, wav=None):
    cmd = [os.path.join(bin_dir, "veskakit"), "launch", "--game", game, "--video", "none",
           "--start-time", START_TIME, "--audio", f"wav:{wav}" if wav else "none"]
    if snapshots:
        cmd += ["--snapshots", ",".join(f"{t:g}" for t in snapshots) + ":" + os.path.join(work, "shots")]
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=work)
    return r.returncode, r.stdout


def png_digest(path):
    # The snapshot's 320 x 200 RGB pixels, as the page digests its captures.
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return hashlib.sha256(rgb).hexdigest()


def native_frames(bin_dir, game, times):
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "game")
        shutil.copytree(game, copy)
        native_run(bin_dir, copy, work, snapshots=times)
        out = {}
        for t in times:
            ms = round(t * 1000)
            out[f"{t:.3f}"] = png_digest(os.path.join(work, "shots", f"t{ms // 1000:03d}.{ms % 1000:03d}.png"))
        return out


def prepare(root, web, bin_dir):
    """Fixture folders and the native build's answers for them."""
    files = json.load(open(os.path.join(web, "demo", "files.json")))
    demo = os.path.join(root, "fixtures", "demo")
    os.makedirs(demo)
    for f in files:
        shutil.copy(os.path.join(web, "demo", f), demo)
    changed = os.path.join(root, "fixtures", "changed")
    shutil.copytree(demo, changed)
    shutil.copy(os.path.join(demo, CHANGED[1]), os.path.join(changed, CHANGED[0]))
    damaged = os.path.join(root, "fixtures", "damaged")
    shutil.copytree(demo, damaged)
    with open(os.path.join(demo, DAMAGED), "rb") as f:
        head = f.read(300)
    with open(os.path.join(damaged, DAMAGED), "wb") as f:
        f.write(head)

    exp = {"times": FRAME_TIMES, "files": files, "soundFrom": SOUND_FROM}
    scan = json.load(open(os.path.join(web, "demo", "scenes.json")))
    starts = [sc["start"] for sc in scan["scenes"]]
    last = scan["end"] - 2 / 70.086
    # A link's moment -> where the run starts, and whether a notice says why.
    exp["pausedSeek"] = PAUSED_SEEK
    exp["picture"] = PICTURE
    exp["clip"] = CLIP
    exp["drag"] = DRAG
    exp["fast"] = {"from": FAST[0], "capture": FAST[1]}
    exp["scenes"] = starts
    exp["links"] = {"12.5": [12.5, False], "scene:5": [starts[4], False],
                    "abc": [0, True], "-5": [0, True], "999": [last, True],
                    "scene:99": [min(starts[-1], last), True], "scene:0": [starts[0], True]}
    wav = os.path.join(root, "ending.wav")
    with tempfile.TemporaryDirectory() as work:
        game = os.path.join(work, "game")
        shutil.copytree(demo, game)
        status, _ = native_run(bin_dir, game, work, wav=wav)
    with wave.open(wav) as w:
        pcm = w.readframes(w.getnframes())
        exp["samples"] = w.getnframes()
    exp["samplesSha"] = hashlib.sha256(pcm).hexdigest()
    exp["status"] = status
    exp["frames"] = native_frames(bin_dir, demo, FRAME_TIMES)
    exp["changed"] = {"time": CHANGED[2],
                      "frames": native_frames(bin_dir, changed, [CHANGED[2]]),
                      "unchanged": exp["frames"].get(f"{CHANGED[2]:.3f}") or
                      native_frames(bin_dir, demo, [CHANGED[2]])[f"{CHANGED[2]:.3f}"]}
    with tempfile.TemporaryDirectory() as work:
        game = os.path.join(work, "game")
        shutil.copytree(changed, game)
        exp["changed"]["scenes"] = json.loads(subprocess.run(
            [os.path.join(bin_dir, "veskakit"), "scenes", "--game", game, "--start-time", START_TIME,
             "--json"], capture_output=True, text=True, check=True).stdout)
    with tempfile.TemporaryDirectory() as work:
        game = os.path.join(work, "game")
        shutil.copytree(damaged, game)
        status, said = native_run(bin_dir, game, work)
    exp["damaged"] = {"status": status, "console": said}
    return exp


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def make_handler(web, root, test_js, expected, done):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=web, **kw)

        def log_message(self, *a):
            pass

        def send_error(self, code, *a, **kw):
            done.setdefault("errors", []).append(f"{code} {self.path}")
            return super().send_error(code, *a, **kw)

        def send_bytes(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/test.html":
                page = open(os.path.join(web, "index.html")).read()
                page = page.replace("</body>", '<script src="/browser_test.js"></script>\n</body>')
                return self.send_bytes(page.encode(), "text/html")
            if path == "/warm.html":
                # A page of the same server first, then the page itself: its navigation
                # is timed in a browser that is running already, as a visitor's is.
                return self.send_bytes(b"<!doctype html><title>-</title><script>"
                                       b"setTimeout(() => location.replace('/test.html'), 300)"
                                       b"</script>", "text/html")
            if path == "/browser_test.js":
                return self.send_bytes(open(test_js, "rb").read(), "text/javascript")
            if path == "/expected.json":
                return self.send_bytes(json.dumps(expected).encode(), "application/json")
            if path.startswith("/fixtures/"):
                name = os.path.normpath(path.lstrip("/"))
                full = os.path.join(root, name)
                if name.startswith("fixtures/") and os.path.isfile(full):
                    return self.send_bytes(open(full, "rb").read(), "application/octet-stream")
                return self.send_error(404)
            return super().do_GET()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if self.path != "/report":
                return self.send_error(404)
            self.send_bytes(b"{}", "application/json")
            done["report"] = json.loads(body)
            done["event"].set()

    return Handler


def run_browser(chromium, url, profile, timeout_s, done):
    args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--autoplay-policy=no-user-gesture-required",
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
            f"--user-data-dir={profile}", url]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        done["event"].wait(timeout_s)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def check(exp, rep):
    """A list of (name, ok, detail)."""
    out = []
    if "error" in rep:
        return [("page", False, rep["error"])]
    demo = rep["demo"]
    for t, want in exp["frames"].items():
        got = demo["frames"].get(t)
        out.append((f"frame at {t} s equals the native snapshot", got == want, f"{got} != {want}"))
    out.append(("every sample equals the native WAV",
                demo["samples"] == exp["samples"] and demo["samplesSha"] == exp["samplesSha"],
                f"{demo['samples']} samples, sha {demo['samplesSha'][:12]}; native {exp['samples']}, "
                f"{exp['samplesSha'][:12]}"))
    out.append(("the ending ends with the native status", demo["status"] == exp["status"],
                f"{demo['status']} vs {exp['status']}"))
    first = demo["firstNonzeroAt"]
    out.append(("the sound starts at the music cue and is not silent",
                first is not None and 5.0 < first < 10.0 and demo["nonzero"] > demo["samples"] // 4,
                f"first non-zero sample at {first} s, {demo['nonzero']} non-zero"))
    snd = rep["sound"]
    out.append(("a seek past the cue plays through Web Audio",
                snd["now"] > exp["soundFrom"] and snd["contextState"] == "running"
                and snd["chunksScheduled"] > 5 and snd["nonzero"] > 0, json.dumps(snd)))
    out.append(("pause holds virtual time", abs(snd["heldBy"]) < 0.1, f"moved {snd['heldBy']} s"))
    t = f"{exp['changed']['time']:.3f}"
    got = rep["changed"]["frames"].get(t)
    out.append(("a dropped folder with a changed picture shows it",
                got == exp["changed"]["frames"][t] and got != exp["changed"]["unchanged"],
                f"{got} vs native {exp['changed']['frames'][t]}"))
    sc, want = rep["changed"]["scanned"], exp["changed"]["scenes"]
    starts = [x["start"] for x in want["scenes"]]
    out.append(("a dropped folder's length and scenes are known by its first picture, "
                "as veskakit scenes finds them",
                sc["end"] is not None and abs(sc["end"] - want["end"]) < 1e-9
                and len(sc["scenes"]) == len(starts)
                and all(abs(a - b) < 1e-9 for a, b in zip(sc["scenes"], starts))
                and len(rep["changed"]["marks"]) == len(starts),
                f"page {json.dumps(sc)}; native end {want['end']}, starts {starts}"))
    dmg = rep["damaged"]
    said = exp["damaged"]["console"].strip()
    out.append(("a damaged file shows the program's message",
                bool(said) and dmg["console"].strip() == said and said in dmg["shown"]
                and dmg["status"] == exp["damaged"]["status"],
                f"page: {dmg['shown']!r} (status {dmg['status']}); native: {said!r} "
                f"(status {exp['damaged']['status']})"))
    for q, (at, notice) in exp["links"].items():
        got = rep["links"].get(q, {})
        out.append((f"a link to t={q} starts at {at:.3f} s" + (" with a notice" if notice else ""),
                    abs(got.get("startAt", -1) - at) < 1e-6 and bool(got.get("notice")) == notice,
                    json.dumps(got)))
    adr = rep["address"]
    out.append(("the address follows a seek and a pause, the history does not grow",
                adr["afterSeek"] == "20" and adr["historyGrew"] == 0
                and 0 <= float(adr["afterPause"]) - adr["pausedAt"] < 0.001, json.dumps(adr)))
    out.append(("Copy link copies the address of the moment shown",
                bool(adr["copied"]) and adr["copied"].endswith("t=" + adr["afterPause"])
                and "copied" in adr["notice"], json.dumps(adr)))
    k = rep["keys"]
    retrace = 1 / 70.086
    for name, ok in [("F1 shows the help, Esc hides it", k["helpShown"] and k["helpHidden"]),
                     ("Space pauses and goes on", k["paused"] and k["goesOn"]),
                     ("M mutes and unmutes", k["muted"] and k["unmuted"]),
                     ("Home goes to the start", k["home"] == 0),
                     # (the run plays on between reading the time and the key press)
                     ("Right goes 5 s forward, Left 5 s back",
                      abs(k["right"] - 5) < 0.3 and abs(k["left"] - 5) < 0.3),
                     ("Page Up goes to the scene's start, Page Down to the next scene's",
                      abs(k["pageUp"]) < 1e-6 and abs(k["pageDown"]) < 1e-6),
                     ("a paused seek shows its moment at once and holds it",
                      k["pausedSeek"]["shownAtOnce"] and k["pausedSeek"]["heldBy"] == 0),
                     ("the timeline has a mark at each scene",
                      len(k["marks"]) == len(exp["scenes"])
                      and all(abs(m - x) < 0.006 for m, x in zip(k["marks"], exp["scenes"]))),
                     ("dragging the timeline seeks while dragged, letting go seeks there",
                      abs(k["scrubbed"]["startAt"] - DRAG[0]) < 1 and k["scrubbed"]["arrived"]
                      and abs(k["released"] - DRAG[1]) < 1),
                     ("a period while paused steps one retrace",
                      abs(k["step"] - retrace) < 0.001)]:
        out.append((name, bool(ok), json.dumps(k)))
    fast = rep["fast"]
    steps = fast["steps"]
    out.append(("F steps through 2x, 4x, 8x and back to 1x, virtual time running about that "
                "many times the wall clock, shown on the speed button",
                [st["speed"] for st in steps] == [1, 2, 4, 8, 1]
                and all(0.5 * st["speed"] <= st["rate"] <= 1.3 * st["speed"]
                        and st["shown"] == f"{st['speed']}x" and f"{st['speed']}x" in st["label"]
                        for st in steps)
                and steps[3]["notice"] == "fast forward 8x" and steps[4]["notice"] == "normal speed",
                json.dumps(steps)))
    out.append(("no sound reaches the speakers while fast, and it is back at 1x",
                all((st["gain"] == 0 and st["chunks"] == 0) if st["speed"] > 1
                    else (st["gain"] == 1 and st["chunks"] > 5) for st in steps),
                json.dumps(steps)))
    want = exp["frames"].get(f"{FAST[1]:.3f}")
    out.append(("a frame passed at 8x equals the native frame", fast["capture"] == want,
                f"{fast['capture']} vs native {want}"))
    vol = rep["volume"]
    for name, tenths, muted_before in [("down3", 7, False), ("up", 8, False), ("pastTop", 10, False),
                                       ("pastBottom", 1, False), ("mutedUp", 2, True)]:
        v = vol[name]
        out.append((f"volume keys: {name} gives {tenths * 10} %, on the gain, slider and notice"
                    + (" (and the sound on again)" if muted_before else ""),
                    v["tenths"] == tenths and abs(v["gain"] - tenths / 10) < 1e-9 and not v["muted"]
                    and v["slider"] == tenths and v["shown"] == f"{tenths * 10} %"
                    and v["notice"] == f"volume {tenths * 10} %", json.dumps(v)))
    hl = rep["help"]
    out.append(("the help lists F and - / =", hl["shown"] and "\nF " in hl["text"]
                and "\n- / =" in hl["text"], json.dumps(hl)))
    ps = k["pausedSeek"]
    want = rep.get("nativePausedSeek")
    out.append(("the picture after a paused seek equals the native frame", ps["digest"] == want,
                f"{ps['digest']} vs native {want} at {ps['time']}"))
    if "clip" in rep:
        out.append(("F while a clip records leaves the speed at 1x",
                    rep["clip"].get("speedWhileClip") == 1, json.dumps(rep["clip"])))
    if "clipForm" in rep:
        cf = rep["clipForm"]
        at = max(s for s in exp["scenes"] if s <= exp["picture"])
        after = min(s for s in exp["scenes"] if s > exp["picture"])
        out.append(("Save clip offers the scene shown as its span",
                    cf["shown"] and float(cf["from"]) == round(at, 1) and float(cf["to"]) == round(after, 1),
                    json.dumps(cf)))
    out.append(("the page raised no error", not rep.get("pageErrors"), f"{rep.get('pageErrors')}"))
    fetched = rep.get("fetched", [])
    out.append(("only the files the program opens are fetched",
                bool(fetched) and not NEVER_READ & set(fetched)
                and set(fetched) <= set(exp["files"]) and len(fetched) == len(set(fetched)),
                f"fetched {fetched}"))
    out.append(("nothing the page asks for is missing", not rep["serverErrors"],
                f"{rep['serverErrors']}"))
    out.append(("the message is over the picture", dmg.get("overPicture") is True,
                f"{dmg.get('overPicture')}"))
    return out


CLIP_LENGTH = ("Save clip: WebM named after the game and the span, a video and an audio stream, "
               "the video as long as the span within 50 ms")
CLIP_SYNC = "Save clip: the sound lies beside its pictures (within 40 ms)"
CLIP_TIMING = {CLIP_LENGTH, CLIP_SYNC}  # the checks that hang on the host's real time


def saved_checks(root, rep, bin_dir, web):
    """The files the page saved: the picture equals the native frame at its moment, each
    pixel a 5 x 6 block of 1600 x 1200; the clip lasts its span and has video and sound."""
    out = []
    saved = rep["downloads"]
    pic = rep.get("picture")
    if pic:
        t = math.ceil(pic["time"] * 1000 - 1e-6) / 1000
        path = os.path.join(saved, pic["name"])
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True).stdout
        rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True).stdout
        small = bytearray()
        if len(rgb) == 1600 * 1200 * 3:
            for y in range(200):
                row = rgb[y * 6 * 4800:(y * 6 + 1) * 4800]
                for x in range(320):
                    small += row[x * 15:x * 15 + 3]
        blocks = bytearray()
        for y in range(200):
            row = bytearray()
            for x in range(320):
                row += small[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3] * 5
            blocks += bytes(row) * 6
        want = native_frames(bin_dir, os.path.join(web, "demo"), [t])[f"{t:.3f}"]
        got = hashlib.sha256(small).hexdigest()
        out.append(("Save picture: 1600 x 1200 PNG named after the game and the moment, "
                    "each pixel a 5 x 6 block of the native frame",
                    size == "1600 1200" and bytes(blocks) == rgb and got == want
                    and pic["name"] == f"demo-{t:g}.png",
                    f"{pic['name']} {size!r} at {t}: {got[:12]} vs native {want[:12]}, "
                    f"blocks {'whole' if bytes(blocks) == rgb else 'not whole'}"))
    clip = rep.get("clip")
    if clip:
        path = os.path.join(saved, clip["name"])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,width,height:format=duration", "-of", "json", path],
                               capture_output=True, text=True)
        info = json.loads(probe.stdout or "{}")
        kinds = sorted(st.get("codec_type") for st in info.get("streams", []))
        # The video's own extent: the last frame's time plus its length.
        frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "frame=pts_time,duration_time", "-of", "csv=p=0", path],
                                capture_output=True, text=True).stdout.split()
        times = [float(f.split(",")[0]) for f in frames if f.split(",")[0] not in ("", "N/A")]
        video_s = max(times) - min(times) + 1 / 70.086 if times else 0
        dur = float(info.get("format", {}).get("duration", "nan"))
        span = CLIP[1] - CLIP[0]
        # The recorder stamps frames with the wall clock, and the page's timers run late by
        # tens of milliseconds on a loaded machine: the video lasts the span within 50 ms
        # (three or four retraces); the length the file states (the recorder's, which also
        # counts the sound's packets) within 0.1 s.
        out.append((CLIP_LENGTH,
                    clip["name"] == f"demo-{CLIP[0]:.1f}-{CLIP[1]:.1f}.webm" and kinds == ["audio", "video"]
                    and abs(video_s - span) <= 0.05 and abs(dur - span) <= 0.1,
                    f"{clip['name']}: streams {kinds}, video {video_s:.3f} s, "
                    f"file says {dur:.3f} s, span {span:.3f} s ({probe.stderr.strip()[:200]}); "
                    f"the page's recording: {json.dumps(clip.get('recording'))}"))
        # The recorder gets the page's sound about 0.1 s after a picture drawn at the same
        # moment; the page draws the clip's pictures that much later to make up for it.
        scenes = json.load(open(os.path.join(web, "demo", "scenes.json")))["scenes"]
        cut = next(sc["start"] for sc in scenes if CLIP[0] < sc["start"] < CLIP[1])
        lag = sound_lag_ms(path, os.path.join(root, "ending.wav"), CLIP, cut)
        out.append((CLIP_SYNC,
                    lag is not None and abs(lag) <= 40, f"the sound {lag} ms behind the picture"))
    return out


def sound_lag_ms(clip_path, native_wav, span, cut_s):
    """How late the clip's sound is against its pictures, in ms: in the clip, the time
    from the scene cut at virtual second `cut_s` (the first picture that differs widely
    from the one before) to the sound's first note (the first sample above 300), less
    the same in the native run. None when either is not found."""
    gray = subprocess.run(["ffmpeg", "-v", "error", "-i", clip_path, "-map", "0:v", "-vf", "scale=64:48",
                           "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True).stdout
    times = [float(x.split(",")[0]) for x in subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time",
         "-of", "csv=p=0", clip_path], capture_output=True, text=True).stdout.split()]
    size = 64 * 48
    cut = None
    for k in range(1, min(len(times), len(gray) // size)):
        a, b = gray[(k - 1) * size:k * size], gray[k * size:(k + 1) * size]
        if sum(abs(x - y) for x, y in zip(a, b)) / size > 30:
            cut = times[k]
            break
    at = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                         "stream=start_time", "-of", "csv=p=0", clip_path],
                        capture_output=True, text=True).stdout.strip()
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip_path, "-map", "0:a", "-ac", "1", "-ar",
                          "48000", "-f", "s16le", "-"], capture_output=True).stdout
    pcm = array.array("h", raw[:len(raw) // 2 * 2])
    loud = next((i for i, v in enumerate(pcm) if abs(v) > 300), None)
    with wave.open(native_wav) as w:
        rate = w.getframerate()
        native = array.array("h", w.readframes(w.getnframes()))
    first = int(span[0] * rate)
    native_loud = next((i for i in range(first, int(span[1] * rate)) if abs(native[i]) > 300), None)
    if cut is None or not at or loud is None or native_loud is None:
        return None
    return round(1000 * ((float(at) + loud / 48000 - cut) - (native_loud / rate - cut_s)))


def modes_ok(web):
    """Paths in out/web whose mode a web server could not read as published."""
    bad = []
    for d, dirs, files in os.walk(web):
        if os.stat(d).st_mode & 0o777 != 0o755:
            bad.append(d)
        bad += [os.path.join(d, f) for f in files
                if os.stat(os.path.join(d, f)).st_mode & 0o777 != 0o644]
    return bad


def serve_and_run(web, root, driver_js, expected, chromium, timeout_s, start="/test.html"):
    """Serves out/web with the driver script injected into /test.html, runs headless
    chromium on `start` (that page, or /warm.html which goes on to it), and returns the
    report the driver posts (None on a timeout)."""
    done = {"event": threading.Event()}
    server = Server(("127.0.0.1", 0), make_handler(web, root, driver_js, expected, done))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}{start}"
    try:
        run_browser(chromium, url, os.path.join(root, "profile"), timeout_s, done)
    finally:
        server.shutdown()
    rep = done.get("report")
    if rep is not None:
        rep["serverErrors"] = done.get("errors", [])
    return rep


def serve_and_drive(web, root, expected, chromium, timeout_s, run=1):
    """Serves out/web with the test's steps injected into /test.html and drives chromium
    through it with tests/web/drive.js (run `run`: its own profile and downloads); returns
    what the driver saw (None on a timeout)."""
    here = os.path.dirname(os.path.abspath(__file__))
    done = {"event": threading.Event()}
    server = Server(("127.0.0.1", 0),
                    make_handler(web, root, os.path.join(here, "browser_test.js"), expected, done))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    downloads = os.path.join(root, f"downloads{run}")
    os.makedirs(downloads)
    opts = {"url": f"http://127.0.0.1:{server.server_address[1]}/test.html", "chromium": chromium,
            "profile": os.path.join(root, f"profile{run}"), "downloads": downloads,
            "changed": os.path.join(root, "fixtures", "changed")}
    try:
        r = subprocess.run(["node", os.path.join(here, "drive.js"), json.dumps(opts)],
                           capture_output=True, text=True, timeout=timeout_s, cwd=here)
    except subprocess.TimeoutExpired:
        return None
    finally:
        server.shutdown()
    try:
        rep = json.loads(r.stdout)
    except json.JSONDecodeError:
        rep = {"error": f"the driver said: {r.stdout[-500:]} {r.stderr[-1500:]}"}
    rep["serverErrors"] = done.get("errors", [])
    rep["downloads"] = downloads
    return rep


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--web", default=os.path.join(repo, "out", "web"))
    ap.add_argument("--bin", default=os.path.join(repo, "build", "release", "bin"))
    ap.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--json", help="also write the page's report here")
    a = ap.parse_args()
    for need in (os.path.join(a.web, "index.html"), os.path.join(a.bin, "veskakit"), a.chromium,
                 os.path.join(here, "node_modules", "puppeteer-core")):
        if not os.path.exists(need):
            print(f"browser test: {need}: not found (scripts/web --test makes it)", file=sys.stderr)
            return 2

    def page_checks(rep):
        if "keys" in rep:
            # The native frame at the moment the paused seek shows (rounded up to the
            # millisecond: the same retrace).
            t = math.ceil(rep["keys"]["pausedSeek"]["time"] * 1000 - 1e-6) / 1000
            rep["nativePausedSeek"] = native_frames(a.bin, os.path.join(a.web, "demo"), [t])[f"{t:.3f}"]
        return check(exp, rep)

    retried = []
    with tempfile.TemporaryDirectory() as root:
        exp = prepare(root, a.web, a.bin)
        rep = serve_and_drive(a.web, root, exp, a.chromium, a.timeout)
        if rep is not None:
            results = page_checks(rep)
            if "error" not in rep:
                results += saved_checks(root, rep, a.bin, a.web)
            # A clip is recorded in real time, on the browser's sound clock and the
            # recorder's wall clock: a host that stalls the browser for a moment can
            # stretch one. When only the clip's timing misses, the whole session runs
            # once more and counts; a fault of the page's misses both times.
            missed = [(name, detail) for name, ok, detail in results if not ok]
            if missed and all(name in CLIP_TIMING for name, _ in missed):
                again = serve_and_drive(a.web, root, exp, a.chromium, a.timeout, run=2)
                if again is not None and "error" not in again:
                    retried, rep = missed, again
                    results = page_checks(rep) + saved_checks(root, rep, a.bin, a.web)
    if rep is None:
        print(f"browser test: no report from the page within {a.timeout:g} s", file=sys.stderr)
        return 1
    if a.json:
        with open(a.json, "w") as f:
            json.dump(rep, f, indent=1)
    bad = modes_ok(a.web)
    results.append(("out/web: directories 0755, files 0644", not bad, f"{bad[:5]}"))
    for name, detail in retried:
        print(f"note: in a first session, which then ran again: FAIL {name}: {detail}")
    for name, ok, detail in results:
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + ("" if ok else f": {detail}"))
    failed = sum(1 for _, ok, _ in results if not ok)
    if "demo" in rep:
        d = rep["demo"]
        print(f"browser: the {d['time']:.1f} s ending in {d['wallS']:.2f} s unpaced "
              f"({d['time'] / d['wallS']:.0f}x real time)")
    print(f"browser test: {len(results) - failed} of {len(results)} checks hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
