"""Four readers in four threads, each on its own simulator; a call waiting on one line lets
the others run."""

from __future__ import annotations

import threading
from contextlib import ExitStack
from typing import Dict, List

from orvelink import Reader
from orvelink.sim import Simulator, tag_spec


def station_cycle(reader: Reader, fill: int) -> List[bytes]:
    uid = reader.uid()
    for block in range(4, 8):
        reader.write_block(block, bytes([fill, block]) * 8, expect_uid=uid)
    return [reader.read_block(block) for block in range(4, 8)]


def test_four_readers_in_four_threads() -> None:
    uids = ["00000000000000%02X" % n for n in range(1, 5)]
    results: Dict[int, List[bytes]] = {}
    errors: List[BaseException] = []
    with ExitStack() as stack:
        sims = [stack.enter_context(Simulator([tag_spec(uid)])) for uid in uids]
        readers = [stack.enter_context(Reader(sim.device)) for sim in sims]

        def run(n: int) -> None:
            try:
                for _ in range(5):
                    results[n] = station_cycle(readers[n], n)
            except BaseException as error:
                errors.append(error)

        threads = [threading.Thread(target=run, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not errors
        for n, reader in enumerate(readers):
            assert results[n] == [bytes([n, block]) * 8 for block in range(4, 8)]
            assert reader.uid() == uids[n]


def test_a_waiting_call_lets_another_reader_run() -> None:
    # The slow reader answers after 300 ms; a whole cycle on the other one ends inside that
    # wait only if the first call let go of the interpreter.
    order: List[str] = []
    with Simulator(args=["--delay", "300"]) as slow_sim, Simulator() as quick_sim, \
            Reader(slow_sim.device) as slow, Reader(quick_sim.device) as quick:
        hello = slow_sim.stats()["requests"]

        def slow_call() -> None:
            slow.read_block(1)
            order.append("slow read")

        thread = threading.Thread(target=slow_call)
        thread.start()
        while slow_sim.stats()["requests"] == hello:  # until the request is on its line
            pass
        station_cycle(quick, 0)
        order.append("quick cycle")
        thread.join()
    assert order == ["quick cycle", "slow read"]
