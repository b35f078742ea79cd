#include "link.h"

#include "hex.h"
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>

namespace orvelink {

namespace {

using Clock = std::chrono::steady_clock;

bool traceWanted()
{
    const char* env = std::getenv("ORVELINK_TRACE");
    return env && std::strcmp(env, "1") == 0;
}

// Where this process's requests start: random, so that a reply that came too late for another
// process (one that ran before on the same line) is not taken for one of this process's replies.
uint16_t startSequence()
{
    uint32_t bits = 0;
    try {
        std::random_device random;
        bits = random();
    } catch (const std::exception&) {
        // No entropy source: the clock still differs from one process to the next.
        bits = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() / 1000);
    }
    return static_cast<uint16_t>(bits % 0xFFFF); // the first request is this + 1: 0001-FFFF
}

void complain(const std::string& line)
{
    std::fprintf(stderr, "orvelink: %s\n", line.c_str());
}

} // namespace

void copyText(char* dst, size_t size, std::string_view text)
{
    if (!dst || size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

Link::Link() : seq_(startSequence()) {}

Link& theLink()
{
    static Link link;
    return link;
}

void Link::trace(const char* direction, const std::string& frame) const
{
    if (trace_)
        std::fprintf(stderr, "orvelink: %s\n", traceLine(direction, frame).c_str());
}

int Link::finish(std::string sent, std::string received, int status)
{
    sent_ = std::move(sent);
    received_ = std::move(received);
    reason_ = Reason::None;
    return status;
}

int Link::fail(std::string sent, Reason reason)
{
    sent_ = std::move(sent);
    received_.clear();
    reason_ = reason;
    return 0;
}

void Link::dropLine()
{
    if (trace_)
        complain("line lost on " + device_ + ": " + port_->lastError());
    close();
}

int Link::lineLost(std::string sent)
{
    dropLine();
    return fail(std::move(sent), Reason::LineLost);
}

int Link::open(int portNumber)
{
    close();
    const std::string header = "COM" + std::to_string(portNumber);
    if (portNumber < 1 || portNumber > READER_PORTS) {
        complain("cannot open " + header + ": there are only ports COM1 to COM" + std::to_string(READER_PORTS));
        return fail(header.substr(0, 9), Reason::NoSuchPort);
    }
    trace_ = traceWanted();
    // Set but empty is a mistake, not a request for the default device: nothing is opened.
    const std::string variable = "ORVELINK_COM" + std::to_string(portNumber);
    const char* env = std::getenv(variable.c_str());
    if (env && !*env) {
        complain("cannot open " + header + ": " + variable + " is set but empty");
        return fail(header, Reason::NoDevice);
    }
    const std::string path = env ? env : Port::deviceName(portNumber);
    device_ = shown(path);
    PortError error;
    port_ = Port::open(path, kBaud, error);
    if (!port_) {
        complain("cannot open " + header + " (" + device_ + "): " + error.message);
        return fail(header, error.reason);
    }
    // A reader left in continuous mode by an earlier program stops here, and a dead line shows.
    if (!exchange(Request{Command::Hello, 0, {}})) {
        const Reason why = reason_;
        const std::string where = "cannot open " + header + " (" + device_ + "): ";
        if (!port_)
            complain(where + "the line was lost");
        else if (why == Reason::NoReply)
            complain(where + "no reader answers");
        else if (why == Reason::LineBusy)
            complain(where + "the line does not take the hello");
        else
            complain(where + "the reader does not take the hello (" + reasonText(why) + ")");
        port_.reset();
        return fail(header, why == Reason::NoReply ? Reason::NoReader : why);
    }
    report_.reset(); // reports from before the hello are a previous session's
    return finish(header, "Open " + device_, 1);
}

int Link::close()
{
    const bool wasOpen = port_ != nullptr;
    port_.reset();
    decoder_.reset();
    report_.reset();
    return wasOpen ? 1 : 0;
}

bool Link::receive(std::vector<Frame>& frames, Port::ReadUntil until)
{
    rxBuffer_.clear();
    const IoResult result = port_->readAvailable(rxBuffer_, until);
    if (!rxBuffer_.empty()) {
        const uint64_t droppedBefore = decoder_.droppedFrames() + decoder_.strayBytes();
        const size_t first = frames.size();
        decoder_.feed(rxBuffer_.data(), rxBuffer_.size(), frames);
        if (trace_) {
            for (size_t i = first; i < frames.size(); ++i)
                trace("rx", encodeFrame(frames[i].seq, frames[i].payload));
            if (decoder_.droppedFrames() + decoder_.strayBytes() != droppedBefore)
                complain("rx dropped noise or a broken frame");
        }
    }
    return result == IoResult::Ok;
}

// Reports are kept, newest only, so that polling never falls behind; anything else
// (a reply to a command that timed out) is stale and goes.
void Link::keepReports(std::vector<Frame>& frames)
{
    for (Frame& frame : frames) {
        if (isReport(frame.payload) && parseReport(frame.payload))
            report_ = std::move(frame);
    }
    frames.clear();
}

int Link::poll(char* cmdBuf, char* dataBuf)
{
    if (!port_)
        return 0;
    std::vector<Frame> frames;
    const bool alive = receive(frames, Port::ReadUntil::Empty);
    keepReports(frames);
    if (!alive) {
        dropLine();
        return 0;
    }
    if (!report_)
        return 0;
    const auto report = parseReport(report_->payload);
    copyText(cmdBuf, READER_CMDBUF_SIZE, reportHeader(report_->seq));
    copyText(dataBuf, READER_DATABUF_SIZE, reportText(*report));
    report_.reset();
    return 1;
}

int Link::exchange(const Request& request)
{
    std::string sent = sentHeader(request);
    if (const Reason why = validate(request); why != Reason::None)
        return fail(std::move(sent), why);
    if (!port_)
        return fail(std::move(sent), Reason::PortNotOpen);

    // Nothing is read before the request: what came before it (reports, a stale reply) is read
    // with the reply and sorted out there, which saves a read that would find nothing.
    std::vector<Frame> frames;
    seq_ = static_cast<uint16_t>(seq_ % 0xFFFF + 1); // 0000 is never a request's
    const std::string frame = encodeFrame(seq_, requestPayload(request));
    trace("tx", frame);
    const IoResult written = port_->write(frame, kWriteTimeoutMs);
    if (written == IoResult::Lost)
        return lineLost(std::move(sent));
    if (written == IoResult::Timeout)
        return fail(std::move(sent), Reason::LineBusy);

    const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        // Rounded up: cut down to whole milliseconds, the wait would end up to 1 ms early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return fail(std::move(sent), Reason::NoReply);
        const IoResult ready = port_->waitReadable(static_cast<int>(left));
        if (ready == IoResult::Lost)
            return lineLost(std::move(sent));
        if (ready == IoResult::Timeout)
            continue;
        const bool alive = receive(frames, Port::ReadUntil::ShortRead);
        for (const Frame& f : frames) {
            if (f.seq != seq_ || isReport(f.payload))
                continue;
            Reply reply = parseReply(request, f.payload);
            if (reply.kind == ReplyKind::NotMine)
                continue;
            keepReports(frames);
            if (reply.kind != ReplyKind::Positive)
                return fail(std::move(sent), reply.reason);
            return finish(std::move(sent), std::move(reply.text), 1);
        }
        keepReports(frames);
        if (!alive)
            return lineLost(std::move(sent));
    }
}

} // namespace orvelink
