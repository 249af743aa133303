#!/usr/bin/env python3
"""Sizes and speed of the web build (out/web, made by scripts/web).

  - the page's download: module + script + page + demo drive, each gzip -9 compressed;
  - the first picture after navigation, in headless chromium on this machine: five loads,
    each in a fresh profile (nothing cached) and timed from the navigation of a browser
    that is running already (it first shows another page of the same server), with where
    the time went (the page's requests);
  - the emulation's speed in the browser against the native build, in the same run
    (the demo ending unpaced, best of three, as times real time).

Usage: bench/web_bench.py [--web out/web] [--bin build/release/bin] [--chromium PATH]
                          [--loads N]
"""
import argparse
import gzip
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)
sys.path.insert(0, os.path.join(repo, "tests", "web"))
import browser_test  # noqa: E402  (the served page and the headless browser)


def download_sizes(web):
    rows = []
    for dirpath, _, names in os.walk(web):
        for n in sorted(names):
            path = os.path.join(dirpath, n)
            data = open(path, "rb").read()
            rows.append((os.path.relpath(path, web), len(data), len(gzip.compress(data, 9))))
    return rows


def native_speed(bin_dir, demo):
    best = None
    cpu0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    with tempfile.TemporaryDirectory() as work:
        game = os.path.join(work, "game")
        shutil.copytree(demo, game, ignore=shutil.ignore_patterns("files.json", "scenes.json"))
        for _ in range(3):
            t0 = time.perf_counter()
            subprocess.run([os.path.join(bin_dir, "veskakit"), "launch", "--game", game, "--video", "none",
                            "--audio", "none", "--start-time", browser_test.START_TIME],
                           check=True, capture_output=True)
            wall = time.perf_counter() - t0
            best = wall if best is None else min(best, wall)
    cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (cpu1.ru_utime + cpu1.ru_stime - cpu0.ru_utime - cpu0.ru_stime) / 3
    return best, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--web", default=os.path.join(repo, "out", "web"))
    ap.add_argument("--bin", default=os.path.join(repo, "build", "release", "bin"))
    ap.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    ap.add_argument("--loads", type=int, default=5, help="page loads timed (default 5)")
    a = ap.parse_args()
    for need in (os.path.join(a.web, "index.html"), os.path.join(a.bin, "veskakit"), a.chromium):
        if not os.path.exists(need):
            print(f"web bench: {need}: not found (run scripts/web first)", file=sys.stderr)
            return 2

    rows = download_sizes(a.web)
    total_raw = sum(r[1] for r in rows)
    total_gz = sum(r[2] for r in rows)
    print(f"{'file':32} {'bytes':>10} {'gzip -9':>10}")
    for name, raw, gz in rows:
        print(f"{name:32} {raw:10,} {gz:10,}")
    print(f"{'download':32} {total_raw:10,} {total_gz:10,}  "
          f"({total_gz / 1e6:.2f} MB compressed, target under 3 MB)")

    loads = []
    for i in range(a.loads + 1):
        with tempfile.TemporaryDirectory() as root:
            rep = browser_test.serve_and_run(a.web, root, os.path.join(here, "web_bench.js"),
                                             {"speed": i == a.loads}, a.chromium, 300,
                                             start="/warm.html")
        if not rep or "error" in rep:
            print(f"web bench: the page did not report: {rep and rep.get('error')}", file=sys.stderr)
            return 1
        if i < a.loads:
            loads.append(rep)
    firsts = sorted(r["firstPictureMs"] for r in loads)
    median = firsts[len(firsts) // 2]
    print(f"first picture after navigation, {len(firsts)} loads: median {median:.0f} ms, "
          f"best {firsts[0]:.0f} ms, worst {firsts[-1]:.0f} ms (target: at most 500 ms)")
    mid = min(loads, key=lambda r: abs(r["firstPictureMs"] - median))
    print(f"  the median load: page received at {mid['documentMs']:.0f} ms, "
          f"core and drive ready at {mid['loadedMs']:.0f} ms; requests (start-end, ms):")
    for q in mid["requests"]:
        print(f"    {q['name']:28} {q['start']:6.0f} - {q['end']:4.0f}")
    best = min(rep["runs"], key=lambda r: r["wallS"])
    web_x = best["virtualS"] / best["wallS"]
    native, native_cpu = native_speed(a.bin, os.path.join(a.web, "demo"))
    native_x = best["virtualS"] / native
    print(f"speed: the {best['virtualS']:.1f} s ending, unpaced, best of three: browser "
          f"{best['wallS']:.2f} s ({web_x:.0f}x real time), native {native:.2f} s "
          f"({native_x:.0f}x real time, veskakit launch with its child process); "
          f"browser/native {web_x / native_x:.2f}; native CPU time {native_cpu:.2f} s a run; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
