// A second program that wants the reader. `probe PORT` exits 0 when it could open COM<PORT>;
// `probe PORT read B` and `probe PORT write B DATA` also run that operation once and exit 0
// only when it succeeded. With `--wait` before the operation it prints "opened" once the port
// is open and waits for a line on stdin first. The last DataBuf text goes to stdout.
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 1;
    int ok = CommOpen(0, port);
    int at = 2;
    if (ok && at < argc && std::strcmp(argv[at], "--wait") == 0) {
        ++at;
        std::printf("opened\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            ok = 0;
    }
    if (ok && at + 1 < argc) {
        const int block = std::atoi(argv[at + 1]);
        char data[READER_DATABUF_SIZE] = {};
        if (std::strcmp(argv[at], "read") == 0) {
            ok = CommReadBlock(0, block, data);
        } else if (std::strcmp(argv[at], "write") == 0 && at + 2 < argc) {
            std::snprintf(data, sizeof data, "%s", argv[at + 2]);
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
