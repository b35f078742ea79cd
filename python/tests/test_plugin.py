"""The pytest plugin as a user meets it: a test file of their own, run by pytest in a process of
its own, on the simulator and with --kt904r-device on a reader (a second simulator here)."""

from __future__ import annotations

from pathlib import Path

from support import SOURCE, run_pytest, write_tests
from orvelink.sim import Simulator

STATION = '''
import pytest

def test_station_cycle(reader):
    uid = reader.uid()
    for block in range(4, 8):
        reader.write_block(block, bytes([block]) * 16, expect_uid=uid)
    for block in range(4, 8):
        assert reader.read_block(block) == bytes([block]) * 16

def test_needs_the_simulator(kt904r_sim, reader):
    kt904r_sim.take()
    with pytest.raises(Exception):
        reader.uid()

@pytest.mark.kt904r_tags("0102030405060708")
def test_marked_tags(reader):
    assert reader.uid() == "0102030405060708"
'''

FAILING = '''
def test_fails_after_a_key(reader):
    reader.load_key(7, bytes.fromhex("5AC39E17B04D"))
    assert reader.read_block(5) == b"never"
'''


def readme_example() -> str:
    """The first example of the README's section "From Python"."""
    section = (SOURCE / "README.md").read_text().split("\n## From Python\n", 1)[1]
    return section.split("```python\n", 1)[1].split("```", 1)[0]


def test_readme_example_on_the_simulator_and_on_a_reader(tmp_path: Path) -> None:
    write_tests(tmp_path, readme_example(), "test_station.py")
    assert "1 passed" in run_pytest(tmp_path).stdout
    with Simulator() as stand_in:
        run = run_pytest(tmp_path, "--kt904r-device", stand_in.device)
        assert stand_in.stats()["requests"] >= 9
    assert "1 passed" in run.stdout, run.stdout + run.stderr


def test_on_the_simulator(tmp_path: Path) -> None:
    write_tests(tmp_path, STATION)
    run = run_pytest(tmp_path)
    assert "3 passed" in run.stdout, run.stdout + run.stderr


def test_failing_test_shows_its_exchanges(tmp_path: Path) -> None:
    write_tests(tmp_path, FAILING)
    run = run_pytest(tmp_path)
    assert "1 failed" in run.stdout, run.stdout + run.stderr
    section = run.stdout.split("kt904r exchanges", 1)[1]
    assert "> E0" not in section  # the hello of opening is no operation of the test
    assert "> K3 07\n  < " in section and "> K0 05\n  < " in section
    assert "5AC39E17B04D" not in section.upper()  # the traceback shows the test's source, the key there


def test_device_option_runs_on_a_reader(tmp_path: Path) -> None:
    write_tests(tmp_path, STATION)
    with Simulator() as stand_in:
        run = run_pytest(tmp_path, "-rs", "--kt904r-device", stand_in.device)
        assert stand_in.stats()["requests"] > 9
    assert "1 passed, 2 skipped" in run.stdout, run.stdout + run.stderr
    assert "needs the simulator: --kt904r-device %s runs on a real reader" % stand_in.device in run.stdout
