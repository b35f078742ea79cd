/* The reader library's 14 operations, as the console calls them.
 * A status is nonzero for success, 0 for failure. The first argument is always 0 and is not
 * looked at; nor is the int32_t* of CommRead and CommGetReturnData (it may be null), nor the
 * last argument of CommTagIDGet (always 1).
 * Buffers written: the command text fits in 10 bytes and the data text in 102 bytes,
 * terminators included; the library never writes more. CommTagIDGet, CommReadBlock and
 * CommVersion also write the data text into the buffer they are given (when not null), on
 * failure too: then it is the reason ("No tag", ...), as CommGetReturnData gives it.
 * Buffers read: a key (CommLoadKey, CommTempKey) is read up to its terminator and never past
 * 13 bytes (12 hex digits and the terminator), block data (CommWriteBlock) never past 33 (32
 * digits and the terminator), so a buffer may end right there. A text without its terminator
 * there, or a null pointer, is refused ("Bad key", "Bad block data") and nothing is sent. */
#ifndef READER_H
#define READER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define READER_CALL __stdcall
#else
#define READER_CALL
#endif

#if defined(_WIN32)
#if defined(ORVELINK_BUILDING)
#define READER_API __declspec(dllexport)
#else
#define READER_API __declspec(dllimport)
#endif
#else
#define READER_API __attribute__((visibility("default")))
#endif

#define READER_CMDBUF_SIZE 10
#define READER_DATABUF_SIZE 102

/* What the console and other hosts rely on: ports COM1 to COM8, blocks 00-3F (four to a
 * sector), key slots 01-20, and the digits of an identifier, a block and a key. */
#define READER_PORTS 8
#define READER_BLOCKS 64
#define READER_BLOCKS_PER_SECTOR 4
#define READER_SLOTS 32
#define READER_ID_DIGITS 16
#define READER_BLOCK_DIGITS 32
#define READER_KEY_DIGITS 12

/* The failure texts a failed operation leaves in DataBuf (docs/protocol.md 7.1 and 7.2).
 * Refused before anything is sent: */
#define READER_BAD_BLOCK "Bad block"
#define READER_BAD_SLOT "Bad slot"
#define READER_BAD_BLOCK_DATA "Bad block data"
#define READER_BAD_KEY "Bad key"
/* The line: */
#define READER_PORT_NOT_OPEN "Port not open"
#define READER_NO_REPLY "No reply"
#define READER_BAD_REPLY "Bad reply"
#define READER_LINE_LOST "Line lost"
#define READER_LINE_BUSY "Line busy"
/* The reader's error codes 01 to 06, and any other: */
#define READER_NO_TAG "No tag"
#define READER_AUTH_FAILED "Auth failed"
#define READER_BAD_ARGUMENT "Bad argument"
#define READER_UNKNOWN_COMMAND "Unknown command"
#define READER_BAD_FORMAT "Bad format"
#define READER_READ_ONLY "Read-only block"
#define READER_READER_ERROR "Reader error"
/* CommOpen: */
#define READER_NO_SUCH_PORT "No such port"
#define READER_NO_DEVICE "No device"
#define READER_PERMISSION_DENIED "Permission denied"
#define READER_NOT_SERIAL "Not a serial device"
#define READER_IN_USE "In use"
#define READER_NO_READER "No reader"
#define READER_OPEN_FAILED "Open failed"

#ifdef __cplusplus
extern "C" {
#endif

READER_API int32_t READER_CALL CommOpen(int32_t zero, int32_t port);
READER_API int32_t READER_CALL CommClose(int32_t zero);
READER_API int32_t READER_CALL CommRead(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf);
READER_API int32_t READER_CALL CommGetReturnData(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf);
READER_API int32_t READER_CALL CommTagIDAutoGet(int32_t zero);
READER_API int32_t READER_CALL CommTagIDGet(int32_t zero, char* dataBuf, int32_t one);
READER_API int32_t READER_CALL CommReadBlock(int32_t zero, int32_t block, char* dataBuf);
READER_API int32_t READER_CALL CommWriteBlock(int32_t zero, int32_t block, char* dataBuf);
READER_API int32_t READER_CALL CommSelectKey(int32_t zero, int32_t slot);
READER_API int32_t READER_CALL CommLoadKey(int32_t zero, int32_t slot, char* keyBuf);
READER_API int32_t READER_CALL CommTempKey(int32_t zero, int32_t slot, char* keyBuf);
READER_API int32_t READER_CALL CommVersion(int32_t zero, char* dataBuf);
READER_API int32_t READER_CALL CommReset(int32_t zero);
READER_API int32_t READER_CALL CommBuzzerBeep(int32_t zero);

#ifdef __cplusplus
}
#endif

#endif
