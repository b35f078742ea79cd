"""orvelink.sim.Simulator: kt904r-sim as a child process, for tests and benches (POSIX).

    with Simulator(["0102030405060708:key=A0A1A2A3A4A5"]) as sim:
        with Reader(sim.device) as reader:
            ...
        sim.take()                      # the field empty

The simulator serves a pseudo-terminal behind a symbolic link (``device``) that follows its
``unplug`` and ``plug``. It stops when the Simulator is closed, and also when this process dies
whichever way, so that no simulator and no link stay behind: its standard input, a pipe only
this process holds, ends then, and it runs with --exit-on-eof. (A simulator too old for that
option is bound to the creating thread instead, on Linux: the kernel sends it SIGTERM when that
thread ends.)
"""

from __future__ import annotations

import ctypes
import functools
import os
import re
import secrets
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from types import TracebackType
from typing import IO, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Type, Union

from ._library import BLOCK_SIZE, KEY_SIZE, LIBRARY_VARIABLE

PROGRAM = "kt904r-sim.exe" if sys.platform == "win32" else "kt904r-sim"
PROGRAM_VARIABLE = "KT904R_SIM"

# A key in a tag's text, as it is shown in a message.
_KEY_IN_SPEC = re.compile(r"(key=|s\d+=)[0-9A-Fa-f]+")


class SimulatorError(Exception):
    """The simulator did not start, refused a command, or ended."""


def mask_keys(text: str) -> str:
    """The text with every key of a tag spec replaced by asterisks."""
    return _KEY_IN_SPEC.sub(lambda m: m.group(1) + "*" * 12, text)


def tag_spec(uid: str, key: Optional[bytes] = None, sectors: Optional[Mapping[int, bytes]] = None,
             blocks: Optional[Mapping[int, bytes]] = None) -> str:
    """A tag in the simulator's syntax: ID[:key=K][:sN=K][:bN=DATA], from a 16-hex-digit uid, a
    key for every sector, keys by sector and data by block (bytes)."""
    if not isinstance(uid, str) or not re.fullmatch(r"[0-9A-Fa-f]{16}", uid):
        raise ValueError("uid must be 16 hex digits")
    parts = [uid.upper()]
    if key is not None:
        parts.append("key=" + _hex("key", key, KEY_SIZE))
    for sector, sector_key in sorted((sectors or {}).items()):
        parts.append("s%d=%s" % (sector, _hex("sector key", sector_key, KEY_SIZE)))
    for block, data in sorted((blocks or {}).items()):
        parts.append("b%d=%s" % (block, _hex("block data", data, BLOCK_SIZE)))
    return ":".join(parts)


def _hex(name: str, value: bytes, size: int) -> str:
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError("%s must be bytes, not %s" % (name, type(value).__name__))
    if len(value) != size:
        raise ValueError("%s must be %d bytes, not %d" % (name, size, len(value)))
    return value.hex().upper()


def find_program(program: Optional[str] = None) -> str:
    """kt904r-sim: the one given, else $KT904R_SIM, else on PATH, else beside the library
    ($ORVELINK_LIBRARY's directory or its ../bin) or the package."""
    tried: List[str] = []
    if program is not None:
        return program
    chosen = os.environ.get(PROGRAM_VARIABLE)
    if chosen:
        return chosen
    found = shutil.which(PROGRAM)
    if found:
        return found
    tried.append(PROGRAM + " on PATH")
    places = []
    library = os.environ.get(LIBRARY_VARIABLE)
    if library:
        here = os.path.dirname(os.path.abspath(library))
        places += [here, os.path.join(os.path.dirname(here), "bin")]
    places.append(os.path.dirname(os.path.abspath(__file__)))
    for place in places:
        candidate = os.path.join(place, PROGRAM)
        if os.access(candidate, os.X_OK):
            return candidate
        tried.append(candidate)
    raise SimulatorError("cannot find the simulator (set %s to its path); tried: %s"
                         % (PROGRAM_VARIABLE, "; ".join(tried)))


@functools.lru_cache(maxsize=None)
def _exits_on_eof(program: str) -> bool:
    """Whether this simulator takes --exit-on-eof (it came with kt904r-sim 3.1)."""
    try:
        shown = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return False
    return "--exit-on-eof" in shown.stdout + shown.stderr


