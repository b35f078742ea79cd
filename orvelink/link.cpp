#include "link.h"

#include "hex.h"
#include "trace.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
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

// "COMn": n, when the rest is one to three decimal digits.
std::optional<int> comNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0)
        return std::nullopt;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// A request's buffers, wiped on every way out of the exchange.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& text_;
};

} // namespace

void copyText(char* dst, size_t size, std::string_view text)
{
    if (!dst || size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void wipe(std::string& text)
{
    // volatile: the stores are made although the string dies right after.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.capacity(); ++i)
        p[i] = '\0';
}

Link::Link() : seq_(startSequence()) {}

orvelink_reader& defaultReader()
{
    static orvelink_reader reader;
    return reader;
}

Link& theLink()
{
    return defaultReader().link;
}

void Link::trace(const char* direction, const std::string& frame) const
{
    if (trace_)
        complain(traceLine(direction, frame));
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

int Link::open(int portNumber, std::string& detail)
{
    close();
    const std::string header = "COM" + std::to_string(portNumber);
    name_ = header;
    trace_ = traceWanted();
    PortError error;
    const auto path = comDevice(portNumber, error);
    if (!path) {
        detail = error.message;
        return fail(header.substr(0, 9), error.reason);
    }
    return openDevice(*path, header, detail) == Reason::None ? 1 : 0;
}

Reason Link::open(const std::string& name, std::string& detail)
{
    if (const auto port = comNumber(name)) {
        open(*port, detail);
        return reason_;
    }
    close();
    name_ = name;
    trace_ = traceWanted();
    if (name.empty()) {
        detail = "cannot open: no device named";
        fail("Open", Reason::NoDevice);
        return reason_;
    }
    return openDevice(name, "Open", detail);
}

Reason Link::reopen(std::string& detail)
{
    if (name_.empty()) {
        detail = "cannot reopen: nothing was opened";
        fail("Open", Reason::PortNotOpen);
        return reason_;
    }
    const std::string name = name_;
    return open(name, detail);
}

Reason Link::openDevice(const std::string& path, const std::string& header, std::string& detail)
{
    device_ = shown(path);
    PortError error;
    port_ = orvelink::openDevice(path, header, error);
    if (!port_) {
        detail = error.message;
        fail(header, error.reason);
        return reason_;
    }
    const std::string where = cannotOpen(header, path);
    // A reader left in continuous mode by an earlier program stops here, and a dead line shows.
    if (!exchange(Request{Command::Hello, 0, {}})) {
        const Reason why = reason_;
        if (!port_)
            detail = where + "the line was lost";
        else if (why == Reason::NoReply)
            detail = where + "no reader answers";
        else if (why == Reason::LineBusy)
            detail = where + "the line does not take the hello";
        else
            detail = where + "the reader does not take the hello (" + reasonText(why) + ")";
        port_.reset();
        fail(header, why == Reason::NoReply ? Reason::NoReader : why);
        return reason_;
    }
    report_.reset(); // reports from before the hello are a previous session's
    finish(header, "Open " + device_, 1);
    return Reason::None;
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
        if (!isReport(frame.payload))
            continue;
        if (auto report = parseReport(frame.payload))
            report_ = KeptReport{frame.seq, std::move(*report)};
    }
    frames.clear();
}

Reason Link::nextReport(int timeoutMs, std::optional<KeptReport>& report)
{
    report.reset();
    if (!port_)
        return Reason::PortNotOpen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::vector<Frame> frames;
    for (;;) {
        const bool alive = receive(frames, Port::ReadUntil::Empty);
        keepReports(frames);
        if (!alive) {
            dropLine();
            return Reason::LineLost;
        }
        if (report_) {
            report = std::move(report_);
            report_.reset();
            return Reason::None;
        }
        const int left = remainingMs(deadline);
        if (left == 0)
            return Reason::None;
        // Woken by bytes, or at the deadline; the read after it sorts out which.
        if (port_->waitReadable(left) == IoResult::Lost) {
            dropLine();
            return Reason::LineLost;
        }
    }
}

int Link::poll(char* cmdBuf, char* dataBuf)
{
    std::optional<KeptReport> kept;
    if (nextReport(0, kept) != Reason::None || !kept)
        return 0;
    copyText(cmdBuf, READER_CMDBUF_SIZE, reportHeader(kept->seq));
    copyText(dataBuf, READER_DATABUF_SIZE, reportText(kept->report));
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
    std::string payload = requestPayload(request);
    const WipeOnExit wipePayload(payload); // a key's digits, for K3 and K4
    std::string frame = encodeFrame(seq_, payload);
    const WipeOnExit wipeFrame(frame);
    trace("tx", frame);
    const IoResult written = port_->write(frame, kWriteTimeoutMs);
    if (written == IoResult::Lost)
        return lineLost(std::move(sent));
    if (written == IoResult::Timeout)
        return fail(std::move(sent), Reason::LineBusy);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        const int left = remainingMs(deadline);
        if (left == 0)
            return fail(std::move(sent), Reason::NoReply);
        const IoResult ready = port_->waitReadable(left);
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
