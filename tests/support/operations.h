/* The library's 14 operations in the order of reader.h, each with the name of its fuzz target
 * (tests/fuzz), or none for the two that send no request of their own: the one list of them for
 * the probes, the fuzzers and the fault matrix. The build checks it against reader.h
 * (operations.cmake). C and C++:  #define ROW(name, fuzz) ...  KT904R_OPERATIONS(ROW) */
#ifndef KT904R_TEST_OPERATIONS_H
#define KT904R_TEST_OPERATIONS_H

#define KT904R_OPERATIONS(X) \
    X(CommOpen, open) \
    X(CommClose, none) \
    X(CommRead, read) \
    X(CommGetReturnData, none) \
    X(CommTagIDAutoGet, autoget) \
    X(CommTagIDGet, tagidget) \
    X(CommReadBlock, readblock) \
    X(CommWriteBlock, writeblock) \
    X(CommSelectKey, selectkey) \
    X(CommLoadKey, loadkey) \
    X(CommTempKey, tempkey) \
    X(CommVersion, version) \
    X(CommReset, reset) \
    X(CommBuzzerBeep, beep)

/* The names as strings, for a table: { KT904R_OPERATIONS(KT904R_OPERATION_NAME) } */
#define KT904R_OPERATION_NAME(name, fuzz) #name,

#endif
