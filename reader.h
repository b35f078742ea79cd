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
