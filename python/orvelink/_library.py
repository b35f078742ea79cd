"""Finding liborvelink and declaring the functions of orvelink.h that the package calls.

The library is loaded on first use, not on import, so that the package (and its pytest plugin,
which pytest loads into every run) imports on a machine without it.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional

LIBRARY_VARIABLE = "ORVELINK_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "orvelink.dll"
else:
    LIBRARY_NAME = "liborvelink.so.1"

UID_SIZE = 17
BLOCK_SIZE = 16
KEY_SIZE = 6
# The sizes orvelink_last_exchange fills at most, terminators included.
SENT_SIZE = 10
RECEIVED_SIZE = 102
DETAIL_SIZE = 512
VERSION_SIZE = 256


class LibraryError(OSError):
    """liborvelink could not be loaded; the message names every place that was tried."""


class Report(ctypes.Structure):
    _fields_ = [
        ("uid", ctypes.c_char * UID_SIZE),
        ("tags", ctypes.c_int),
        ("counter", ctypes.c_uint16),
    ]


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def candidates() -> List[str]:
    """Where the library is looked for, in order: ORVELINK_LIBRARY alone when it is set, else
    the system's loader by soname, then the package's own directory."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        return [chosen]
    return [LIBRARY_NAME, os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)]


def library() -> ctypes.CDLL:
    """The loaded library, loading it on the first call."""
    global _library, _path
    with _lock:
        if _library is None:
            failures = []
            for candidate in candidates():
                try:
                    loaded = ctypes.CDLL(candidate)
                except OSError as error:
                    failures.append("%s (%s)" % (candidate, error))
                    continue
                _declare(loaded)
                _library, _path = loaded, candidate
                break
            else:
                raise LibraryError("cannot load liborvelink; tried: " + "; ".join(failures))
        return _library


def loaded_from() -> Optional[str]:
    """The name or path the library was loaded by, once it is loaded."""
    return _path


def _declare(lib: ctypes.CDLL) -> None:
    c_int, c_char_p, c_size_t = ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t
    handle = ctypes.c_void_p
    block = ctypes.POINTER(ctypes.c_uint8)
    signatures = {
        "orvelink_result_text": (c_char_p, [c_int]),
        "orvelink_open": (c_int, [c_char_p, ctypes.POINTER(handle), ctypes.c_char_p, c_size_t]),
        "orvelink_close": (None, [handle]),
        "orvelink_reopen": (c_int, [handle, ctypes.c_char_p, c_size_t]),
        "orvelink_uid": (c_int, [handle, ctypes.c_char_p, ctypes.POINTER(c_int)]),
        "orvelink_read_block": (c_int, [handle, c_int, block]),
        "orvelink_write_block": (c_int, [handle, c_int, block, c_char_p]),
        "orvelink_select_key": (c_int, [handle, c_int]),
        "orvelink_load_key": (c_int, [handle, c_int, block]),
        "orvelink_temp_key": (c_int, [handle, c_int, block]),
        "orvelink_version": (c_int, [handle, ctypes.c_char_p, c_size_t]),
        "orvelink_reset": (c_int, [handle]),
        "orvelink_beep": (c_int, [handle]),
        "orvelink_start_reports": (c_int, [handle]),
        "orvelink_stop_reports": (c_int, [handle]),
        "orvelink_next_report": (c_int, [handle, c_int, ctypes.POINTER(Report), ctypes.POINTER(c_int)]),
        "orvelink_last_exchange": (None, [handle, ctypes.c_char_p, c_size_t, ctypes.c_char_p, c_size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def result_text(code: int) -> str:
    """orvelink_result_text: the reason's words for a result value."""
    text: bytes = library().orvelink_result_text(code)
    return text.decode("ascii", "replace")
