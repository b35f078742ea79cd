/* bench-loop-library: COUNT block reads through liborvelink as a whole process, start-up and
 * CommOpen included, for bench_roundtrip's whole-process loops.
 *
 *   bench-loop-library DEVICE COUNT BLOCK */
#include "reader.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench-loop-library DEVICE COUNT BLOCK\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const int32_t block = (int32_t)strtol(argv[3], NULL, 10);
    setenv("ORVELINK_COM1", argv[1], 1);
    if (!CommOpen(0, 1)) {
        fprintf(stderr, "bench-loop-library: CommOpen failed\n");
        return 1;
    }
    char data[READER_DATABUF_SIZE];
    for (long i = 0; i < count; ++i) {
        if (!CommReadBlock(0, block, data)) {
            fprintf(stderr, "bench-loop-library: read %ld failed: %s\n", i, data);
            return 1;
        }
    }
    CommClose(0);
    return 0;
}
