"""The client against a remote service: yw3108d listening on TLS at 127.0.0.1 with a CA and a
server certificate the test makes with openssl, and tokens with a role."""

from __future__ import annotations

import asyncio
import os
import shutil
import socket
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import pytest

import yw3108
import yw3108.aio

_WRITE = "w-5a8c1e2f7b3d9046"
_READ = "r-c0ffee15b00b1e55"

pytestmark = pytest.mark.skipif(shutil.which("openssl") is None, reason="openssl is not installed")


@dataclass
class Remote:
    address: str
    folder: Path
    log: Path

    def file(self, name: str) -> str:
        return str(self.folder / name)


def _openssl(folder: Path, *arguments: str) -> None:
    subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)


def _private(path: Path, text: str) -> None:
    path.write_text(text)
    path.chmod(0o600)


def _make_certificates(folder: Path, name: str) -> None:
    folder.mkdir()
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl(folder, "req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", f"/CN={name}")
    _openssl(folder, "req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    _openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.crt", "-days", "2", "-extfile", "server.ext")
    (folder / "server.key").chmod(0o600)


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port: int = probe.getsockname()[1]
        return port


@pytest.fixture
def remote(tmp_path: Path, pytestconfig: pytest.Config) -> Iterator[Remote]:
    """yw3108d on an emulated board, listening on a free port of 127.0.0.1 over TLS."""
    if pytestconfig.getoption("--yw3108-service"):
        pytest.skip("starts a service of its own")
    daemon = pytestconfig.getoption("--yw3108d") or os.environ.get("YW3108D") or shutil.which("yw3108d")
    if not daemon:
        pytest.fail("no yw3108d to start: give --yw3108d PATH or set YW3108D", pytrace=False)
    _make_certificates(tmp_path / "tls", "YW3108 test CA")
    _make_certificates(tmp_path / "other", "another CA")
    _private(tmp_path / "tokens", f"# the bench\nwrite {_WRITE}\nread {_READ}\n")
    _private(tmp_path / "write.token", _WRITE + "\n")
    _private(tmp_path / "read.token", _READ + "\n")
    _private(tmp_path / "wrong.token", "not-a-token\n")
    port = _free_port()
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("YW3108_EMULATED_") and name not in ("YW3108_BOARD", "YW3108_SERVICE")}
    environment["XDG_RUNTIME_DIR"] = str(runtime)
    log = tmp_path / "yw3108d.log"
    with open(log, "wb") as log_file:
        process = subprocess.Popen(
            [daemon, "--board", "emulated", "--listen", f"tls://127.0.0.1:{port}",
             "--certificate", str(tmp_path / "tls" / "server.crt"), "--key", str(tmp_path / "tls" / "server.key"),
             "--token-file", str(tmp_path / "tokens"), "--refusal-delay", "50"],
            env=environment, stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file)
    try:
        deadline = time.monotonic() + 10
        while b"listening for remote clients" not in log.read_bytes():
            if process.poll() is not None or time.monotonic() > deadline:
                pytest.fail(f"yw3108d did not listen:\n{log.read_text(errors='replace')}", pytrace=False)
            time.sleep(0.005)
        yield Remote(f"tls://127.0.0.1:{port}", tmp_path, log)
    finally:
        process.terminate()
        process.wait(10)
        logged = log.read_text(errors="replace")
        assert _WRITE not in logged and _READ not in logged


def test_write_token_reads_and_writes(remote: Remote) -> None:
    with yw3108.connect(remote.address, token_file=remote.file("write.token"),
                        cafile=remote.file("tls/ca.crt")) as service:
        assert service.address == remote.address
        assert len(service.boards()) == 1
        board = service.board()
        board.write(0x00, 0x22)
        assert board.read(0x00) == 0x22


def test_read_token_reads_and_cannot_write(remote: Remote) -> None:
    with yw3108.connect(remote.address, token_file=remote.file("read.token"),
                        cafile=remote.file("tls/ca.crt")) as service:
        board = service.board()
        assert board.read(0x00) == 0x24
        with pytest.raises(yw3108.PermissionDenied, match="read-only token") as refused:
            board.write(0x00, 0x22)
        assert refused.value.code == 77
        assert board.read(0x00) == 0x24


@pytest.mark.parametrize(("token", "cafile", "words"), [
    ("wrong.token", "tls/ca.crt", "the token is not accepted"),
    ("write.token", "other/ca.crt", "certificate"),
    ("write.token", None, "certificate"),
])
def test_refused(remote: Remote, token: str, cafile: str | None, words: str) -> None:
    with pytest.raises(yw3108.PermissionDenied, match=words) as refused:
        yw3108.connect(remote.address, token_file=remote.file(token),
                       cafile=remote.file(cafile) if cafile else None).close()
    assert refused.value.code == 77


def test_asyncio_form(remote: Remote) -> None:
    """Also its close, whose TLS shutdown the service ends at once rather than leaving it hanging."""
    async def run() -> int:
        service = await yw3108.aio.connect(remote.address, token_file=remote.file("read.token"),
                                           cafile=remote.file("tls/ca.crt"))
        try:
            value: int = await (await service.board()).read(0x00)
            return value
        finally:
            await asyncio.wait_for(service.close(), 5)
    assert asyncio.run(run()) == 0x24
