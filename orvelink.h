/* orvelink.h: the reader library with a handle per reader.
 *
 * Open a reader on a device, call its operations, close it. Several readers may be open at once
 * in one process; calls on one handle from several threads wait for each other, calls on
 * different handles never do. Every call returns an orvelink_result: ORVELINK_OK (0), or why it
 * failed, with its text from orvelink_result_text (reader.h's words: "No tag", ...).
 *
 * Types: an identifier is its 16 uppercase hex digits and a terminator (char[17]), block data 16
 * bytes, a key 6 bytes. Blocks 0-63, slots 1-32, as in reader.h. A refused argument sends
 * nothing. Keys are wiped from the library's memory once sent, and never traced or kept.
 *
 * reader.h's 14 operations work on one default handle (orvelink_default_reader); the handles
 * orvelink_open gives are others, each with a line, a sequence and a last exchange of its own. */
#ifndef ORVELINK_H
#define ORVELINK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ORVELINK_BUILDING)
#define ORVELINK_API __declspec(dllexport)
#else
#define ORVELINK_API __declspec(dllimport)
#endif
#else
#define ORVELINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one table of reasons. The numbers are fixed: a host may store them. */
typedef enum orvelink_result {
    ORVELINK_OK = 0,
    /* Refused before anything is sent: */
    ORVELINK_BAD_BLOCK = 1,        /* "Bad block" */
    ORVELINK_BAD_SLOT = 2,         /* "Bad slot" */
    ORVELINK_BAD_BLOCK_DATA = 3,   /* "Bad block data" */
    ORVELINK_BAD_KEY = 4,          /* "Bad key" */
    ORVELINK_BAD_UID = 5,          /* "Bad identifier": an expect_uid that is not 16 hex digits */
    /* The line: */
    ORVELINK_PORT_NOT_OPEN = 10,   /* "Port not open": the handle lost its line before */
    ORVELINK_NO_REPLY = 11,        /* "No reply" */
    ORVELINK_BAD_REPLY = 12,       /* "Bad reply" */
    ORVELINK_LINE_LOST = 13,       /* "Line lost": the line is closed; orvelink_reopen may bring it back */
    ORVELINK_LINE_BUSY = 14,       /* "Line busy" */
    /* The reader's error codes 01 to 06, and any other: */
    ORVELINK_NO_TAG = 21,          /* "No tag" (01) */
    ORVELINK_AUTH_FAILED = 22,     /* "Auth failed" (02) */
    ORVELINK_BAD_ARGUMENT = 23,    /* "Bad argument" (03) */
    ORVELINK_UNKNOWN_COMMAND = 24, /* "Unknown command" (04) */
    ORVELINK_BAD_FORMAT = 25,      /* "Bad format" (05) */
    ORVELINK_READ_ONLY = 26,       /* "Read-only block" (06) */
    ORVELINK_READER_ERROR = 29,    /* "Reader error": any other code */
    /* Opening: */
    ORVELINK_NO_SUCH_PORT = 30,    /* "No such port": COMn with n outside 1-8 */
    ORVELINK_NO_DEVICE = 31,       /* "No device" */
    ORVELINK_PERMISSION_DENIED = 32, /* "Permission denied" */
    ORVELINK_NOT_SERIAL = 33,      /* "Not a serial device" */
    ORVELINK_IN_USE = 34,          /* "In use" */
    ORVELINK_NO_READER = 35,       /* "No reader" */
    ORVELINK_OPEN_FAILED = 36,     /* "Open failed" */
    /* Of this header's own operations: */
    ORVELINK_TAG_CHANGED = 40      /* "Tag changed": another tag than the expected one is in the field */
} orvelink_result;

/* The reason's text (reader.h's words); "" for ORVELINK_OK, "Reader error" for a number that is
 * not in the table. Never null, never to be freed. */
ORVELINK_API const char* orvelink_result_text(orvelink_result result);

typedef struct orvelink_reader orvelink_reader;

/* Opens a reader on a device path, or on "COMn" mapped as the console maps it (ORVELINK_COM<n>,
 * else /dev/ttyS<n-1>; on Windows \\.\COMn). On success *reader is the new handle; on failure it
 * is null, nothing stays open and, when detail is not null, it gets the one line that says why
 * (as reader.h's CommOpen prints it on stderr after "orvelink: ": which group owns the device,
 * what holds it), cut to detail_size - 1 characters; nothing is printed. A null device is
 * ORVELINK_NO_DEVICE, a null reader ORVELINK_OPEN_FAILED. */
