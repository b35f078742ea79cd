// The 14 operations of reader.h as a reader that takes the hello and refuses every command,
// with the text in KT904R_REFUSAL, and the three calls of orvelink.h that watch waits with:
// another build of them standing in, as kt904r allows.
#include "orvelink.h"
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string sent;
std::string received;

void copy(char* buf, size_t size, const std::string& text)
{
    if (buf)
        std::snprintf(buf, size, "%s", text.c_str());
}

int32_t refuse(const char* command, char* dataBuf = nullptr)
{
    const char* refusal = std::getenv("KT904R_REFUSAL");
    sent = command;
    received = refusal ? refusal : "Reader error";
    copy(dataBuf, READER_DATABUF_SIZE, received);
    return 0;
}

} // namespace

extern "C" {

int32_t CommOpen(int32_t, int32_t)
{
    sent = "COM1";
    received = "Open";
    return 1;
}
int32_t CommClose(int32_t) { return 1; }
int32_t CommRead(int32_t, int32_t*, char*, char*) { return 0; }
int32_t CommGetReturnData(int32_t, int32_t*, char* cmdBuf, char* dataBuf)
{
    copy(cmdBuf, READER_CMDBUF_SIZE, sent);
    copy(dataBuf, READER_DATABUF_SIZE, received);
    return 1;
}
int32_t CommTagIDAutoGet(int32_t) { return refuse("A0"); }
int32_t CommTagIDGet(int32_t, char* dataBuf, int32_t) { return refuse("A1", dataBuf); }
int32_t CommReadBlock(int32_t, int32_t, char* dataBuf) { return refuse("K0", dataBuf); }
int32_t CommWriteBlock(int32_t, int32_t, char*) { return refuse("K1"); }
int32_t CommSelectKey(int32_t, int32_t) { return refuse("K2"); }
int32_t CommLoadKey(int32_t, int32_t, char*) { return refuse("K3"); }
int32_t CommTempKey(int32_t, int32_t, char*) { return refuse("K4"); }
int32_t CommVersion(int32_t, char* dataBuf) { return refuse("E1", dataBuf); }
int32_t CommReset(int32_t) { return refuse("E2"); }
int32_t CommBuzzerBeep(int32_t) { return refuse("E3"); }


// No report ever comes: continuous mode is refused before watch waits for one.
orvelink_reader* orvelink_default_reader(void) { return reinterpret_cast<orvelink_reader*>(&received); }
orvelink_result orvelink_next_report(orvelink_reader*, int, orvelink_report*, int* got)
{
    if (got)
        *got = 0;
    return ORVELINK_OK;
}
const char* orvelink_result_text(orvelink_result) { return "Reader error"; }

}
