#!/usr/bin/python3
"""bench_python: the orvelink package against its floors, side by side in one run.

  bench_python.py --loop-handle PATH [--reads N] [--repeats N] [--cycles N]

(1) block reads from Python (Reader.read_block) against the same reads from C through the same
library (bench-loop-handle), unpaced, on one simulator, turn about; (2) a station cycle
(identify, 4 writes, 4 read-backs) from Python on a simulator paced at 19200 baud, against the
wire time of its frames; (3) four Readers in four threads, each on its own paced simulator,
each running the same cycles, against one Reader alone. Figures only: nothing passes or fails.
The library and the simulator come from ORVELINK_LIBRARY and KT904R_SIM, as for the tests.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import threading
import time
from typing import List, Sequence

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

DATA = bytes.fromhex("00112233445566778899AABBCCDDEEFF")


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


def python_reads(device: str, count: int) -> float:
    with Reader(device) as reader:
        read = reader.read_block
        start = time.perf_counter()
        for _ in range(count):
            read(1)
        return time.perf_counter() - start


def c_reads(loop_handle: str, device: str, count: int) -> float:
    done = subprocess.run([loop_handle, device, str(count), "1"], capture_output=True, text=True, check=True)
    return float(done.stdout)


def bench_unpaced(loop_handle: str, reads: int, repeats: int) -> None:
    print("# (1) block reads, unpaced: Python's Reader.read_block / C's orvelink_read_block, %d reads a turn" % reads)
    ratios = []
    with Simulator() as sim:
        python_reads(sim.device, 100)  # warm the simulator and the caches
        for repeat in range(repeats):
            if repeat % 2 == 0:  # turn about, so that neither always runs on a warmer simulator
                c, py = c_reads(loop_handle, sim.device, reads), python_reads(sim.device, reads)
            else:
                py, c = python_reads(sim.device, reads), c_reads(loop_handle, sim.device, reads)
            ratios.append(py / c)
            print("repeat %d: per read  C %.2f us  Python %.2f us  Python/C %.4fx"
                  % (repeat + 1, c / reads * 1e6, py / reads * 1e6, py / c))
    spread("Python / C, unpaced", ratios, "x", 1.1)


def cycles_seconds(reader: Reader, cycles: int) -> List[float]:
    times = []
    for _ in range(cycles):
        start = time.perf_counter()
        station_cycle(reader)
        times.append(time.perf_counter() - start)
    return times


def c_cycles(loop_handle: str, device: str, count: int) -> List[float]:
    done = subprocess.run([loop_handle, device, str(count), "cycle"], capture_output=True, text=True, check=True)
    return [float(line) for line in done.stdout.split()]


def bench_paced(loop_handle: str, cycles: int) -> None:
    wire = wire_seconds(CYCLE_PAYLOAD, CYCLE_FRAMES)
    print("# (2) a station cycle, paced at %d baud: from Python and, on the same line, from C; wire time of its "
          "frames %.4f s" % (BAUD, wire))
    with Simulator(args=["--pace"]) as sim:
        c = c_cycles(loop_handle, sim.device, cycles)
        with Reader(sim.device) as reader:
            py = cycles_seconds(reader, cycles)
    for name, times in (("cycle from Python", py), ("cycle from C", c)):
        print("%-36s n=%-3d min %8.4f  median %8.4f  max %8.4f  s" % (name, len(times), min(times),
                                                                      statistics.median(times), max(times)))
    spread("Python cycle / wire time", [t / wire for t in py], "x", 1.01)
    print("%-36s %.4fx (the floor any host meets on this line)" % ("C cycle / wire time", statistics.median(c) / wire))
    print("%-36s %.4fx" % ("Python / C, medians", statistics.median(py) / statistics.median(c)))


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
    parser.add_argument("--loop-handle", required=True, help="the bench-loop-handle program")
    parser.add_argument("--reads", type=int, default=2000, help="block reads a turn in (1)")
    parser.add_argument("--repeats", type=int, default=5, help="turns of (1) and of (3)")
    parser.add_argument("--cycles", type=int, default=20, help="station cycles in (2), and for each reader in (3)")
    options = parser.parse_args()
    bench_unpaced(options.loop_handle, options.reads, options.repeats)
    bench_paced(options.loop_handle, options.cycles)
    bench_threads(options.cycles, options.repeats)


if __name__ == "__main__":
    main()
