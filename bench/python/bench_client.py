#!/usr/bin/python3
"""The Python client's figures: how soon the pytest fixture's service is ready, and 1,000 reads
through the client on the frame-timed emulated board beside the link's floor (two 1 ms frames per
read) and beside a C++ client's 1,000 reads in one process (BM_ServiceRead1000FrameTimed of the
build's yw3108-bench, skipped with --no-cpp).

Usage: bench_client.py [--build DIR] [--runs N] [--reads N] [--no-cpp] [--json]
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The client of this tree, not one installed elsewhere.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
import yw3108  # noqa: E402

FRAME_SECONDS = 0.001
FRAMES_PER_READ = 2


def start(daemon: Path, runtime: str, frame_timing: bool) -> tuple[subprocess.Popen[bytes], str]:
    socket_path = os.path.join(runtime, "yw3108", "service.sock")
    environment = {name: value for name, value in os.environ.items() if not name.startswith("YW3108_")}
    environment["XDG_RUNTIME_DIR"] = runtime
    if frame_timing:
        environment["YW3108_EMULATED_FRAME_TIMING"] = "1"
    process = subprocess.Popen([str(daemon), "--board", "emulated", "--socket", socket_path], env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, socket_path


def ready(process: subprocess.Popen[bytes], socket_path: str) -> yw3108.Service:
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit(f"yw3108d ended with {process.returncode}")
        if os.path.exists(socket_path):
            try:
                return yw3108.connect(socket_path)
            except yw3108.Error:
                pass
        time.sleep(0.002)
    raise SystemExit("yw3108d did not serve within 10 s")


def stop(process: subprocess.Popen[bytes]) -> None:
    process.send_signal(signal.SIGTERM)
    process.wait(10)


def fixture_ready(daemon: Path, runs: int) -> list[float]:
    """From starting yw3108d to the board's first answer, as the fixture and a first read see it."""
    times = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory(prefix="yw3108-") as runtime:
            started = time.perf_counter()
            process, socket_path = start(daemon, runtime, False)
            try:
                with ready(process, socket_path) as service:
                    service.board().read(1)
                    times.append(time.perf_counter() - started)
            finally:
                stop(process)
    return times


def reads(daemon: Path, count: int, frame_timing: bool) -> float:
    with tempfile.TemporaryDirectory(prefix="yw3108-") as runtime:
        process, socket_path = start(daemon, runtime, frame_timing)
        try:
            with ready(process, socket_path) as service:
                board = service.board()
                board.read(1)  # the board opened before the clock starts
                started = time.perf_counter()
                for _ in range(count):
                    board.read(1)
                return time.perf_counter() - started
        finally:
            stop(process)


def cpp_seconds_per_read(build: Path) -> float:
    """The C++ client's time per read, from the build's benchmark of it."""
    done = subprocess.run([str(build / "bench" / "yw3108-bench"), "--benchmark_filter=^BM_ServiceRead1000FrameTimed",
                           "--benchmark_format=json"], capture_output=True, text=True, timeout=120, check=True)
    (run,) = json.loads(done.stdout)["benchmarks"]
    if run.get("error_occurred"):
        raise SystemExit(f"BM_ServiceRead1000FrameTimed failed: {run.get('error_message')}")
    # Its counter is the time of its 1,000 reads over their floor.
    return run["ratio_to_frame_minimum"] * 1000 * FRAMES_PER_READ * FRAME_SECONDS / 1000


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[2]
    parser.add_argument("--build", type=Path, default=root / "build")
    parser.add_argument("--runs", type=int, default=20, help="service starts to time")
    parser.add_argument("--reads", type=int, default=1000)
    parser.add_argument("--no-cpp", action="store_true", help="leave out the C++ client's reads")
    parser.add_argument("--json", action="store_true")
    options = parser.parse_args()
    daemon = options.build / "yw3108d"
    ready_times = fixture_ready(daemon, options.runs)
    timed = reads(daemon, options.reads, True)
    plain = reads(daemon, options.reads, False)
    floor = options.reads * FRAMES_PER_READ * FRAME_SECONDS
    figures = {
        "fixture_ready_median_ms": round(statistics.median(ready_times) * 1000, 1),
        "fixture_ready_max_ms": round(max(ready_times) * 1000, 1),
        "reads": options.reads,
        "frame_timed_seconds": round(timed, 4),
        "ratio_to_floor": round(timed / floor, 4),
        "untimed_seconds": round(plain, 4),
        "untimed_us_per_read": round(plain / options.reads * 1e6, 1),
    }
    if not options.no_cpp:
        cpp = cpp_seconds_per_read(options.build) * options.reads
        figures["cpp_client_seconds"] = round(cpp, 4)
        figures["ratio_to_cpp_client"] = round(timed / cpp, 4)
    if timed < 0.9 * floor:
        figures["note"] = "the service did not time the emulated board's frames (YW3108_EMULATED_FRAME_TIMING=1)"
    if options.json:
        print(json.dumps(figures))
    else:
        for name, value in figures.items():
            print(f"{name:26} {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
