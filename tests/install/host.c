/* A program of the library's users: built against an installed liborvelink with
 * pkg-config, it asks the reader on COM1 for its version and the tag in its field, through
 * reader.h and then through a handle of orvelink.h. */
#include <orvelink.h>
#include <reader.h>

#include <stdio.h>

static int withHandle(void)
{
    orvelink_reader* reader = NULL;
    char detail[256];
    char version[64];
    char uid[17];
    int tags = 0;
    unsigned char block[16];
    if (orvelink_open("COM1", &reader, detail, sizeof detail) != ORVELINK_OK) {
        fprintf(stderr, "host: %s\n", detail);
        return 1;
    }
    if (orvelink_version(reader, version, sizeof version) != ORVELINK_OK || orvelink_uid(reader, uid, &tags) != ORVELINK_OK) {
        fprintf(stderr, "host: the handle got no version or tag\n");
        orvelink_close(reader);
        return 1;
    }
    printf("handle version %s\n", version);
    printf("handle tag %s %d\n", uid, tags);
    printf("handle block 64: %s\n", orvelink_result_text(orvelink_read_block(reader, 64, block)));
    orvelink_close(reader);
    return 0;
}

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
    return withHandle();
}
