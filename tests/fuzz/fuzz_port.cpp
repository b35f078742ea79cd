// The Port interface over the scripted line of fuzz_line.h, in place of port_posix.cpp.
#include "fuzz_line.h"

#include "protocol.h"

namespace fuzzline {

Line& line()
{
    static Line theLine;
    return theLine;
}

} // namespace fuzzline

namespace orvelink {

using fuzzline::line;

struct Port::Impl {
    Decoder requests;
    std::string error = "scripted line";
};

std::string Port::deviceName(int n)
{
    return "fuzz" + std::to_string(n);
}

std::unique_ptr<Port> Port::open(const std::string&, int, PortError&)
{
    line().open = true;
    return std::unique_ptr<Port>(new Port(std::make_unique<Impl>()));
}

Port::Port(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Port::~Port()
{
    line().open = false;
}

IoResult Port::readAvailable(std::string& out, ReadUntil)
{
    fuzzline::Line& l = line();
    if (!l.pending.empty()) {
        out += l.pending.front();
        l.pending.pop_front();
    } else if (l.flowing && !l.script.empty()) {
        out += l.script.front();
        l.delivered += l.script.front();
        l.script.pop_front();
    }
    return IoResult::Ok;
}

IoResult Port::waitReadable(int)
{
    const fuzzline::Line& l = line();
    if (!l.pending.empty() || (l.flowing && !l.script.empty()))
        return IoResult::Ok;
    return IoResult::Lost; // the script is spent: a hang-up ends the wait without the real timeout
}

IoResult Port::write(std::string_view bytes, int)
{
    fuzzline::Line& l = line();
    std::vector<Frame> frames;
    impl_->requests.feed(bytes.data(), bytes.size(), frames);
    for (const Frame& f : frames) {
        l.requests.push_back(f);
        if (f.payload == commandCode(Command::Hello) && l.answerHello) {
            l.pending.push_back(encodeFrame(f.seq, positiveReply(Request{Command::Hello, 0, {}}, "")));
            l.answerHello = false; // the open's hello only; the script answers the rest
            return IoResult::Ok;
        }
    }
    if (l.writeResult != IoResult::Ok)
        return l.writeResult;
    l.flowing = true;
    return IoResult::Ok;
}

const std::string& Port::lastError() const
{
    return impl_->error;
}

} // namespace orvelink
