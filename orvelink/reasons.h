// Why an operation failed, as a value. The one table of reasons: each value is the number
// orvelink.h gives it, and kReasons gives its text (reader.h's READER_* words) and, for a
// reader's error code, that code. A new reason is a number in orvelink.h, its name here and a
// row of kReasons. (Not reason.h: mingw-w64's windows.h includes one of its own, which a header
// of that name here would stand in for.)
#pragma once

#include "orvelink.h"
#include "reader.h"

#include <iterator>

namespace orvelink {

enum class Reason : int {
    None = ORVELINK_OK, // it did not fail
    // Refused before anything is sent:
    BadBlock = ORVELINK_BAD_BLOCK,
    BadSlot = ORVELINK_BAD_SLOT,
    BadBlockData = ORVELINK_BAD_BLOCK_DATA,
    BadKey = ORVELINK_BAD_KEY,
    BadUid = ORVELINK_BAD_UID,
    // The line:
    PortNotOpen = ORVELINK_PORT_NOT_OPEN,
    NoReply = ORVELINK_NO_REPLY,
    BadReply = ORVELINK_BAD_REPLY,
    LineLost = ORVELINK_LINE_LOST,
    LineBusy = ORVELINK_LINE_BUSY,
    // The reader's error codes 01 to 06, and any other:
    NoTag = ORVELINK_NO_TAG,
    AuthFailed = ORVELINK_AUTH_FAILED,
    BadArgument = ORVELINK_BAD_ARGUMENT,
    UnknownCommand = ORVELINK_UNKNOWN_COMMAND,
    BadFormat = ORVELINK_BAD_FORMAT,
    ReadOnly = ORVELINK_READ_ONLY,
    ReaderError = ORVELINK_READER_ERROR,
    // Opening a port:
    NoSuchPort = ORVELINK_NO_SUCH_PORT,
    NoDevice = ORVELINK_NO_DEVICE,
    PermissionDenied = ORVELINK_PERMISSION_DENIED,
    NotSerial = ORVELINK_NOT_SERIAL,
    InUse = ORVELINK_IN_USE,
    NoReader = ORVELINK_NO_READER,
    OpenFailed = ORVELINK_OPEN_FAILED,
    // Of orvelink.h's own operations:
    TagChanged = ORVELINK_TAG_CHANGED,
};

struct ReasonRow {
    Reason reason;
    const char* text; // what hosts see
    int readerCode;   // the reader's error code that means it; 0 for none
};

inline constexpr ReasonRow kReasons[] = {
    {Reason::None, "", 0},
    {Reason::BadBlock, READER_BAD_BLOCK, 0},
    {Reason::BadSlot, READER_BAD_SLOT, 0},
    {Reason::BadBlockData, READER_BAD_BLOCK_DATA, 0},
    {Reason::BadKey, READER_BAD_KEY, 0},
    {Reason::BadUid, "Bad identifier", 0},
    {Reason::PortNotOpen, READER_PORT_NOT_OPEN, 0},
    {Reason::NoReply, READER_NO_REPLY, 0},
    {Reason::BadReply, READER_BAD_REPLY, 0},
    {Reason::LineLost, READER_LINE_LOST, 0},
    {Reason::LineBusy, READER_LINE_BUSY, 0},
    {Reason::NoTag, READER_NO_TAG, 0x01},
    {Reason::AuthFailed, READER_AUTH_FAILED, 0x02},
    {Reason::BadArgument, READER_BAD_ARGUMENT, 0x03},
    {Reason::UnknownCommand, READER_UNKNOWN_COMMAND, 0x04},
    {Reason::BadFormat, READER_BAD_FORMAT, 0x05},
    {Reason::ReadOnly, READER_READ_ONLY, 0x06},
    {Reason::ReaderError, READER_READER_ERROR, 0}, // any other code
    {Reason::NoSuchPort, READER_NO_SUCH_PORT, 0},
    {Reason::NoDevice, READER_NO_DEVICE, 0},
    {Reason::PermissionDenied, READER_PERMISSION_DENIED, 0},
    {Reason::NotSerial, READER_NOT_SERIAL, 0},
    {Reason::InUse, READER_IN_USE, 0},
    {Reason::NoReader, READER_NO_READER, 0},
    {Reason::OpenFailed, READER_OPEN_FAILED, 0},
    {Reason::TagChanged, "Tag changed", 0},
};

// The row of a reason, by value: GCC's -fsanitize=undefined cannot fold a pointer into the table
// in a constant expression. A number outside the table gets "Reader error" and no code.
constexpr ReasonRow reasonRow(Reason reason)
{
    for (const ReasonRow& row : kReasons) {
        if (row.reason == reason)
            return row;
    }
    return {reason, READER_READER_ERROR, 0};
}

// reader.h's text for a reason ("" for None); "Reader error" for a number outside the table.
constexpr const char* reasonText(Reason reason)
{
    return reasonRow(reason).text;
}

// The reader's error code that means the reason; 0 when none does.
constexpr int readerCode(Reason reason)
{
    return reasonRow(reason).readerCode;
}

// The reason for a reader's error code: ReaderError for a code no row has.
constexpr Reason codeReason(int code)
{
    for (const ReasonRow& row : kReasons) {
        if (code != 0 && row.readerCode == code)
            return row.reason;
    }
    return Reason::ReaderError;
}

constexpr bool reasonsAscend()
{
    for (size_t i = 1; i < std::size(kReasons); ++i) {
        if (static_cast<int>(kReasons[i].reason) <= static_cast<int>(kReasons[i - 1].reason))
            return false;
    }
    return true;
}
static_assert(reasonsAscend(), "kReasons in the order of their numbers, each once");

} // namespace orvelink
