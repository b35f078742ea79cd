// Why an operation failed, as a value: its text (reader.h's READER_* words) is given once,
// at the C boundary, in reader.cpp.
#pragma once

namespace orvelink {

enum class Reason {
    None, // it did not fail
    // Refused before anything is sent:
    BadBlock,
    BadSlot,
    BadBlockData,
    BadKey,
    // The line:
    PortNotOpen,
    NoReply,
    BadReply,
    LineLost,
    LineBusy,
    // The reader's error codes 01 to 06, and any other:
    NoTag,
    AuthFailed,
    BadArgument,
    UnknownCommand,
    BadFormat,
    ReadOnly,
    ReaderError,
    // Opening a port:
    NoSuchPort,
    NoDevice,
    PermissionDenied,
    NotSerial,
    InUse,
    NoReader,
    OpenFailed,
};

// reader.h's text for a reason ("" for None); defined in reader.cpp, beside the operations.
const char* reasonText(Reason reason);

} // namespace orvelink
