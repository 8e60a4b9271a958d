#!/usr/bin/env python3
"""Start-up of the main window: time to "placeholder painted" (the start page) and to "page
painted" (the server's page) from the desktop log's start-up marks, beside the time the stock
WebKitGTK MiniBrowser needs to paint the same start page. Run it under a display:

    bash scripts/with-display.sh python3 bench/window_startup.py [--runs N] [--build DIR]

Every run uses the same warm data folder (the server copy is unpacked by a first, unmeasured run).
"placeholder painted" is measured with the stand-in server told to announce itself late, so that
the start page is still in the window when it paints; "page painted" with the server as it is.
Both programs are timed the same way: from just before the process is started to the wall-clock
time of the paint (the log line's time stamp for quorvane, the beacon's arrival for MiniBrowser).
The two run in pairs, each first in every other pair; the script prints min / median / max of the
paired ratios quorvane / MiniBrowser (below 1: quorvane paints first).
"""

import argparse
import calendar
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_env import isolated_env, stop

SOURCE = Path(__file__).resolve().parent.parent
MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
MARK = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z \[\d+\] "
                  r"startup (placeholder painted|page painted) at \d+ ms$", re.MULTILINE)
TIMEOUT_S = 30


def stamp_seconds(fields) -> float:
    """A log line's UTC time stamp (year, month, day, hours, minutes, seconds, ms) in seconds."""
    year, month, day, hours, minutes, seconds, ms = (int(f) for f in fields)
    return calendar.timegm((year, month, day, hours, minutes, seconds)) + ms / 1000


def spread(values: list) -> str:
    ordered = sorted(values)
    return f"min {ordered[0]:.2f} / median {statistics.median(ordered):.2f} / max {ordered[-1]:.2f}"


def quorvane_run(program: Path, data: Path, env: dict, wanted: str) -> float:
    """Starts the program, waits for the mark `wanted` in its log, stops it; the ms from just
    before the start to the mark's log line."""
    log = data / "logs" / "desktop.log"
    if log.exists():
        log.unlink()
    started = time.time()
    process = subprocess.Popen([str(program), "--data", str(data)], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    marks = {}
    deadline = time.monotonic() + TIMEOUT_S
    try:
        while time.monotonic() < deadline and wanted not in marks:
            if log.exists():
                for found in MARK.findall(log.read_text(errors="replace")):
                    marks.setdefault(found[7], (stamp_seconds(found[:7]) - started) * 1000)
            if process.poll() is not None:
                break
            time.sleep(0.005)
    finally:
        stop(process)
    if wanted not in marks:
        raise RuntimeError(f"quorvane did not log '{wanted}' (got {marks}); see {log}")
    return marks[wanted]


class PaintBeacon(http.server.BaseHTTPRequestHandler):
    """Serves the start page to MiniBrowser and notes when its paint beacon arrives."""
    page = b""
    painted = threading.Event()
    painted_at = 0.0

    def do_GET(self):
        if self.path.startswith("/painted"):
            PaintBeacon.painted_at = time.time()
            PaintBeacon.painted.set()
            body, kind = b"", "text/plain"
        else:
            body, kind = PaintBeacon.page, "text/html; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def minibrowser_page() -> bytes:
    # The start page as the program serves it; outside the program it reports its first painted
    # frame the same way (next animation frame, then a zero-delay timer) to the loopback beacon.
    html = (SOURCE / "src" / "app" / "window" / "start_page.html").read_text()
    beacon = ('<script>requestAnimationFrame(() => setTimeout(() => '
              '{ new Image().src = "/painted?" + Date.now(); }, 0));</script>\n</body>')
    return html.replace("</body>", beacon, 1).encode()


def minibrowser_run(url: str, env: dict) -> float:
    PaintBeacon.painted.clear()
    started = time.time()
    process = subprocess.Popen([str(MINIBROWSER), url], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not PaintBeacon.painted.wait(TIMEOUT_S):
            raise RuntimeError("MiniBrowser did not paint the start page")
        return (PaintBeacon.painted_at - started) * 1000
    finally:
        stop(process)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    options = parser.parse_args()
    program = options.build / "src" / "quorvane"
    if not program.exists():
        print(f"no program at {program}; build it first", file=sys.stderr)
        return 1
    if not os.environ.get("DISPLAY"):
        print("no display: run under scripts/with-display.sh", file=sys.stderr)
        return 1

    root = Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
    try:
        env = isolated_env(root)
        data = root / "data"
        quorvane_run(program, data, env, "page painted")  # unpacks the server copy: later runs start warm
        # The start page paints only while the server is not ready yet; a server that answers in
        # this stand-in's usual few milliseconds would replace it before its first frame.
        slow_server = dict(env, DEMO_SERVER_ANNOUNCE_DELAY_MS="4000")

        PaintBeacon.page = minibrowser_page()
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PaintBeacon)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        minibrowser_run(url, env)  # warms MiniBrowser's files the same way

        placeholder, page, mini = [], [], []
        for run in range(options.runs):
            if run % 2 == 0:
                placeholder.append(quorvane_run(program, data, slow_server, "placeholder painted"))
                mini.append(minibrowser_run(url, env))
            else:
                mini.append(minibrowser_run(url, env))
                placeholder.append(quorvane_run(program, data, slow_server, "placeholder painted"))
            page.append(quorvane_run(program, data, env, "page painted"))
        server.shutdown()

        ratios = [ours / theirs for ours, theirs in zip(placeholder, mini)]
        print(f"{options.runs} pairs (warm data folder), each side first in every other pair")
        print(f"quorvane start page painted (placeholder painted): {spread(placeholder)} ms")
        print(f"MiniBrowser painted the same start page:            {spread(mini)} ms")
        print(f"quorvane server page painted (page painted):        {spread(page)} ms")
        print(f"paired ratio quorvane / MiniBrowser: {spread(ratios)}, "
              f"{sum(r < 1 for r in ratios)} of {len(ratios)} pairs below 1 "
              f"(target: at most 0.8 at the median and below 1 in every pair)")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
