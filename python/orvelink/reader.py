"""orvelink.Reader: one reader on one device, over a handle of liborvelink (orvelink.h)."""

from __future__ import annotations

import ctypes
import logging
import os
import threading
import time
from types import TracebackType
from typing import Any, Callable, Iterator, NamedTuple, Optional, Type, Union

from . import _library
from ._library import BLOCK_SIZE, KEY_SIZE, UID_SIZE
from .errors import PortNotOpen, ReaderError, error_class

# One record a finished operation: what was sent and what came back, never a key (the library
# keeps neither keys nor block data in the sent text). The pytest plugin collects these.
exchange_log = logging.getLogger("orvelink.exchange")

BytesLike = Union[bytes, bytearray, memoryview]
Device = Union[str, "os.PathLike[str]"]

BLOCKS = range(0, 64)
SLOTS = range(1, 33)
# The longest wait on the line in one call, so that Ctrl-C and close() get their turn.
_REPORT_SLICE_MS = 200


class Exchange(NamedTuple):
    """The last operation's request ("K0 05") and what came back or why it failed."""

    sent: str
    received: str


class Identity(NamedTuple):
    """A tag's identifier (16 uppercase hex digits) and the number of tags in the field (1-9, 9
    meaning nine or more)."""

    uid: str
    tags: int


class Report(NamedTuple):
    """A report of continuous identification."""

    uid: str
    tags: int
    counter: int


def _check_int(name: str, value: object, allowed: range) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if value not in allowed:
        raise ValueError("%s %d is outside %d-%d" % (name, value, allowed.start, allowed.stop - 1))
    return value


def _check_bytes(name: str, value: object, size: int) -> memoryview:
    # The message names the length, never the content: a key must not show up in a traceback.
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes, not %s" % (name, type(value).__name__))
    view = memoryview(value).cast("B")
    if view.nbytes != size:
        raise ValueError("%s must be %d bytes, not %d" % (name, size, view.nbytes))
    return view


def _check_uid(value: object) -> bytes:
    if not isinstance(value, str):
        raise TypeError("expect_uid must be a str of 16 hex digits, not %s" % type(value).__name__)
    if len(value) != UID_SIZE - 1 or any(c not in "0123456789abcdefABCDEF" for c in value):
        raise ValueError("expect_uid must be 16 hex digits, not %r" % value)
    return value.encode("ascii")


def _device_bytes(device: Device) -> bytes:
    path = os.fspath(device)
    if not isinstance(path, str):
        raise TypeError("device must be a str or a path, not %s" % type(path).__name__)
    encoded = os.fsencode(path)
    if not encoded or b"\0" in encoded:
        raise ValueError("device must be a non-empty path without NUL characters")
    return encoded


def _text(buffer: "ctypes.Array[ctypes.c_char]") -> str:
    return buffer.value.decode("ascii", "replace")


