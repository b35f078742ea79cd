"""The exceptions: one class for each value of orvelink.h's orvelink_result, under ReaderError.

Each class carries its value as ``code``; the reason's words come from the library
(orvelink_result_text), so the texts live in one place. The test suite holds this list against
the enum in orvelink.h.
"""

from __future__ import annotations

from typing import Dict, Optional, Type


class ReaderError(Exception):
    """A reader operation failed.

    ``code`` is the orvelink_result value, ``reason`` its text ("No tag", ...), ``device`` the
    reader's device, ``detail`` more about it when there is more (why an open failed).
    """

    code = 0

    def __init__(self, reason: str, device: str = "", detail: str = "", code: Optional[int] = None) -> None:
        self.reason = reason
        self.device = device
        self.detail = detail
        if code is not None:
            self.code = code
        message = reason
        if detail:
            message += ": " + detail
        elif device:
            message += " (" + device + ")"
        super().__init__(message)


class RefusedArgument(ReaderError, ValueError):
    """The library refused an argument before sending anything (the package checks them first,
    so this is seen only when the two disagree)."""


class BadBlock(RefusedArgument):
    code = 1


class BadSlot(RefusedArgument):
    code = 2


class BadBlockData(RefusedArgument):
    code = 3


class BadKey(RefusedArgument):
    code = 4


class BadIdentifier(RefusedArgument):
    code = 5


class LineError(ReaderError):
    """The line failed: nothing, or nothing valid, came back."""


class PortNotOpen(LineError):
    code = 10


class NoReply(LineError):
    code = 11


class BadReply(LineError):
    code = 12


class LineLost(LineError):
    """The line is gone (an adapter unplugged); Reader.reopen() may bring it back."""

    code = 13


class LineBusy(LineError):
    code = 14


class ReaderRefused(ReaderError):
    """The reader answered with one of its error codes."""


class NoTag(ReaderRefused):
    code = 21


class AuthFailed(ReaderRefused):
    code = 22


class BadArgument(ReaderRefused):
    code = 23


class UnknownCommand(ReaderRefused):
    code = 24


class BadFormat(ReaderRefused):
    code = 25


class ReadOnlyBlock(ReaderRefused):
    code = 26


class OtherReaderError(ReaderRefused):
    """An error code the protocol does not name."""

    code = 29


class OpenError(ReaderError):
    """The reader could not be opened; ``reason`` says which way, ``detail`` what the OS said
    (the group that owns the device, the process that holds it)."""


class NoSuchPort(OpenError):
    code = 30


class NoDevice(OpenError):
    code = 31


class PermissionDenied(OpenError):
    code = 32


class NotASerialDevice(OpenError):
    code = 33


class InUse(OpenError):
    code = 34


class NoReader(OpenError):
    code = 35


class OpenFailed(OpenError):
    code = 36


class TagChanged(ReaderError):
    """write_block(expect_uid=...) found another tag in the field and wrote nothing."""

    code = 40


def _leaves(base: Type[ReaderError]) -> Dict[int, Type[ReaderError]]:
    table: Dict[int, Type[ReaderError]] = {}
    for sub in base.__subclasses__():
        if "code" in vars(sub):
            table[sub.code] = sub
        table.update(_leaves(sub))
    return table


BY_CODE: Dict[int, Type[ReaderError]] = _leaves(ReaderError)


def error_class(code: int) -> Type[ReaderError]:
    """The class for a result value; ReaderError itself for a value this package does not know."""
    return BY_CODE.get(code, ReaderError)
