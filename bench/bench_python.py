#!/usr/bin/python3
"""bench_python: the orvelink package against its floors, side by side in one run.

  bench_python.py --c-side MODULE [--reads N] [--repeats N] [--cycles N] [--thread-cycles N]

(1) block reads from Python (Reader.read_block) against the same reads from C (bench/loop_handle.c,
a module loaded into this process and called with the Reader's own handle), unpaced, turn about
in chunks on one simulator; (2) a station cycle (identify, 4 writes, 4 read-backs) from Python on
a simulator paced at 19200 baud, against the wire time of its frames, with the same cycle from C
turn about on the same line; (3) four Readers in four threads, each on its own paced simulator,
each running the same cycles, against one Reader alone. Figures only: nothing passes or fails.
The library and the simulator come from ORVELINK_LIBRARY and KT904R_SIM, as for the tests.
"""

from __future__ import annotations

import argparse
import ctypes
import statistics
import threading
import time
from typing import Callable, List, Sequence, Tuple, TypeVar

from orvelink import Reader
from orvelink.sim import Simulator

# Payload bytes of each exchange's two frames (docs/protocol.md), as bench_station counts them.
IDENTIFY = 2 + 20   # A1, A1+ n id
WRITE = 36 + 5      # K1bb data, K1+bb
READ = 4 + 37       # K0bb, K0+bb data
CYCLE_PAYLOAD = IDENTIFY + 4 * WRITE + 4 * READ
CYCLE_FRAMES = 2 * 9
FRAME_OVERHEAD = 12  # STX, length, sequence, CRC, ETX
BAUD = 19200
CHUNK = 100  # reads a turn in (1)

DATA = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
T = TypeVar("T")


class CSide:
    """The C loops of loop_handle.c, on a Reader's handle."""

    def __init__(self, path: str) -> None:
        module = ctypes.CDLL(path)
        self._median = module.bench_read_median
        self._median.restype = ctypes.c_double
        self._median.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_long]
        self._cycle = module.bench_cycle
        self._cycle.restype = ctypes.c_double
        self._cycle.argtypes = [ctypes.c_void_p]

    def read_median(self, reader: Reader, count: int) -> float:
        return self._checked(self._median(reader._handle, 1, count))

    def cycle(self, reader: Reader) -> float:
        return self._checked(self._cycle(reader._handle))

    @staticmethod
    def _checked(seconds: float) -> float:
        if seconds < 0:
            raise RuntimeError("the C side's operation failed")
        return float(seconds)


def wire_seconds(payload: int, frames: int) -> float:
    return (payload + frames * FRAME_OVERHEAD) * 10 / BAUD


def spread(name: str, values: Sequence[float], unit: str, goal: float) -> None:
    median = statistics.median(values)
    print("%-36s n=%-3d min %8.4f  median %8.4f  max %8.4f  %s (goal at most %.2fx: %s)"
          % (name, len(values), min(values), median, max(values), unit, goal, "met" if median <= goal else "MISSED"))


def station_cycle(reader: Reader) -> None:
    reader.uid()
    for block in range(4, 8):
        reader.write_block(block, DATA)
    for block in range(4, 8):
        reader.read_block(block)


def python_read_median(reader: Reader, count: int) -> float:
    times = []
    clock = time.perf_counter
    read = reader.read_block
    for _ in range(count):
        start = clock()
        read(1)
        times.append(clock() - start)
    return statistics.median(times)


def python_cycle(reader: Reader) -> float:
    start = time.perf_counter()
    station_cycle(reader)
    return time.perf_counter() - start


def turn_about(count: int, c: Callable[[], T], py: Callable[[], T]) -> Tuple[List[T], List[T]]:
    """count turns of each, alternating which goes first."""
    cs: List[T] = []
    pys: List[T] = []
    for turn in range(count):
        if turn % 2 == 0:
            cs.append(c())
            pys.append(py())
        else:
            pys.append(py())
            cs.append(c())
    return cs, pys


def timed_turn(reads: Callable[[], float]) -> Tuple[float, float]:
    """A turn's median read and the thread's CPU time a read (the system calls included)."""
    cpu = time.thread_time()
    median = reads()
    return median, (time.thread_time() - cpu) / CHUNK


