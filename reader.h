/* The reader library's 14 operations, as the console calls them.
 * The first argument is always 0. A status is nonzero for success, 0 for failure.
 * Buffers: the command text fits in 10 bytes and the data text in 102 bytes,
 * terminators included; the library never writes more. */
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
