/* A host program as the reader binding writes them: orvelink.dll found beside it and each
 * operation looked up by its plain name, then called through that pointer. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "operations.h"
#include "orvelink.h"
#include "reader.h"

/* GetProcAddress gives an address without a type, so these casts must repeat the headers'
   signatures, calling convention included; the compiler cannot catch a mismatch. */
typedef int32_t(READER_CALL* OpenFn)(int32_t, int32_t);
typedef int32_t(READER_CALL* ReturnDataFn)(int32_t, int32_t*, char*, char*);
typedef orvelink_result (*HandleOpenFn)(const char*, orvelink_reader**, char*, size_t);
typedef const char* (*ResultTextFn)(orvelink_result);

/* Expanded from the operations list itself, so the names looked up follow that list. */
static const char* const kOperations[] = {KT904R_OPERATIONS(KT904R_OPERATION_NAME)};

int main(void)
{
    HMODULE dll = LoadLibraryA("orvelink.dll");
    if (!dll) {
        fprintf(stderr, "cannot load orvelink.dll: error %lu\n", GetLastError());
        return 1;
    }
    int failures = 0;
    for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
        /* A missing name is counted and the loop goes on, so one run reports every gap. */
        if (!GetProcAddress(dll, kOperations[i])) {
            fprintf(stderr, "orvelink.dll has no %s\n", kOperations[i]);
            ++failures;
        }
    }
    OpenFn open = (OpenFn)(void*)GetProcAddress(dll, "CommOpen");
    ReturnDataFn returnData = (ReturnDataFn)(void*)GetProcAddress(dll, "CommGetReturnData");
    if (open && returnData) {
        /* A wrong calling convention shows as a wrong argument or a broken stack here. */
        char cmd[READER_CMDBUF_SIZE] = "";
        char data[READER_DATABUF_SIZE] = "";
        int32_t scratch = 0;
        const int32_t opened = open(0, 9);
        /* Port 9 lies past COM8, the last one the library has, so the open must fail whatever is
           plugged in: 0 returned, "COM9" as the command and "No such port" as the data. */
        returnData(0, &scratch, cmd, data);
        if (opened != 0 || strcmp(cmd, "COM9") != 0 || strcmp(data, "No such port") != 0) {
            fprintf(stderr, "CommOpen(0, 9) gave %d, \"%s\" / \"%s\"\n", (int)opened, cmd, data);
            ++failures;
        }
    }
    /* orvelink.h's functions are cdecl on i686 too. */
    HandleOpenFn handleOpen = (HandleOpenFn)(void*)GetProcAddress(dll, "orvelink_open");
    ResultTextFn resultText = (ResultTextFn)(void*)GetProcAddress(dll, "orvelink_result_text");
    if (!handleOpen || !resultText) {
        fprintf(stderr, "orvelink.dll has no orvelink_open or orvelink_result_text\n");
        ++failures;
    } else {
        /* Starts non-null on purpose: the check below then proves that a failed open sets the
           handle to null. The pointer is never followed. */
        orvelink_reader* reader = (orvelink_reader*)&failures;
        char detail[200] = "";
        const orvelink_result result = handleOpen("COM9", &reader, detail, sizeof detail);
        if (result != ORVELINK_NO_SUCH_PORT || reader || strcmp(resultText(result), "No such port") != 0
            || strcmp(detail, "cannot open COM9: there are only ports COM1 to COM8") != 0) {
            fprintf(stderr, "orvelink_open(\"COM9\") gave %d, \"%s\"\n", (int)result, detail);
            ++failures;
        }
    }
    /* The looked-up pointers die with the library, so this comes after the last call through them. */
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}
