/* The reader as a host program on Windows sees it: opens COM<argv[1]> and prints what the
 * version and block 1 give, one line each, for tests/windows/sim_port.sh. */
#include <stdio.h>
#include <stdlib.h>

#include "reader.h"

int main(int argc, char** argv)
{
    const int port = argc > 1 ? atoi(argv[1]) : 1;
    char data[READER_DATABUF_SIZE] = "";
    if (!CommOpen(0, port))
        return 1;
    const int version = CommVersion(0, data);
    printf("version %d %s\n", version, data);
    const int block = CommReadBlock(0, 1, data);
    printf("block %d %s\n", block, data);
    CommClose(0);
    return version && block ? 0 : 1;
}
