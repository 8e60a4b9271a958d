#!/usr/bin/env python3
"""A dropped 100 MiB .qorv project read by the workspace page with read_dropped_file (from the
call to the ArrayBuffer in hand), beside the same page fetching the same 100 MiB from the
loopback server with fetch(), plus the desktop program's peak memory during each read. Run it
under a display, after building the tests (the drag source is a test program):

    bash scripts/with-display.sh python3 bench/file_drop_read.py [--runs N] [--build DIR] [--mib N]

Each run drags the file from the test drag source onto the window's part zone with xdotool; the
page reads it and, told by the stand-in server's benchmark switch, fetches the same file from the
server, the two taking turns to go first. Prints min / median / max of the times and of the paired
ratios (read / fetch: below 1.00 is faster than the fetch), and the largest growth of the desktop
program's resident memory over its size before the drop (target: under twice the file's size).
"""

import argparse
import json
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
TIMEOUT_S = 60


def page_events(reports: Path, prefix: str) -> list:
    """The page's reports (the stand-in server's DEMO_SERVER_PAGE_EVENTS file) that start with
    `prefix`, as JSON; a line still being written is left out."""
    if not reports.exists():
        return []
    lines = reports.read_text(errors="replace").split("\n")[:-1]
    return [json.loads(line[len(prefix):]) for line in lines if line.startswith(prefix)]


def wait_for_events(reports: Path, prefix: str, count: int, process: subprocess.Popen) -> list:
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        events = page_events(reports, prefix)
        if len(events) >= count:
            return events
        if process.poll() is not None:
            raise RuntimeError(f"quorvane ended; see {reports}")
        time.sleep(0.02)
    raise RuntimeError(f"no '{prefix}' page event #{count}; see {reports}")


def status_kib(pid: int, field: str) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


class PeakMemory:
    """The process's peak resident memory from now on: its high-water mark, reset through
    clear_refs where the kernel allows it, and samples every millisecond besides."""

    def __init__(self, pid: int):
        self.pid = pid
        self.reset = False
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as refs:
                refs.write("5")
            self.reset = True
        except OSError:
            pass
        self.peak = status_kib(pid, "VmRSS")
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        try:
            while self.running:
                self.peak = max(self.peak, status_kib(self.pid, "VmRSS"))
                time.sleep(0.001)
        except (OSError, RuntimeError):
            pass  # the process ended; waiting for its page events reports that

    def stop(self) -> int:
        self.running = False
        self.thread.join()
        if self.reset:
            self.peak = max(self.peak, status_kib(self.pid, "VmHWM"))
        return self.peak


def window_origin(pid: int) -> tuple:
    deadline = time.monotonic() + 15
    windows = []
    while not windows:
        if time.monotonic() > deadline:
            raise RuntimeError("the quorvane window is not visible")
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                                 text=True).stdout.split()
        time.sleep(0.05)
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", windows[0]], capture_output=True,
                           text=True).stdout
    return int(re.search(r"X=(-?\d+)", shell).group(1)), int(re.search(r"Y=(-?\d+)", shell).group(1))


def drag(source_program: Path, file: Path, x: int, y: int, env: dict) -> None:
    source = subprocess.Popen([str(source_program), str(file)], env=env, start_new_session=True)
    try:
        subprocess.run(["timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Drag source$",
                        "windowraise"], check=True, stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", "100", "100", "mousedown", "1", "sleep", "0.2", "mousemove", "120", "120",
                        "sleep", "0.2", "mousemove", str(x - 10), str(y - 10), "sleep", "0.3", "mousemove", str(x),
                        str(y), "sleep", "0.3", "mouseup", "1", "sleep", "0.5"], check=True)
    finally:
        stop(source)


def spread(values: list) -> str:
    return f"min {min(values):.3f} / median {statistics.median(values):.3f} / max {max(values):.3f}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    parser.add_argument("--mib", type=int, default=100)
    options = parser.parse_args()
    program = options.build / "src" / "quorvane"
    source_program = options.build / "tests" / "programs" / "framework_drag_source"
    for needed in (program, source_program):
        if not needed.exists():
            print(f"no {needed}; build the program and its tests first", file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY"):
        print("no display: run under scripts/with-display.sh", file=sys.stderr)
        return 1

    root = Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
    quorvane = None
    try:
        env = isolated_env(root)
        size = options.mib * 1024 * 1024
        project = root / "files" / "bench.qorv"
        project.parent.mkdir()
        with open(project, "wb") as out:
            block = os.urandom(1024 * 1024)
            for _ in range(options.mib):
                out.write(block)
        project.read_bytes()  # in the page cache for both readers
        data = root / "data"
        reports = root / "page-events.txt"
        quorvane = subprocess.Popen([str(program), "--data", str(data), "--port", "0"],
                                    env=dict(env, DEMO_SERVER_BENCH_FILE=str(project),
                                             DEMO_SERVER_PAGE_EVENTS=str(reports)),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        zone = wait_for_events(reports, "drop zones ", 1, quorvane)[-1]["file"]
        left, top = window_origin(quorvane.pid)
        x, y = left + zone[0] + zone[2] // 2, top + zone[1] + zone[3] // 2

        growth = []
        for run in range(options.runs + 1):  # the first run warms up and is not counted
            before = status_kib(quorvane.pid, "VmRSS")
            memory = PeakMemory(quorvane.pid)
            drag(source_program, project, x, y, env)
            wait_for_events(reports, "bench pair ", run + 1, quorvane)
            peak = memory.stop()
            if run > 0:
                growth.append((peak - before) * 1024)
        pairs = page_events(reports, "bench pair ")[1:]
        for pair in pairs:
            if pair["read"] != size or pair["fetched"] != size:
                raise RuntimeError(f"a reader got the wrong size: {pair}")
        reads = [p["read_ms"] for p in pairs]
        fetches = [p["fetch_ms"] for p in pairs]
        ratios = [p["read_ms"] / p["fetch_ms"] for p in pairs]
        print(f"file: {options.mib} MiB .qorv, runs: {len(pairs)} (read and fetch taking turns to go first)")
        for pair, grew in zip(pairs, growth):
            first = "fetch first" if pair["fetch_first"] else "read first "
            print(f"  {first}: read {pair['read_ms']:7.1f} ms, fetch {pair['fetch_ms']:7.1f} ms, "
                  f"ratio {pair['read_ms'] / pair['fetch_ms']:.3f}, memory +{grew / 1048576:.1f} MiB")
        print(f"read_dropped_file ms: {spread(reads)}")
        print(f"fetch() ms:           {spread(fetches)}")
        print(f"ratio read / fetch:   {spread(ratios)} (below 1.00 is faster than the fetch)")
        worst = max(growth)
        print(f"desktop program peak memory growth during a read: max {worst / 1048576:.1f} MiB = "
              f"{worst / size:.2f} x the file (target: under 2.00 x)")
        return 0
    except RuntimeError:
        log = root / "data" / "logs" / "desktop.log"
        if log.exists():
            print("".join(log.read_text(errors="replace").splitlines(True)[-30:]), file=sys.stderr)
        raise
    finally:
        if quorvane is not None:
            stop(quorvane)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
