// A second program that wants the reader. `probe PORT` exits 0 when it could open COM<PORT>;
// `probe PORT read B` and `probe PORT write B DATA` also run that operation once and exit 0
// only when it succeeded. Its DataBuf goes to stdout.
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 1;
    int ok = CommOpen(0, port);
    if (ok && argc > 3) {
        const int block = std::atoi(argv[3]);
        char data[READER_DATABUF_SIZE] = {};
        if (std::strcmp(argv[2], "read") == 0) {
            ok = CommReadBlock(0, block, data);
        } else if (std::strcmp(argv[2], "write") == 0 && argc > 4) {
            std::snprintf(data, sizeof data, "%s", argv[4]);
            ok = CommWriteBlock(0, block, data);
        } else {
            ok = 0;
        }
    }
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    CommGetReturnData(0, nullptr, cmd, data);
    std::printf("%s\n", data);
    CommClose(0);
    return ok ? 0 : 1;
}
