"""orvelink.Reader on the simulator: the station cycle, each failure as its exception, arguments
refused before anything is sent, continuous mode."""

from __future__ import annotations

import grp
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List, Type

import pytest

import orvelink
from orvelink import Reader
from orvelink.sim import Simulator

DATA = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
DEFAULT_UID = "04A1B2C3D4E5F607"
SECTOR_KEY = bytes.fromhex("A0A1A2A3A4A5")
OTHER_UID = "0102030405060708"


def test_station_cycle(reader: Reader) -> None:
    uid = reader.uid()
    assert uid == DEFAULT_UID
    blocks = range(4, 8)
    for block in blocks:
        reader.write_block(block, bytes([block]) * 16, expect_uid=uid.lower())
    assert [reader.read_block(block) for block in blocks] == [bytes([b]) * 16 for b in blocks]
    assert reader.last_exchange.sent == "K0 07"
    assert reader.identify() == (uid, 1)


@pytest.mark.kt904r_tags(OTHER_UID + ":key=A0A1A2A3A4A5")
def test_keys_open_a_sector(reader: Reader) -> None:
    with pytest.raises(orvelink.AuthFailed):
        reader.read_block(4)
    reader.temp_key(2, SECTOR_KEY)
    reader.select_key(2)
    reader.read_block(4)
    reader.reset()  # clears the temporary key and selects slot 1
    with pytest.raises(orvelink.AuthFailed):
        reader.read_block(4)
    reader.load_key(3, SECTOR_KEY)
    reader.select_key(3)
    assert reader.read_block(4) == bytes(16)
    assert reader.version()
    reader.beep()


# What the simulator does, what the reader is asked, what comes of it.
FAULTS = [
    ("tag out", ["out"], lambda r: r.uid(), orvelink.NoTag),
    ("wrong key", ["out", "in %s:key=A0A1A2A3A4A5" % OTHER_UID], lambda r: r.read_block(4), orvelink.AuthFailed),
    ("block 00", [], lambda r: r.write_block(0, DATA), orvelink.ReadOnlyBlock),
    ("silent", ["silent on"], lambda r: r.uid(), orvelink.NoReply),
    ("garbled", ["garble on"], lambda r: r.read_block(1), orvelink.NoReply),
    ("unplugged", ["unplug"], lambda r: r.uid(), orvelink.LineLost),
    ("other error code", ["reply K0-07"], lambda r: r.read_block(1), orvelink.OtherReaderError),
    ("tag swapped", [], lambda r: r.write_block(4, DATA, expect_uid=OTHER_UID), orvelink.TagChanged),
]


@pytest.mark.parametrize("fault, commands, operation, error", FAULTS, ids=[f[0] for f in FAULTS])
def test_failure_raises_its_exception(kt904r_sim: Simulator, reader: Reader, fault: str, commands: List[str],
                                      operation: Callable[[Reader], object], error: Type[orvelink.ReaderError]) -> None:
    for command in commands:
        kt904r_sim.command(command)
    with pytest.raises(error) as raised:
        operation(reader)
    assert raised.value.code == error.code
    assert raised.value.reason == orvelink._library.result_text(error.code)
    assert raised.value.device == reader.device


def test_tag_changed_writes_nothing(kt904r_sim: Simulator, reader: Reader) -> None:
    before = reader.read_block(4)
    with pytest.raises(orvelink.TagChanged):
        reader.write_block(4, DATA, expect_uid=OTHER_UID)
    assert reader.read_block(4) == before


def test_line_comes_back_after_replug(kt904r_sim: Simulator, reader: Reader) -> None:
    kt904r_sim.command("unplug")
    with pytest.raises(orvelink.LineLost):
        reader.uid()
    kt904r_sim.command("plug")
    reader.reopen()
    assert reader.uid() == DEFAULT_UID


def test_open_failures_say_why(kt904r_sim: Simulator, reader: Reader, tmp_path: Path) -> None:
    with pytest.raises(orvelink.InUse) as held:
        Reader(kt904r_sim.device)
    assert str(held.value).startswith("In use: ") and held.value.detail
    missing = tmp_path / "nothing"
    with pytest.raises(orvelink.NoDevice) as absent:
        Reader(missing)
    assert str(missing) in str(absent.value)
    plain = tmp_path / "file"
    plain.write_text("")
    with pytest.raises(orvelink.NotASerialDevice):
        Reader(str(plain))
    with pytest.raises(orvelink.NoSuchPort):
        Reader("COM9")


OPEN_AS_USER = """
import sys, orvelink
try:
    orvelink.Reader(sys.argv[1])
except orvelink.ReaderError as error:
    print(type(error).__name__, error, sep=": ")
"""


