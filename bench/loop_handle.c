/* The C side of bench_python.py: block reads and station cycles through a reader handle of
 * orvelink.h, in C, loaded into the same process as the Python it is held against (a shared
 * module called through ctypes with the Reader's own handle), so that both run on the same
 * simulator and line, turn about, under the same load. */
#include "orvelink.h"

#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int ascending(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* COUNT reads of BLOCK; the median read's seconds, or -1 when one failed. */
double bench_read_median(orvelink_reader* reader, int block, long count)
{
    double* times = calloc((size_t)(count > 0 ? count : 1), sizeof(double));
    uint8_t data[16];
    orvelink_result result = times ? ORVELINK_OK : ORVELINK_READER_ERROR;
    for (long i = 0; i < count && result == ORVELINK_OK; ++i) {
        const double from = now();
        result = orvelink_read_block(reader, block, data);
        times[i] = now() - from;
    }
    double median = -1;
    if (result == ORVELINK_OK && count > 0) {
        qsort(times, (size_t)count, sizeof(double), ascending);
        median = times[count / 2];
    }
    free(times);
    return median;
}

/* One station cycle (identify, write blocks 4-7, read them back); its seconds, or -1. */
double bench_cycle(orvelink_reader* reader)
{
    static const uint8_t data[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    char uid[17];
    uint8_t back[16];
    const double from = now();
    orvelink_result result = orvelink_uid(reader, uid, NULL);
    for (int block = 4; block < 8 && result == ORVELINK_OK; ++block)
        result = orvelink_write_block(reader, block, data, NULL);
    for (int block = 4; block < 8 && result == ORVELINK_OK; ++block)
        result = orvelink_read_block(reader, block, back);
    return result == ORVELINK_OK ? now() - from : -1;
}
