// The 14 C operations of reader.h. The first argument is always 0 and is not looked at.
#include "reader.h"

#include "link.h"

#include <string_view>

using orvelink::Command;
using orvelink::copyText;
using orvelink::Link;
using orvelink::Reason;
using orvelink::Request;
using orvelink::theLink;

// The one place where a reason becomes the text that hosts see.
const char* orvelink::reasonText(Reason reason)
{
    switch (reason) {
    case Reason::None: return "";
    case Reason::BadBlock: return READER_BAD_BLOCK;
    case Reason::BadSlot: return READER_BAD_SLOT;
    case Reason::BadBlockData: return READER_BAD_BLOCK_DATA;
    case Reason::BadKey: return READER_BAD_KEY;
    case Reason::PortNotOpen: return READER_PORT_NOT_OPEN;
    case Reason::NoReply: return READER_NO_REPLY;
    case Reason::BadReply: return READER_BAD_REPLY;
    case Reason::LineLost: return READER_LINE_LOST;
    case Reason::LineBusy: return READER_LINE_BUSY;
    case Reason::NoTag: return READER_NO_TAG;
    case Reason::AuthFailed: return READER_AUTH_FAILED;
    case Reason::BadArgument: return READER_BAD_ARGUMENT;
    case Reason::UnknownCommand: return READER_UNKNOWN_COMMAND;
    case Reason::BadFormat: return READER_BAD_FORMAT;
    case Reason::ReadOnly: return READER_READ_ONLY;
    case Reason::ReaderError: return READER_READER_ERROR;
    case Reason::NoSuchPort: return READER_NO_SUCH_PORT;
    case Reason::NoDevice: return READER_NO_DEVICE;
    case Reason::PermissionDenied: return READER_PERMISSION_DENIED;
    case Reason::NotSerial: return READER_NOT_SERIAL;
    case Reason::InUse: return READER_IN_USE;
    case Reason::NoReader: return READER_NO_READER;
    case Reason::OpenFailed: return READER_OPEN_FAILED;
    }
    return READER_READER_ERROR;
}

namespace {

// DataBuf after the last operation: what it received, or why it failed.
std::string_view dataText(const Link& link)
{
    return link.reason() == Reason::None ? std::string_view(link.receivedText()) : reasonText(link.reason());
}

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

int32_t run(const Request& request, char* dataBuf = nullptr)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    const int status = link.exchange(request);
    copyText(dataBuf, READER_DATABUF_SIZE, dataText(link));
    return status;
}

} // namespace

extern "C" {

int32_t READER_CALL CommOpen(int32_t, int32_t port)
{
    Link& link = theLink();
    std::lock_guard<std::mutex> lock(link.mutex());
    return link.open(port);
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
    copyText(dataBuf, READER_DATABUF_SIZE, dataText(link));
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
