/* bench-loop-handle: block reads or station cycles through a reader handle of orvelink.h, timed
 * inside the process with the open left out, for bench_python.py to hold the same from Python
 * against.
 *
 *   bench-loop-handle DEVICE COUNT BLOCK    COUNT reads of BLOCK; prints the loop's seconds
 *   bench-loop-handle DEVICE COUNT cycle    COUNT cycles (identify, write blocks 4-7, read them
 *                                           back); prints each cycle's seconds, one a line */
#include "orvelink.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static orvelink_result cycle(orvelink_reader* reader)
{
    static const uint8_t data[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    char uid[17];
    uint8_t back[16];
    orvelink_result result = orvelink_uid(reader, uid, NULL);
    for (int block = 4; block < 8 && result == ORVELINK_OK; ++block)
        result = orvelink_write_block(reader, block, data, NULL);
    for (int block = 4; block < 8 && result == ORVELINK_OK; ++block)
        result = orvelink_read_block(reader, block, back);
    return result;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench-loop-handle DEVICE COUNT BLOCK|cycle\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const int cycles = strcmp(argv[3], "cycle") == 0;
    const int block = cycles ? 0 : (int)strtol(argv[3], NULL, 10);
    orvelink_reader* reader = NULL;
    char detail[256];
    orvelink_result result = orvelink_open(argv[1], &reader, detail, sizeof detail);
    if (result != ORVELINK_OK) {
        fprintf(stderr, "bench-loop-handle: %s: %s\n", orvelink_result_text(result), detail);
        return 1;
    }
    uint8_t data[16];
    const double start = now();
    for (long i = 0; i < count && result == ORVELINK_OK; ++i) {
        if (cycles) {
            const double from = now();
            result = cycle(reader);
            printf("%.9f\n", now() - from);
        } else {
            result = orvelink_read_block(reader, block, data);
        }
    }
    const double seconds = now() - start;
    orvelink_close(reader);
    if (result != ORVELINK_OK) {
        fprintf(stderr, "bench-loop-handle: %s\n", orvelink_result_text(result));
        return 1;
    }
    if (!cycles)
        printf("%.9f\n", seconds);
    return 0;
}