def test_permission_denied_names_the_group() -> None:
    # Root opens any device, so as root the open runs as nobody, the device in dialout's hands.
    with Simulator() as sim:
        pty = os.path.realpath(sim.device)
        user = None
        if os.geteuid() == 0:
            os.chown(pty, -1, grp.getgrnam("dialout").gr_gid)
            os.chmod(pty, 0o660)
            user = "nobody"
        else:
            os.chmod(pty, 0o060)  # its group may, its owner may not
        group = grp.getgrgid(os.stat(pty).st_gid).gr_name
        if user is None and os.stat(pty).st_gid in os.getgroups():
            pytest.skip("this user is in the device's group %s" % group)
        try:
            done = subprocess.run([sys.executable, "-c", OPEN_AS_USER, sim.device], user=user, capture_output=True,
                                  text=True, timeout=30)
        except PermissionError:
            pytest.skip("%s cannot run %s" % (user, sys.executable))
    assert done.stdout.strip() == ("PermissionDenied: Permission denied: cannot open %s: permission denied; the user "
                                   "must be in the group '%s' that owns the device (log in again after adding)"
                                   % (sim.device, group)), done.stderr


def test_silent_reader_is_no_reader() -> None:
    with Simulator(args=["--silent"]) as sim:
        with pytest.raises(orvelink.NoReader):
            Reader(sim.device)


# Each a wrong argument and what it raises; none of them may reach the line.
REFUSED = [
    (lambda r: r.read_block(64), ValueError),
    (lambda r: r.read_block(-1), ValueError),
    (lambda r: r.read_block("4"), TypeError),
    (lambda r: r.read_block(True), TypeError),
    (lambda r: r.write_block(64, DATA), ValueError),
    (lambda r: r.write_block(4, DATA[:15]), ValueError),
    (lambda r: r.write_block(4, DATA + b"\0"), ValueError),
    (lambda r: r.write_block(4, DATA.hex()), TypeError),
    (lambda r: r.write_block(4, DATA, expect_uid="04A1B2C3D4E5F60"), ValueError),
    (lambda r: r.write_block(4, DATA, expect_uid="04A1B2C3D4E5F60G"), ValueError),
    (lambda r: r.write_block(4, DATA, expect_uid=0x04A1B2C3D4E5F607), TypeError),
    (lambda r: r.select_key(0), ValueError),
    (lambda r: r.select_key(33), ValueError),
    (lambda r: r.select_key(1.0), TypeError),
    (lambda r: r.load_key(1, SECTOR_KEY[:5]), ValueError),
    (lambda r: r.load_key(1, SECTOR_KEY.hex()), TypeError),
    (lambda r: r.load_key(33, SECTOR_KEY), ValueError),
    (lambda r: r.temp_key(0, SECTOR_KEY), ValueError),
    (lambda r: r.temp_key(1, list(SECTOR_KEY)), TypeError),
    (lambda r: r.reports(timeout=-1), ValueError),
]


@pytest.mark.parametrize("call, error", REFUSED)
def test_wrong_argument_sends_nothing(kt904r_sim: Simulator, reader: Reader, call: Callable[[Reader], object],
                                      error: Type[Exception]) -> None:
    before = kt904r_sim.stats()["requests"]
    with pytest.raises(error):
        call(reader)
    assert kt904r_sim.stats()["requests"] == before


def test_bytes_like_data_is_taken(reader: Reader) -> None:
    reader.write_block(5, bytearray(DATA))
    reader.write_block(6, memoryview(DATA))
    assert reader.read_block(5) == reader.read_block(6) == DATA


def test_closed_reader(kt904r_sim: Simulator) -> None:
    reader = Reader(kt904r_sim.device)
    reader.close()
    reader.close()
    assert "closed" in repr(reader)
    with pytest.raises(orvelink.PortNotOpen):
        reader.uid()
    with Reader(kt904r_sim.device) as again:  # the device was let go
        assert again.uid() == DEFAULT_UID


def test_reports_until_closed(kt904r_sim: Simulator, reader: Reader) -> None:
    kt904r_sim.command("rate 50")
    with reader.reports(timeout=2) as reports:
        assert next(reports) == DEFAULT_UID
        assert reports.last is not None and reports.last.tags == 1
    sent = kt904r_sim.stats()["reports"]
    assert reader.uid() == DEFAULT_UID  # answered in plain mode again
    assert kt904r_sim.stats()["reports"] == sent


@pytest.mark.kt904r_tags()
def test_reports_end_after_a_quiet_timeout(kt904r_sim: Simulator, reader: Reader) -> None:
    assert list(reader.reports(timeout=0.3)) == []
    with pytest.raises(orvelink.NoTag):
        reader.uid()


def test_reports_see_a_tag_come(kt904r_sim: Simulator, reader: Reader) -> None:
    kt904r_sim.take()
    reports = reader.reports(timeout=3)
    kt904r_sim.put(OTHER_UID)
    assert next(reports) == OTHER_UID
    reports.close()
    reports.close()


def test_reports_left_behind_end_continuous_mode(kt904r_sim: Simulator, reader: Reader) -> None:
    kt904r_sim.command("rate 50")
    for uid in reader.reports(timeout=2):
        assert uid == DEFAULT_UID
        break
    sent = kt904r_sim.stats()["reports"]
    time.sleep(0.2)  # ten reports' time at 50 a second
    assert kt904r_sim.stats()["reports"] == sent
