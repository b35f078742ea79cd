// The 14 C operations of reader.h. The first argument is always 0 and is not looked at.
#include "reader.h"

#include "link.h"

#include <string>
#include <string_view>

using orvelink::Command;
using orvelink::copyText;
using orvelink::wipe;
using orvelink::Link;
using orvelink::Request;
using orvelink::theLink;

namespace {

// The caller's key or block data: read up to its terminator, and never past the digits the
// operation takes and the terminator after them. A longer or unterminated text stops one byte
// too long, which the digit check refuses.
std::string inputText(const char* buf, size_t digits)
{
    if (!buf)
        return {};
    size_t n = 0;
    while (n <= digits && buf[n] != '\0')
        ++n;
    return std::string(buf, n);
}

// The caller's key or block data, copied into the request, is wiped once sent.
int32_t run(Request request, char* dataBuf = nullptr)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    const int status = link.exchange(request);
    wipe(request.data);
    copyText(dataBuf, READER_DATABUF_SIZE, link.resultText());
    return status;
}

} // namespace

extern "C" {

int32_t READER_CALL CommOpen(int32_t, int32_t port)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    std::string detail;
    const int status = link.open(port, detail);
    if (!status)
        orvelink::complain(detail);
    return status;
}

int32_t READER_CALL CommClose(int32_t)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    return link.close();
}

int32_t READER_CALL CommRead(int32_t, int32_t*, char* cmdBuf, char* dataBuf)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    return link.poll(cmdBuf, dataBuf);
}

int32_t READER_CALL CommGetReturnData(int32_t, int32_t*, char* cmdBuf, char* dataBuf)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    copyText(cmdBuf, READER_CMDBUF_SIZE, link.sentText());
    copyText(dataBuf, READER_DATABUF_SIZE, link.resultText());
    return 1;
}

int32_t READER_CALL CommTagIDAutoGet(int32_t)
{
    return run({Command::AutoGet, 0, {}});
}

// The last argument is always 1 (identify once); it is not looked at.
int32_t READER_CALL CommTagIDGet(int32_t, char* dataBuf, int32_t)
{
    return run({Command::OnceGet, 0, {}}, dataBuf);
}

int32_t READER_CALL CommReadBlock(int32_t, int32_t block, char* dataBuf)
{
    return run({Command::ReadBlock, block, {}}, dataBuf);
}

int32_t READER_CALL CommWriteBlock(int32_t, int32_t block, char* dataBuf)
{
    return run({Command::WriteBlock, block, inputText(dataBuf, orvelink::kBlockDigits)});
}

int32_t READER_CALL CommSelectKey(int32_t, int32_t slot)
{
    return run({Command::SelectKey, slot, {}});
}

int32_t READER_CALL CommLoadKey(int32_t, int32_t slot, char* keyBuf)
{
    return run({Command::LoadKey, slot, inputText(keyBuf, orvelink::kKeyDigits)});
}

int32_t READER_CALL CommTempKey(int32_t, int32_t slot, char* keyBuf)
{
    return run({Command::TempKey, slot, inputText(keyBuf, orvelink::kKeyDigits)});
}

int32_t READER_CALL CommVersion(int32_t, char* dataBuf)
{
    return run({Command::Version, 0, {}}, dataBuf);
}

int32_t READER_CALL CommReset(int32_t)
{
    return run({Command::Reset, 0, {}});
}

int32_t READER_CALL CommBuzzerBeep(int32_t)
{
    return run({Command::Beep, 0, {}});
}

} // extern "C"