def _bound_to_parent() -> Optional[Callable[[], None]]:
    """What the child runs before exec: on Linux, SIGTERM when its parent thread ends."""
    if not sys.platform.startswith("linux"):
        return None
    libc = ctypes.CDLL(None, use_errno=True)
    parent = os.getpid()
    set_death_signal = 1  # PR_SET_PDEATHSIG

    def bind() -> None:
        libc.prctl(set_death_signal, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:  # the parent died before the call above
            os._exit(1)

    return bind


def _link_path() -> str:
    # Directly in the temporary directory, so that nothing stays once the simulator has
    # removed its link, even when this process was killed.
    return os.path.join(tempfile.gettempdir(), "kt904r-sim-%d-%s" % (os.getpid(), secrets.token_hex(6)))


Tags = Union[str, Iterable[str], None]


class Simulator:
    """kt904r-sim serving one reader.

    tags: the tags in the field, each in the simulator's tag syntax (see tag_spec); None for its
    default tag (04A1B2C3D4E5F607, keys as the slots' factory key), an empty list for an empty
    field. args: more options (``["--pace"]``, ``["--silent"]``, ...). program: the simulator's
    path (else find_program's search). timeout: seconds to wait for its start and each answer.
    """

    def __init__(self, tags: Tags = None, *, args: Sequence[str] = (), program: Optional[str] = None,
                 timeout: float = 5.0) -> None:
        self.timeout = timeout
        self.events: List[str] = []
        self.device = _link_path()
        argv = [find_program(program), "--link", self.device]
        bind = None
        if _exits_on_eof(argv[0]):
            argv.append("--exit-on-eof")
        else:
            bind = _bound_to_parent()
        if tags is not None:
            specs = [tags] if isinstance(tags, str) else list(tags)
            for spec in specs:
                argv += ["--tag", spec]
            if not specs:
                argv.append("--empty")
        argv += list(args)
        self._buffer = b""
        self._stderr: IO[bytes] = tempfile.TemporaryFile()
        try:
            self._process: Optional[subprocess.Popen[bytes]] = subprocess.Popen(
                argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
                preexec_fn=bind, close_fds=True)
        except OSError as error:
            self._stderr.close()
            raise SimulatorError("cannot start %s: %s" % (argv[0], error)) from None
        try:
            self.pty = self._line(time.monotonic() + timeout)
        except BaseException:
            self.close()
            raise

    @property
    def pid(self) -> int:
        if self._process is None:
            raise SimulatorError("the simulator is stopped")
        return self._process.pid

    def command(self, text: str) -> str:
        """Runs one prompt command (``help`` lists them) and gives its output lines, joined by
        newlines; SimulatorError with the simulator's words when it refuses. Lines printed
        unasked ("* beep", ...) are kept in ``events``."""
        if "\n" in text or "\r" in text:
            raise ValueError("a command is one line")
        process = self._running()
        assert process.stdin is not None
        try:
            process.stdin.write(text.encode() + b"\n")
            process.stdin.flush()
        except OSError as error:
            raise SimulatorError("the simulator's input is closed: %s" % error) from None
        deadline = time.monotonic() + self.timeout
        lines: List[str] = []
        while True:
            line = self._line(deadline)
            if line == "ok":
                return "\n".join(lines)
            if line.startswith("error: "):
                raise SimulatorError(mask_keys(line[len("error: "):]))
            lines.append(line)

    def put(self, uid: str, key: Optional[bytes] = None, sectors: Optional[Mapping[int, bytes]] = None,
            blocks: Optional[Mapping[int, bytes]] = None) -> None:
        """Puts a tag into the field (a known one keeps its blocks unless given)."""
        self.command("in " + tag_spec(uid, key, sectors, blocks))

    def take(self, uid: Optional[str] = None) -> None:
        """Takes a tag, or every tag, out of the field."""
        if uid is not None and not re.fullmatch(r"[0-9A-Fa-f]{16}", uid):
            raise ValueError("uid must be 16 hex digits")
        self.command("out" if uid is None else "out " + uid.upper())

    def stats(self) -> Dict[str, int]:
        """The simulator's counters: requests, replies, reports, bad-frames, ..."""
        words = self.command("stats").split()
        counters = {}
        for word in words[1:]:
            name, _, value = word.partition("=")
            counters[name] = int(value, 16 if name == "report-seq" else 10)
        return counters

    def close(self) -> None:
        """Stops the simulator (quit, then SIGTERM, then SIGKILL) and waits for it."""
        process, self._process = self._process, None
        if process is None:
            return
        try:
            assert process.stdin is not None
            process.stdin.write(b"quit\n")
            process.stdin.close()
        except OSError:
            pass
        for stop in (None, process.terminate, process.kill):
            if stop is not None:
                stop()
            try:
                process.wait(2)
                break
            except subprocess.TimeoutExpired:
                continue
        if process.stdout is not None:
            process.stdout.close()
        self._stderr.close()
        if os.path.islink(self.device):  # only when the simulator could not remove it
            os.unlink(self.device)

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_process", None) is not None:
            self.close()

    def __repr__(self) -> str:
        state = "pid %d" % self._process.pid if self._process is not None else "stopped"
        return "<orvelink.sim.Simulator %s %s>" % (self.device, state)

    def _running(self) -> "subprocess.Popen[bytes]":
        if self._process is None:
            raise SimulatorError("the simulator is stopped")
        return self._process

    def _line(self, deadline: float) -> str:
        """The next line of the simulator's output that is not an unasked event."""
        while True:
            end = self._buffer.find(b"\n")
            if end < 0:
                self._fill(deadline)
                continue
            line = self._buffer[:end].decode("utf-8", "replace").rstrip("\r")
            self._buffer = self._buffer[end + 1:]
            if line.startswith("* "):
                self.events.append(line[2:])
                continue
            return line

    def _fill(self, deadline: float) -> None:
        process = self._running()
        assert process.stdout is not None
        with selectors.DefaultSelector() as selector:
            selector.register(process.stdout, selectors.EVENT_READ)
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                raise SimulatorError("the simulator did not answer within %.1f s" % self.timeout)
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            status = process.wait(2)
            self._stderr.seek(0)
            said = self._stderr.read().decode("utf-8", "replace").strip().split("\n")[0]  # not the usage
            raise SimulatorError("the simulator ended (exit status %s)%s" % (status, ": " + mask_keys(said) if said else ""))
        self._buffer += chunk
