/* bench-loop-handle: COUNT block reads through a reader handle of orvelink.h, timed inside the
 * process with the open left out, for bench_python.py to hold the same reads from Python
 * against. Prints the loop's seconds.
 *
 *   bench-loop-handle DEVICE COUNT BLOCK */
#include "orvelink.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench-loop-handle DEVICE COUNT BLOCK\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const int block = (int)strtol(argv[3], NULL, 10);
    orvelink_reader* reader = NULL;
    char detail[256];
    orvelink_result result = orvelink_open(argv[1], &reader, detail, sizeof detail);
    if (result != ORVELINK_OK) {
        fprintf(stderr, "bench-loop-handle: %s: %s\n", orvelink_result_text(result), detail);
        return 1;
    }
    uint8_t data[16];
    const double start = now();
    for (long i = 0; i < count && result == ORVELINK_OK; ++i)
        result = orvelink_read_block(reader, block, data);
    const double seconds = now() - start;
    orvelink_close(reader);
    if (result != ORVELINK_OK) {
        fprintf(stderr, "bench-loop-handle: read failed: %s\n", orvelink_result_text(result));
        return 1;
    }
    printf("%.9f\n", seconds);
    return 0;
}
