"""orvelink.sim.Simulator: its commands, and no simulator or link left behind however its user ends."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from support import ended, inner_pytest, write_tests
from orvelink.sim import Simulator, SimulatorError, tag_spec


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


INNER = '''
import os, time
from pathlib import Path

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
