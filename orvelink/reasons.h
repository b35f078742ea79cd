// Why an operation failed, as a value. The one list of reasons, each once: its name here, its
// number in orvelink.h, its text (reader.h's READER_* words, where reader.h's operations give it),
// and the reader's error code that means it (0 for none). A new reason is its number in
// orvelink.h (and its text in reader.h when reader.h's operations give it) and one row below.
// (Not reason.h: mingw-w64's windows.h includes one of its own, which a header of that name here
// would stand in for.)
#pragma once

#include "orvelink.h"
#include "reader.h"

#include <iterator>

#define ORVELINK_REASONS(X)                                                                            \
    X(None, ORVELINK_OK, "", 0) /* it did not fail */                                                  \
    /* Refused before anything is sent: */                                                             \
    X(BadBlock, ORVELINK_BAD_BLOCK, READER_BAD_BLOCK, 0)                                               \
    X(BadSlot, ORVELINK_BAD_SLOT, READER_BAD_SLOT, 0)                                                  \
    X(BadBlockData, ORVELINK_BAD_BLOCK_DATA, READER_BAD_BLOCK_DATA, 0)                                 \
    X(BadKey, ORVELINK_BAD_KEY, READER_BAD_KEY, 0)                                                     \
    X(BadUid, ORVELINK_BAD_UID, "Bad identifier", 0)                                                   \
    /* The line: */                                                                                    \
    X(PortNotOpen, ORVELINK_PORT_NOT_OPEN, READER_PORT_NOT_OPEN, 0)                                    \
    X(NoReply, ORVELINK_NO_REPLY, READER_NO_REPLY, 0)                                                  \
    X(BadReply, ORVELINK_BAD_REPLY, READER_BAD_REPLY, 0)                                               \
    X(LineLost, ORVELINK_LINE_LOST, READER_LINE_LOST, 0)                                               \
    X(LineBusy, ORVELINK_LINE_BUSY, READER_LINE_BUSY, 0)                                               \
    /* The reader's error codes 01 to 06, and any other: */                                            \
    X(NoTag, ORVELINK_NO_TAG, READER_NO_TAG, 0x01)                                                     \
    X(AuthFailed, ORVELINK_AUTH_FAILED, READER_AUTH_FAILED, 0x02)                                      \
    X(BadArgument, ORVELINK_BAD_ARGUMENT, READER_BAD_ARGUMENT, 0x03)                                   \
    X(UnknownCommand, ORVELINK_UNKNOWN_COMMAND, READER_UNKNOWN_COMMAND, 0x04)                          \
    X(BadFormat, ORVELINK_BAD_FORMAT, READER_BAD_FORMAT, 0x05)                                         \
    X(ReadOnly, ORVELINK_READ_ONLY, READER_READ_ONLY, 0x06)                                            \
    X(ReaderError, ORVELINK_READER_ERROR, READER_READER_ERROR, 0) /* any other code */                 \
    /* Opening a port: */                                                                              \
    X(NoSuchPort, ORVELINK_NO_SUCH_PORT, READER_NO_SUCH_PORT, 0)                                       \
    X(NoDevice, ORVELINK_NO_DEVICE, READER_NO_DEVICE, 0)                                               \
    X(PermissionDenied, ORVELINK_PERMISSION_DENIED, READER_PERMISSION_DENIED, 0)                       \
    X(NotSerial, ORVELINK_NOT_SERIAL, READER_NOT_SERIAL, 0)                                            \
    X(InUse, ORVELINK_IN_USE, READER_IN_USE, 0)                                                        \
    X(NoReader, ORVELINK_NO_READER, READER_NO_READER, 0)                                               \
    X(OpenFailed, ORVELINK_OPEN_FAILED, READER_OPEN_FAILED, 0)                                         \
    /* Of orvelink.h's own operations: */                                                              \
    X(TagChanged, ORVELINK_TAG_CHANGED, "Tag changed", 0)

namespace orvelink {

enum class Reason : int {
#define ORVELINK_REASON_VALUE(name, number, text, code) name = number,
    ORVELINK_REASONS(ORVELINK_REASON_VALUE)
#undef ORVELINK_REASON_VALUE
};

struct ReasonRow {
    Reason reason;
    const char* text; // what hosts see
    int readerCode;   // the reader's error code that means it; 0 for none
};

inline constexpr ReasonRow kReasons[] = {
#define ORVELINK_REASON_ROW(name, number, text, code) {Reason::name, text, code},
    ORVELINK_REASONS(ORVELINK_REASON_ROW)
#undef ORVELINK_REASON_ROW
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
