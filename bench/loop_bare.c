/* bench-loop-bare: COUNT block reads by the bare client (bare_client.h) as a whole process, the
 * floor of the library's and a script's loops in bench_roundtrip.
 *
 *   bench-loop-bare DEVICE COUNT REQUEST_HEX REPLY_BYTES */
#include "bare_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: bench-loop-bare DEVICE COUNT REQUEST_HEX REPLY_BYTES\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const size_t replyBytes = (size_t)strtol(argv[4], NULL, 10);
    char request[300];
    const size_t requestBytes = strlen(argv[3]) / 2;
    if (requestBytes > sizeof request)
        return 2;
    for (size_t i = 0; i < requestBytes; ++i) {
        unsigned byte = 0;
        sscanf(argv[3] + 2 * i, "%2x", &byte);
        request[i] = (char)byte;
    }
    const int fd = bare_open(argv[1]);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (bare_round_trip(fd, request, requestBytes, replyBytes) != 0) {
            fprintf(stderr, "bench-loop-bare: read %ld failed\n", i);
            return 1;
        }
    }
    close(fd);
    return 0;
}