class Reader:
    """A KT-904R reader on a serial device (a path, or "COMn" mapped as the console maps it).

    Opening sends the hello and raises an OpenError subclass when it fails, its message saying
    why (the group that owns the device, what holds it). Every operation raises a ReaderError
    subclass when the reader refuses or does not answer; a wrong argument raises ValueError or
    TypeError before anything is sent. Calls on one Reader from several threads wait for each
    other; calls on different Readers run side by side (the library releases the interpreter
    while it waits on the line).

        with Reader("/dev/ttyUSB0") as reader:
            uid = reader.uid()
            reader.write_block(4, bytes(16), expect_uid=uid)
    """

    def __init__(self, device: Device) -> None:
        encoded = _device_bytes(device)
        self.device: str = os.fspath(device)
        self._lib = _library.library()
        self._lock = threading.Lock()
        self._block = (ctypes.c_uint8 * BLOCK_SIZE)()
        self._uid = ctypes.create_string_buffer(UID_SIZE)
        self._count = ctypes.c_int()
        handle = ctypes.c_void_p()
        detail = ctypes.create_string_buffer(_library.DETAIL_SIZE)
        code = self._lib.orvelink_open(encoded, ctypes.byref(handle), detail, len(detail))
        if code != 0:
            raise self._error(code, _text(detail))
        self._handle: Optional[ctypes.c_void_p] = handle

    # -- life

    def close(self) -> None:
        """Closes the line; harmless when already closed."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.orvelink_close(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        return "<orvelink.Reader %r %s>" % (self.device, "closed" if self.closed else "open")

    def reopen(self) -> None:
        """Opens the same device afresh after LineLost (an adapter unplugged and back)."""
        detail = ctypes.create_string_buffer(_library.DETAIL_SIZE)
        self._run(lambda h: self._lib.orvelink_reopen(h, detail, len(detail)), lambda: _text(detail))

    # -- operations

    def uid(self) -> str:
        """The identifier of the first tag that entered the field: 16 uppercase hex digits."""
        return self.identify().uid

    def identify(self) -> Identity:
        """The first tag's identifier and the number of tags in the field."""
        with self._lock:  # the buffers are the reader's: read them before another call may
            code = self._lib.orvelink_uid(self._open_handle(), self._uid, ctypes.byref(self._count))
            found = Identity(_text(self._uid), self._count.value)
            self._finish(code)
        return found

    def read_block(self, block: int) -> bytes:
        """Block 0-63's 16 bytes."""
        _check_int("block", block, BLOCKS)
        with self._lock:
            code = self._lib.orvelink_read_block(self._open_handle(), block, self._block)
            data = bytes(self._block)
            self._finish(code)
        return data

    def write_block(self, block: int, data: BytesLike, expect_uid: Optional[str] = None) -> None:
        """Writes 16 bytes into a block. With expect_uid, the tag is identified first and
        TagChanged raised, nothing written, when another tag is in the field."""
        _check_int("block", block, BLOCKS)
        buffer = (ctypes.c_uint8 * BLOCK_SIZE).from_buffer_copy(_check_bytes("data", data, BLOCK_SIZE))
        expected = None if expect_uid is None else _check_uid(expect_uid)
        self._run(lambda h: self._lib.orvelink_write_block(h, block, buffer, expected))

    def select_key(self, slot: int) -> None:
        """Makes slot 1-32 the one whose key block access uses."""
        _check_int("slot", slot, SLOTS)
        self._run(lambda h: self._lib.orvelink_select_key(h, slot))

    def load_key(self, slot: int, key: BytesLike) -> None:
        """Stores a 6-byte key in slot 1-32 (kept across reset)."""
        self._send_key(self._lib.orvelink_load_key, slot, key)

    def temp_key(self, slot: int, key: BytesLike) -> None:
        """Sets a temporary 6-byte key for slot 1-32 (cleared by reset)."""
        self._send_key(self._lib.orvelink_temp_key, slot, key)

    def version(self) -> str:
        """The reader's version text."""
        text = ctypes.create_string_buffer(_library.VERSION_SIZE)
        self._run(lambda h: self._lib.orvelink_version(h, text, len(text)))
        return _text(text)

    def reset(self) -> None:
        """Resets the reader: temporary keys cleared, slot 1 selected, continuous mode off."""
        self._run(self._lib.orvelink_reset)

    def beep(self) -> None:
        """Sounds the reader's buzzer."""
        self._run(self._lib.orvelink_beep)

    def reports(self, timeout: Optional[float] = None) -> "Reports":
        """Starts continuous identification and gives the reported identifiers as they come.

        timeout is the longest wait in seconds for the next report; the iteration ends when
        none comes in that time (None: it waits for ever). Closing the iterator (or leaving its
        with block) ends continuous mode.

            with reader.reports(timeout=5) as reports:
                for uid in reports:
                    ...
        """
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, (int, float))
                                    or not timeout >= 0):
            raise ValueError("timeout must be None or a number of seconds, at least 0")
        return Reports(self, timeout)

    @property
    def last_exchange(self) -> Exchange:
        """The last operation's sent and received texts, as the console's exchange lines."""
        with self._lock:
            return self._exchange(self._open_handle())

    # -- the calls

    def _send_key(self, function: Callable[..., Any], slot: int, key: BytesLike) -> None:
        _check_int("slot", slot, SLOTS)
        buffer = (ctypes.c_uint8 * KEY_SIZE).from_buffer_copy(_check_bytes("key", key, KEY_SIZE))
        try:
            self._run(lambda h: function(h, slot, buffer))
        finally:
            ctypes.memset(buffer, 0, KEY_SIZE)

    def _run(self, call: Callable[[ctypes.c_void_p], Any], detail: Callable[[], str] = lambda: "") -> None:
        with self._lock:
            code = int(call(self._open_handle()))
            self._finish(code, detail)

    def _open_handle(self) -> ctypes.c_void_p:
        handle = self._handle
        if handle is None:
            raise PortNotOpen(_library.result_text(PortNotOpen.code), self.device, "the reader is closed")
        return handle

    def _finish(self, code: int, detail: Callable[[], str] = lambda: "") -> None:
        # Under the lock: the exchange logged is this call's.
        if exchange_log.isEnabledFor(logging.DEBUG):
            assert self._handle is not None
            sent, received = self._exchange(self._handle)
            exchange_log.debug("%s: %s -> %s", self.device, sent, received,
                               extra={"orvelink_device": self.device, "orvelink_sent": sent,
                                      "orvelink_received": received})
        if code != 0:
            raise self._error(code, detail())

    def _exchange(self, handle: ctypes.c_void_p) -> Exchange:
        sent = ctypes.create_string_buffer(_library.SENT_SIZE)
        received = ctypes.create_string_buffer(_library.RECEIVED_SIZE)
        self._lib.orvelink_last_exchange(handle, sent, len(sent), received, len(received))
        return Exchange(_text(sent), _text(received))

    def _error(self, code: int, detail: str = "") -> ReaderError:
        return error_class(code)(_library.result_text(code), self.device, detail, code)


