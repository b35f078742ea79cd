/* A host as Microsoft's toolchain builds one: compiled by clang for the MSVC ABI and linked by
 * lld-link against the installed orvelink.lib, with no C runtime (Debian has none for MSVC),
 * only kernel32. It asks the reader on COM1 for its version and block 1 and prints both, then
 * for its version again through a handle of orvelink.h (cdecl, where reader.h is __stdcall). */
#include <orvelink.h>
#include <reader.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static void print(const char* text)
{
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size])
        ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static int show(const char* label, int ok, char* data)
{
    char cmd[READER_CMDBUF_SIZE];
    int32_t scratch = 0;
    CommGetReturnData(0, &scratch, cmd, data);
    print(label);
    print(data);
    print("\n");
    return ok;
}

void start(void)
{
    char data[READER_DATABUF_SIZE];
    if (!CommOpen(0, 1)) {
        print("msvc_host: COM1 did not open\n");
        ExitProcess(1);
    }
    int ok = show("version ", CommVersion(0, data), data) && show("block 1 ", CommReadBlock(0, 1, data), data);
    CommClose(0);
    orvelink_reader* reader = 0;
    char detail[200];
    if (ok && orvelink_open("COM1", &reader, detail, sizeof detail) == ORVELINK_OK) {
        const orvelink_result result = orvelink_version(reader, data, sizeof data);
        print("handle version ");
        print(result == ORVELINK_OK ? data : orvelink_result_text(result));
        print("\n");
        ok = result == ORVELINK_OK;
        orvelink_close(reader);
    } else if (ok) {
        print(detail);
        print("\n");
        ok = 0;
    }
    ExitProcess(ok ? 0 : 1);
}
