/* A program of the library's users: built against an installed liborvelink with
 * pkg-config, it asks the reader on COM1 for its version and the tag in its field. */
#include <reader.h>

#include <stdio.h>

int main(void)
{
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    int32_t scratch = 0;

    if (!CommOpen(0, 1)) {
        fprintf(stderr, "host: COM1 did not open\n");
        return 1;
    }
    if (!CommVersion(0, data)) {
        fprintf(stderr, "host: no version\n");
        return 1;
    }
    CommGetReturnData(0, &scratch, cmd, data);
    printf("version %s\n", data);
    if (!CommTagIDGet(0, data, 1)) {
        fprintf(stderr, "host: no tag\n");
        return 1;
    }
    CommGetReturnData(0, &scratch, cmd, data);
    printf("tag %s\n", data);
    CommClose(0);
    return 0;
}
