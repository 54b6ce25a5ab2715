"""pytest plugin: each test gets its own yw3108d on a fresh emulated board, or with
--yw3108-service ADDRESS the service of a real board."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from .client import Board, Service, connect
from .errors import Error

# What the marker's keywords set of the emulated board, by the variable the emulator reads.
_MARKER_VARIABLES = {
    "storm": "YW3108_EMULATED_STORM",
    "time_scale": "YW3108_EMULATED_TIME_SCALE",
    "antenna": "YW3108_EMULATED_ANTENNA",
    "boards": "YW3108_EMULATED_BOARDS",
    "frame_timing": "YW3108_EMULATED_FRAME_TIMING",
    "leading_byte": "YW3108_EMULATED_LEADING_BYTE",
    "mute_after": "YW3108_EMULATED_MUTE_AFTER",
    "unplug_after": "YW3108_EMULATED_UNPLUG_AFTER",
}
_START_SECONDS = 10.0
_STOP_SECONDS = 5.0
_WATCH_INTERVAL_SECONDS = 0.2


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("yw3108", "the YW3108 demo board")
    group.addoption("--yw3108-service", metavar="ADDRESS", default=None,
                    help="run the tests against the service at ADDRESS (a socket path or tls://HOST:PORT) "
                         "on a real board; tests marked emulated_only skip")
    group.addoption("--yw3108-token-file", metavar="FILE", default=None, help="the token for a remote service")
    group.addoption("--yw3108-cafile", metavar="FILE", default=None, help="the CA of a remote service's certificate")
    group.addoption("--yw3108d", metavar="PATH", default=None,
                    help="the yw3108d to start (default: $YW3108D, else yw3108d on PATH)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "yw3108(storm=None, time_scale=None, antenna=None, boards=None, frame_timing=False, "
                   "leading_byte=None, mute_after=None, unplug_after=None): sets up the emulated board of the test's service")
    config.addinivalue_line("markers", "emulated_only: the test needs the emulated board and skips against a real one")


def _daemon(config: pytest.Config) -> str:
    given = config.getoption("--yw3108d") or os.environ.get("YW3108D") or shutil.which("yw3108d")
    if not given or not os.access(given, os.X_OK):
        pytest.fail("no yw3108d to start: give --yw3108d PATH or set YW3108D", pytrace=False)
    return str(Path(given).resolve())


def _emulated_environment(request: pytest.FixtureRequest, runtime: str) -> dict[str, str]:
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("YW3108_EMULATED_") and name not in ("YW3108_BOARD", "YW3108_SERVICE")}
    environment["XDG_RUNTIME_DIR"] = runtime
    marker = request.node.get_closest_marker("yw3108")
    settings: dict[str, Any] = dict(marker.kwargs) if marker else {}
    unknown = set(settings) - set(_MARKER_VARIABLES)
    if unknown:
        pytest.fail(f"the yw3108 marker takes no {', '.join(sorted(unknown))}", pytrace=False)
    for key, value in settings.items():
        if value is None or value is False:
            continue
        if key == "storm":
            value = Path(request.node.path).parent / value
            if not value.is_file():
                pytest.fail(f"the storm file {value} does not exist", pytrace=False)
        environment[_MARKER_VARIABLES[key]] = "1" if value is True else str(value)
    return environment


def _watch_arguments(request: pytest.FixtureRequest, runtime: str) -> list[str]:
    """A test with a storm gets the service's watch, journaled in the test's folder, polling
    often enough to see the storm's events as the scaled time brings them."""
    marker = request.node.get_closest_marker("yw3108")
    if marker is None or not marker.kwargs.get("storm"):
        return []
    return ["--watch", "--no-config", "--interval", str(_WATCH_INTERVAL_SECONDS),
            "--journal", os.path.join(runtime, "lightning.jsonl")]


def _wait_for(process: subprocess.Popen[bytes], socket_path: str, log: Path) -> Service:
    deadline = time.monotonic() + _START_SECONDS
    while True:
        if process.poll() is not None:
            pytest.fail(f"yw3108d ended with {process.returncode} before it served:\n{log.read_text(errors='replace')}",
                        pytrace=False)
        if os.path.exists(socket_path):
            try:
                return connect(socket_path)
            except Error:
                pass
        if time.monotonic() > deadline:
            pytest.fail(f"yw3108d did not serve within {_START_SECONDS} s:\n{log.read_text(errors='replace')}",
                        pytrace=False)
        time.sleep(0.002)


def _stop(process: subprocess.Popen[bytes]) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture
def yw3108_service(request: pytest.FixtureRequest) -> Iterator[Service]:
    """A service for this test alone: yw3108d on a fresh emulated board in a temporary runtime
    folder, stopped after the test; with --yw3108-service, a connection to that service."""
    config = request.config
    address = config.getoption("--yw3108-service")
    if address:
        marker = request.node.get_closest_marker("yw3108")
        if request.node.get_closest_marker("emulated_only") or (marker is not None and marker.kwargs):
            pytest.skip("needs the emulated board")
        with connect(address, config.getoption("--yw3108-token-file"), config.getoption("--yw3108-cafile")) as service:
            yield service
        return
    daemon = _daemon(config)
    # Beside the daemon in the build tree, the register description the tool would read there.
    beside = Path(daemon).parent / "register_map.xml"
    if beside.is_file() and "YW3108_REGISTERS" not in os.environ:
        os.environ["YW3108_REGISTERS"] = str(beside)
    # A short folder of its own: a local socket's path has room for about 100 bytes.
    with tempfile.TemporaryDirectory(prefix="yw3108-") as runtime:
        socket_path = os.path.join(runtime, "yw3108", "service.sock")
        log = Path(runtime, "yw3108d.log")
        with open(log, "wb") as log_file:
            process = subprocess.Popen([daemon, "--board", "emulated", "--socket", socket_path,
                                        *_watch_arguments(request, runtime)],
                                       env=_emulated_environment(request, runtime), stdin=subprocess.DEVNULL,
                                       stdout=log_file, stderr=log_file)
        try:
            service = _wait_for(process, socket_path, log)
            with service:
                yield service
        finally:
            _stop(process)
            request.node.add_report_section("teardown", "yw3108d", log.read_text(errors="replace"))


@pytest.fixture
def yw3108_board(yw3108_service: Service) -> Board:
    """The board of the test's service (the first, where the marker plugs in several)."""
    boards = yw3108_service.boards()
    if not boards:
        pytest.fail("the service has no demo board", pytrace=False)
    return yw3108_service.board(path=boards[0]["path"])