class Reports(Iterator[str]):
    """The identifiers of continuous identification (Reader.reports); ``last`` is the newest
    Report with its tag count and counter."""

    def __init__(self, reader: Reader, timeout: Optional[float]) -> None:
        self._reader = reader
        self._timeout = timeout
        self._report = _library.Report()
        self._got = ctypes.c_int()
        self.last: Optional[Report] = None
        self._open = False
        reader._run(reader._lib.orvelink_start_reports)
        self._open = True

    def __iter__(self) -> "Reports":
        return self

    def __next__(self) -> str:
        deadline = None if self._timeout is None else time.monotonic() + self._timeout
        while self._open:
            wait = _REPORT_SLICE_MS
            if deadline is not None:
                wait = max(0, min(wait, int((deadline - time.monotonic()) * 1000)))
            if self._wait(wait):
                assert self.last is not None
                return self.last.uid
            if deadline is not None and time.monotonic() >= deadline:
                break
        self.close()
        raise StopIteration

    def _wait(self, wait_ms: int) -> bool:
        reader = self._reader
        with reader._lock:
            code = reader._lib.orvelink_next_report(reader._open_handle(), wait_ms, ctypes.byref(self._report),
                                                   ctypes.byref(self._got))
        if code != 0:
            self._open = False
            raise reader._error(code)
        if not self._got.value:
            return False
        report = self._report
        self.last = Report(report.uid.decode("ascii", "replace"), report.tags, report.counter)
        return True

    def close(self) -> None:
        """Ends continuous mode (sends E0); harmless when already ended or the reader is closed."""
        if self._open:
            self._open = False
            if not self._reader.closed:
                self._reader._run(self._reader._lib.orvelink_stop_reports)

    def _abandon(self) -> None:
        # From the garbage collector, which may run inside a call on the same reader in this
        # thread: then the lock is taken, and continuous mode stays on rather than deadlock.
        reader = self._reader
        if self._open and reader._lock.acquire(blocking=False):
            try:
                self._open = False
                if reader._handle is not None:
                    reader._lib.orvelink_stop_reports(reader._handle)
            finally:
                reader._lock.release()

    def __enter__(self) -> "Reports":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if kind is None:
            self.close()
            return
        try:
            self.close()
        except ReaderError:
            pass  # the exception on its way out says more

    def __del__(self) -> None:
        if getattr(self, "_open", False):
            self._abandon()