ORVELINK_API orvelink_result orvelink_open(const char* device, orvelink_reader** reader, char* detail, size_t detail_size);
/* Closes the line and frees the handle; null is harmless. The default handle is not freed: its
 * line is closed, as CommClose closes it. No other call on the handle may be under way. */
ORVELINK_API void orvelink_close(orvelink_reader* reader);
/* Opens the same device afresh on the same handle, after a lost line (an adapter unplugged and
 * back). detail as for orvelink_open. */
ORVELINK_API orvelink_result orvelink_reopen(orvelink_reader* reader, char* detail, size_t detail_size);

/* Every operation below returns ORVELINK_PORT_NOT_OPEN for a null handle. */

/* A1: the identifier of the first tag that entered; *tags (when not null) the number in the
 * field, 1-9 (9 meaning nine or more). */
ORVELINK_API orvelink_result orvelink_uid(orvelink_reader* reader, char uid[17], int* tags);
/* K0: block 0-63 into data. */
ORVELINK_API orvelink_result orvelink_read_block(orvelink_reader* reader, int block, uint8_t data[16]);
/* K1: data into block 1-63 (0 is refused by the reader: ORVELINK_READ_ONLY). With expect_uid
 * (16 hex digits, either case; else ORVELINK_BAD_UID) the tag is identified first, and
 * ORVELINK_TAG_CHANGED returned, nothing written, when another tag is there; no other call on
 * the handle comes between. A null data is ORVELINK_BAD_BLOCK_DATA. */
ORVELINK_API orvelink_result orvelink_write_block(orvelink_reader* reader, int block, const uint8_t data[16], const char* expect_uid);
/* K2, K3, K4: slots 1-32. A null key is ORVELINK_BAD_KEY. */
ORVELINK_API orvelink_result orvelink_select_key(orvelink_reader* reader, int slot);
ORVELINK_API orvelink_result orvelink_load_key(orvelink_reader* reader, int slot, const uint8_t key[6]);
ORVELINK_API orvelink_result orvelink_temp_key(orvelink_reader* reader, int slot, const uint8_t key[6]);
/* E1: the version text, cut to size - 1 characters and terminated ("" on failure). */
ORVELINK_API orvelink_result orvelink_version(orvelink_reader* reader, char* text, size_t size);
/* E2, E3. */
ORVELINK_API orvelink_result orvelink_reset(orvelink_reader* reader);
ORVELINK_API orvelink_result orvelink_beep(orvelink_reader* reader);

/* Continuous identification. start sends A0, stop sends E0; once stop has its reply, no report
 * from before it is given. */
ORVELINK_API orvelink_result orvelink_start_reports(orvelink_reader* reader);
ORVELINK_API orvelink_result orvelink_stop_reports(orvelink_reader* reader);
typedef struct orvelink_report {
    char uid[17];      /* the reported tag's 16 uppercase hex digits */
    int tags;          /* tags in the field, 1-9 */
    uint16_t counter;  /* the reader's report counter */
} orvelink_report;
/* Waits up to timeout_ms (0 or less: only what has come) for a report: *got is 1 with the newest report
 * (older ones that came in the meantime are dropped, as CommRead drops them), 0 when none came
 * in time. It waits on the line, never spins; other calls on the handle wait meanwhile.
 * ORVELINK_LINE_LOST when the line goes while it waits. */
ORVELINK_API orvelink_result orvelink_next_report(orvelink_reader* reader, int timeout_ms, orvelink_report* report, int* got);

/* The last operation's exchange on this handle, as reader.h's CommGetReturnData gives it: the
 * sent text ("K0 05", never data or keys; at most 9 characters) and what came back or why it
 * failed (at most 101). Either buffer may be null. */
ORVELINK_API void orvelink_last_exchange(orvelink_reader* reader, char* sent, size_t sent_size, char* received, size_t received_size);

/* The handle behind reader.h's 14 operations, open after CommOpen: for a host of those that
 * wants one of these calls too (orvelink_next_report to wait for a report, say). */
ORVELINK_API orvelink_reader* orvelink_default_reader(void);

#ifdef __cplusplus
}
#endif

#endif