def bench_unpaced(c_side: CSide, reads: int, repeats: int) -> None:
    print("# (1) block reads, unpaced: Python's Reader.read_block / C's orvelink_read_block on the same handle, "
          "%d reads a repeat in turns of %d" % (reads, CHUNK))
    ratios = []
    cpu_ratios = []
    with Simulator() as sim, Reader(sim.device) as reader:
        python_read_median(reader, CHUNK)  # warm the simulator and the caches
        for repeat in range(repeats):
            turns = max(1, reads // CHUNK)
            cs, pys = turn_about(turns, lambda: timed_turn(lambda: c_side.read_median(reader, CHUNK)),
                                 lambda: timed_turn(lambda: python_read_median(reader, CHUNK)))
            c, py = statistics.median(t[0] for t in cs), statistics.median(t[0] for t in pys)
            c_cpu, py_cpu = statistics.median(t[1] for t in cs), statistics.median(t[1] for t in pys)
            ratios.append(py / c)
            cpu_ratios.append(py_cpu / c_cpu)
            print("repeat %d: median read  C %.2f us  Python %.2f us  Python/C %.4fx;  CPU a read  C %.2f us  "
                  "Python %.2f us  Python/C %.4fx" % (repeat + 1, c * 1e6, py * 1e6, py / c, c_cpu * 1e6, py_cpu * 1e6,
                                                    py_cpu / c_cpu))
    spread("Python / C, unpaced", ratios, "x", 1.1)
    print("%-36s n=%-3d min %8.4f  median %8.4f  max %8.4f  x" % ("Python / C, CPU a read", len(cpu_ratios),
                                                                  min(cpu_ratios), statistics.median(cpu_ratios),
                                                                  max(cpu_ratios)))


def bench_paced(c_side: CSide, cycles: int) -> None:
    wire = wire_seconds(CYCLE_PAYLOAD, CYCLE_FRAMES)
    print("# (2) a station cycle, paced at %d baud: from Python and, turn about on the same line, from C; wire "
          "time of its frames %.4f s" % (BAUD, wire))
    with Simulator(args=["--pace"]) as sim, Reader(sim.device) as reader:
        c, py = turn_about(cycles, lambda: c_side.cycle(reader), lambda: python_cycle(reader))
    for name, times in (("cycle from Python", py), ("cycle from C", c)):
        print("%-36s n=%-3d min %8.4f  median %8.4f  max %8.4f  s" % (name, len(times), min(times),
                                                                      statistics.median(times), max(times)))
    spread("Python cycle / wire time", [t / wire for t in py], "x", 1.01)
    print("%-36s %.4fx (the floor of any host on this line)" % ("C cycle / wire time", statistics.median(c) / wire))
    print("%-36s %.4fx" % ("Python / C, medians", statistics.median(py) / statistics.median(c)))


def cycles_seconds(reader: Reader, cycles: int) -> List[float]:
    return [python_cycle(reader) for _ in range(cycles)]


def bench_threads(cycles: int, repeats: int) -> None:
    print("# (3) four Readers in four threads, each on its own paced simulator, %d cycles each, "
          "against one Reader alone" % cycles)
    sims = [Simulator(args=["--pace"]) for _ in range(4)]
    try:
        readers = [Reader(sim.device) for sim in sims]
        ratios = []
        for repeat in range(repeats):
            start = time.perf_counter()
            cycles_seconds(readers[repeat % 4], cycles)
            one = time.perf_counter() - start
            errors: List[BaseException] = []

            def run(reader: Reader) -> None:
                try:
                    cycles_seconds(reader, cycles)
                except BaseException as error:
                    errors.append(error)

            threads = [threading.Thread(target=run, args=(reader,)) for reader in readers]
            start = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            four = time.perf_counter() - start
            if errors:
                raise errors[0]
            ratios.append(four / one)
            print("repeat %d: one reader %.3f s  four in four threads %.3f s  four/one %.4fx"
                  % (repeat + 1, one, four, four / one))
        for reader in readers:
            reader.close()
    finally:
        for sim in sims:
            sim.close()
    spread("four threads / one", ratios, "x", 1.1)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--c-side", required=True, help="the bench_loop_handle module (bench/loop_handle.c)")
    parser.add_argument("--reads", type=int, default=2000, help="block reads a turn in (1)")
    parser.add_argument("--repeats", type=int, default=5, help="turns of (1) and of (3)")
    parser.add_argument("--cycles", type=int, default=30, help="station cycles in (2), from each side")
    parser.add_argument("--thread-cycles", type=int, default=10, help="station cycles of each reader a turn in (3)")
    options = parser.parse_args()
    c_side = CSide(options.c_side)
    bench_unpaced(c_side, options.reads, options.repeats)
    bench_paced(c_side, options.cycles)
    bench_threads(options.thread_cycles, options.repeats)


if __name__ == "__main__":
    main()
