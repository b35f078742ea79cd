/*
 * Defines the 14 reader.h operations without a line behind them: each ignores its inputs and
 * returns 0. CommGetReturnData also empties its two text buffers, so both must be non-null and
 * hold at least one character.
 */
#include "reader.h"
extern "C" {
int32_t CommOpen(int32_t, int32_t) { return 0; }
int32_t CommClose(int32_t) { return 0; }
int32_t CommRead(int32_t, int32_t*, char*, char*) { return 0; }
int32_t CommGetReturnData(int32_t, int32_t*, char* c, char* d) { c[0] = 0; d[0] = 0; return 0; }
int32_t CommTagIDAutoGet(int32_t) { return 0; }
int32_t CommTagIDGet(int32_t, char*, int32_t) { return 0; }
int32_t CommReadBlock(int32_t, int32_t, char*) { return 0; }
int32_t CommWriteBlock(int32_t, int32_t, char*) { return 0; }
int32_t CommSelectKey(int32_t, int32_t) { return 0; }
int32_t CommLoadKey(int32_t, int32_t, char*) { return 0; }
int32_t CommTempKey(int32_t, int32_t, char*) { return 0; }
int32_t CommVersion(int32_t, char*) { return 0; }
int32_t CommReset(int32_t) { return 0; }
int32_t CommBuzzerBeep(int32_t) { return 0; }
}
