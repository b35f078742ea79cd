/*
 * Answers the console's reader calls from one process-wide FakeReader instead of a device.
 * Commands that have an exchange pass through command(), which logs the call, takes the next
 * scripted answer and keeps it in `last`. CommGetReturnData then hands out the texts of `last`, so
 * it has to come after the command it reports on. CommRead draws on the separate queue of frames
 * and leaves `last` alone, while opening, closing and the buzzer just log and return a status.
 */
#include "fake_reader.h"

#include "reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounded like the real library: never past the console's buffer sizes.
void writeText(char* buffer, std::size_t size, const std::string& text)
{
    // One byte is kept for the terminator, so size must be at least 1; a size of 0 would wrap
    // round and lift the limit.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string textOf(const char* buffer)
{
    return std::string(buffer, strnlen(buffer, READER_DATABUF_SIZE));
}

} // namespace

FakeReader& FakeReader::instance()
{
    static FakeReader reader;
    return reader;
}

// Assigning a fresh object also drops `observe`, so a callback that captured an earlier fixture is
// not called for the next one.
void FakeReader::reset()
{
    *this = FakeReader();
}

void FakeReader::script(const std::string& op, Exchange exchange)
{
    scripted[op].push_back(std::move(exchange));
}

// An empty poll takes a place in the same queue as the frames, so it holds back whatever is queued
// after it by one CommRead.
void FakeReader::queueEmptyPolls(int count)
{
    for (int i = 0; i < count; ++i)
        frames.push_back(std::nullopt);
}

std::vector<std::string> FakeReader::ops() const
{
    std::vector<std::string> names;
    for (const ReaderCall& call : calls)
        names.push_back(call.op);
    return names;
}

std::vector<ReaderCall> FakeReader::callsOf(const std::string& op) const
{
    std::vector<ReaderCall> matching;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(matching),
                 [&](const ReaderCall& c) { return c.op == op; });
    return matching;
}

void FakeReader::record(std::string op, std::vector<int32_t> args, std::string text)
{
    // `observe` runs before command() picks an answer or writes to a buffer, so it sees the window
    // as it stood when the call was made.
    calls.push_back({std::move(op), std::move(args), std::move(text), observe ? observe() : std::string()});
}

int32_t FakeReader::command(const std::string& op, std::vector<int32_t> args, char* buffer, bool bufferIsInput)
{
    record(op, std::move(args), buffer && bufferIsInput ? textOf(buffer) : std::string());
    // Indexing creates an empty queue for an op that was never scripted, so the one check below
    // covers both that and a used-up script.
    auto& queue = scripted[op];
    if (queue.empty()) {
        last = Exchange{1, op, "OK", std::nullopt};
    } else {
        last = queue.front();
        queue.pop_front();
    }
    // Written whatever the status is, so a failing command can leave text in the buffer too.
    if (buffer && last.direct)
        writeText(buffer, READER_DATABUF_SIZE, *last.direct);
    return last.status;
}

extern "C" {

int32_t CommOpen(int32_t zero, int32_t port)
{
    FakeReader& f = FakeReader::instance();
    f.record("CommOpen", {zero, port});
    return f.openStatus;
}

int32_t CommClose(int32_t zero)
{
    FakeReader::instance().record("CommClose", {zero});
    return 1;
}

int32_t CommRead(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf)
{
    FakeReader& f = FakeReader::instance();
    ++f.readCount;
    if (f.recordReads)
        f.record("CommRead", {zero, scratch ? 1 : 0});
    if (f.frames.empty())
        return 0;
    // Copied, because pop_front destroys the element in the queue.
    const std::optional<Frame> frame = f.frames.front();
    f.frames.pop_front();
    if (!frame)
        return 0;
    writeText(cmdBuf, READER_CMDBUF_SIZE, frame->cmd);
    writeText(dataBuf, READER_DATABUF_SIZE, frame->data);
    return 1;
}

int32_t CommGetReturnData(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf)
{
    FakeReader& f = FakeReader::instance();
    f.record("CommGetReturnData", {zero, scratch ? 1 : 0});
    if (f.touchBuffers) {
        writeText(cmdBuf, READER_CMDBUF_SIZE, f.last.sent);
        writeText(dataBuf, READER_DATABUF_SIZE, f.last.received);
    }
    return 1;
}

int32_t CommTagIDAutoGet(int32_t zero) { return FakeReader::instance().command("CommTagIDAutoGet", {zero}, nullptr, false); }
int32_t CommTagIDGet(int32_t zero, char* dataBuf, int32_t one) { return FakeReader::instance().command("CommTagIDGet", {zero, one}, dataBuf, false); }
int32_t CommReadBlock(int32_t zero, int32_t block, char* dataBuf) { return FakeReader::instance().command("CommReadBlock", {zero, block}, dataBuf, false); }
int32_t CommWriteBlock(int32_t zero, int32_t block, char* dataBuf) { return FakeReader::instance().command("CommWriteBlock", {zero, block}, dataBuf, true); }
int32_t CommSelectKey(int32_t zero, int32_t slot) { return FakeReader::instance().command("CommSelectKey", {zero, slot}, nullptr, false); }
int32_t CommLoadKey(int32_t zero, int32_t slot, char* keyBuf) { return FakeReader::instance().command("CommLoadKey", {zero, slot}, keyBuf, true); }
int32_t CommTempKey(int32_t zero, int32_t slot, char* keyBuf) { return FakeReader::instance().command("CommTempKey", {zero, slot}, keyBuf, true); }
int32_t CommVersion(int32_t zero, char* dataBuf) { return FakeReader::instance().command("CommVersion", {zero}, dataBuf, false); }
int32_t CommReset(int32_t zero) { return FakeReader::instance().command("CommReset", {zero}, nullptr, false); }

int32_t CommBuzzerBeep(int32_t zero)
{
    FakeReader::instance().record("CommBuzzerBeep", {zero});
    return 1;
}

}
