"""A key never shows: not in a repr, an exception, the exchange texts or the exchange log."""

from __future__ import annotations

import logging
from typing import List

import pytest

import orvelink
from orvelink import Reader
from orvelink.reader import exchange_log
from orvelink.sim import Simulator, SimulatorError

KEY = bytes.fromhex("5AC39E17B04D")
WRONG = bytes.fromhex("3C8F51E2A96B")


def forms(key: bytes) -> List[str]:
    return [key.hex(), key.hex().upper(), repr(key), repr(key)[2:-1], key[:5].hex().upper()]


class Lines(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.texts: List[str] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.texts.append(self.format(record) + " " + repr(record.__dict__))


@pytest.mark.kt904r_tags("0102030405060708:key=5AC39E17B04D")
def test_keys_absent_from_every_text(kt904r_sim: Simulator, reader: Reader) -> None:
    lines = Lines()
    exchange_log.addHandler(lines)
    texts = []
    try:
        for operation in (reader.load_key, reader.temp_key):
            operation(5, KEY)
            texts.append(repr(reader.last_exchange))
        reader.select_key(5)
        reader.read_block(4)
        reader.temp_key(5, WRONG)
        with pytest.raises(orvelink.AuthFailed) as refused:
            reader.read_block(4)
        texts += [str(refused.value), repr(refused.value), repr(reader.last_exchange)]
        for wrong in (KEY[:5], KEY + b"\0", KEY.hex()):
            with pytest.raises((ValueError, TypeError)) as bad:
                reader.load_key(5, wrong)  # type: ignore[arg-type]
            texts.append(str(bad.value))
        with pytest.raises(SimulatorError) as sim_refused:
            kt904r_sim.put("0102030405060708", sectors={99: KEY})
        with pytest.raises(SimulatorError) as start_refused:  # its message quotes the tag text given
            Simulator(["0102030405060708:key=%s:s99=%s" % (KEY.hex(), WRONG.hex())])
        texts += [str(sim_refused.value), str(start_refused.value), repr(reader), repr(kt904r_sim)]
    finally:
        exchange_log.removeHandler(lines)
    assert any("K4 05" in line for line in lines.texts)
    texts += lines.texts
    for form in forms(KEY) + forms(WRONG):
        assert not [text for text in texts if form in text], form
