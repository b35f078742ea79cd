"""orvelink.sim.Simulator: its commands, and no simulator or link left behind however its user ends."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import List

import pytest

import orvelink.sim
from support import ended, inner_pytest, write_tests
from orvelink.sim import Simulator, SimulatorError, _exits_on_eof, find_program, tag_spec


def test_commands_and_tags() -> None:
    with Simulator([tag_spec("0102030405060708", key=bytes(6), blocks={4: bytes(range(16))}), "1112131415161718"]) as sim:
        assert os.path.realpath(sim.device) == sim.pty
        assert sim.command("tags").splitlines() == ["tag 0102030405060708 in", "tag 1112131415161718 in"]
        sim.take("0102030405060708")
        sim.put("2122232425262728")
        assert "tag 0102030405060708 out" in sim.command("tags")
        sim.take()
        assert "in" not in sim.command("tags").replace("tag ", "")
        assert sim.stats()["requests"] == 0
        with pytest.raises(SimulatorError, match="unknown command"):
            sim.command("nonsense")
        with pytest.raises(ValueError):
            sim.command("tags\nquit")
    assert not os.path.lexists(sim.device)
    with pytest.raises(SimulatorError):
        sim.command("tags")


def test_refused_start_says_why() -> None:
    with pytest.raises(SimulatorError, match="16 hex digits"):
        Simulator(["0102"])
    with pytest.raises(SimulatorError, match="cannot start"):
        Simulator(program="/nonexistent/kt904r-sim")


# Where find_program finds the simulator: each case places a kt904r-sim there, none elsewhere.
PLACES = [
    ("variable", "chosen/kt904r-sim"),
    ("on PATH", "path/kt904r-sim"),
    ("beside the library", "lib/kt904r-sim"),
    ("the library's ../bin", "bin/kt904r-sim"),
]


@pytest.mark.parametrize("case, place", PLACES, ids=[p[0] for p in PLACES])
def test_program_found(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, case: str, place: str) -> None:
    program = tmp_path / place
    program.parent.mkdir()
    program.write_text("#!/bin/sh\n")
    program.chmod(0o755)
    (tmp_path / "path").mkdir(exist_ok=True)
    monkeypatch.setenv("PATH", str(tmp_path / "path"))
    monkeypatch.setenv("ORVELINK_LIBRARY", str(tmp_path / "lib" / "liborvelink.so.1"))
    if case == "variable":
        monkeypatch.setenv("KT904R_SIM", str(program))
    else:
        monkeypatch.delenv("KT904R_SIM", raising=False)
    assert find_program() == str(program)


def test_program_missing_names_every_place_tried(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("KT904R_SIM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setenv("ORVELINK_LIBRARY", str(tmp_path / "lib" / "liborvelink.so.1"))
    with pytest.raises(SimulatorError) as missing:
        find_program()
    beside_package = Path(orvelink.sim.__file__).parent / "kt904r-sim"
    assert str(missing.value) == ("cannot find the simulator (set KT904R_SIM to its path); tried: kt904r-sim on PATH; "
                                  "%s; %s; %s" % (tmp_path / "lib" / "kt904r-sim", tmp_path / "bin" / "kt904r-sim",
                                                  beside_package))


def child_with_simulator(tmp_path: Path) -> "subprocess.Popen[str]":
    code = ("from orvelink.sim import Simulator\nimport time\n"
            "s = Simulator()\nprint(s.pid, s.device, flush=True)\ntime.sleep(60)\n")
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)


def test_gone_when_its_process_is_killed(tmp_path: Path) -> None:
    child = child_with_simulator(tmp_path)
    assert child.stdout is not None
    pid, device = child.stdout.readline().split()
    assert os.path.islink(device)
    child.kill()
    child.wait()
    assert ended(int(pid))
    assert not os.path.lexists(device)


def test_outlives_the_thread_that_started_it() -> None:
    if not _exits_on_eof(find_program()):
        pytest.skip("this kt904r-sim has no --exit-on-eof: it is bound to the thread that starts it")
    made: List[Simulator] = []
    starter = threading.Thread(target=lambda: made.append(Simulator()))
    starter.start()
    starter.join()
    with made[0] as sim:
        assert not ended(sim.pid, within=0.3)
        assert "04A1B2C3D4E5F607" in sim.command("tags")


INNER = '''
import os, time
from pathlib import Path
from typing import List

def test_holds_a_simulator(kt904r_sim):
    Path("sim.txt").write_text("%d %s" % (kt904r_sim.pid, kt904r_sim.device))
    if os.environ.get("INNER_MODE") == "fail":
        assert False, "failing on purpose"
    time.sleep(60)
'''


@pytest.mark.parametrize("mode", ["fail", "interrupt"])
def test_gone_after_a_failing_or_interrupted_test(tmp_path: Path, mode: str) -> None:
    write_tests(tmp_path, INNER)
    # Its own session, so that only the inner pytest gets the SIGINT, not its simulator.
    inner = subprocess.Popen(inner_pytest(), cwd=tmp_path, env=dict(os.environ, INNER_MODE=mode),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    record = tmp_path / "sim.txt"
    deadline = time.monotonic() + 30
    while not (record.exists() and record.read_text()) and inner.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if mode == "interrupt":
        assert inner.poll() is None, inner.communicate()[0]
        os.kill(inner.pid, signal.SIGINT)
    output = inner.communicate(timeout=30)[0]
    pid, device = record.read_text().split()
    assert ended(int(pid)), output
    assert not os.path.lexists(device)
    assert ("1 failed" if mode == "fail" else "KeyboardInterrupt") in output
