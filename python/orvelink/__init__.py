"""The KT-904R reader from Python, over liborvelink's reader handles (orvelink.h).

    import orvelink

    with orvelink.Reader("/dev/ttyUSB0") as reader:
        uid = reader.uid()                          # "04A1B2C3D4E5F607"
        reader.write_block(4, bytes(range(16)), expect_uid=uid)
        assert reader.read_block(4) == bytes(range(16))

Failures raise ReaderError subclasses (NoTag, AuthFailed, ReadOnlyBlock, NoReply, LineLost,
OpenError, TagChanged, ...), each with ``reason`` (the library's text) and ``code`` (its
orvelink_result value). orvelink.sim runs the simulator; the pytest plugin (fixtures
``reader`` and ``kt904r_sim``, option ``--kt904r-device``) is orvelink.pytest_plugin.
"""

from ._library import LibraryError
from .errors import (AuthFailed, BadArgument, BadBlock, BadBlockData, BadFormat, BadIdentifier, BadKey, BadReply, BadSlot,
                     InUse, LineBusy, LineError, LineLost, NoDevice, NoReader, NoReply, NoSuchPort, NoTag,
                     NotASerialDevice, OpenError, OpenFailed, OtherReaderError, PermissionDenied, PortNotOpen,
                     ReaderError, ReaderRefused, ReadOnlyBlock, RefusedArgument, TagChanged, UnknownCommand)
from .reader import Exchange, Identity, Reader, Report, Reports

__version__ = "3.1.0"

__all__ = [
    "AuthFailed", "BadArgument", "BadBlock", "BadBlockData", "BadFormat", "BadIdentifier", "BadKey", "BadReply", "BadSlot",
    "Exchange", "Identity", "InUse", "LibraryError", "LineBusy", "LineError", "LineLost", "NoDevice", "NoReader",
    "NoReply", "NoSuchPort", "NoTag", "NotASerialDevice", "OpenError", "OpenFailed", "OtherReaderError",
    "PermissionDenied", "PortNotOpen", "ReadOnlyBlock", "Reader", "ReaderError", "ReaderRefused", "Report",
    "Reports", "RefusedArgument", "TagChanged", "UnknownCommand",
]
