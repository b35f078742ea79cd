// The line's own rules, the same on every OS: pacing at the line rate in chunks, and what
// happens to bytes nobody takes. The OS's part is in os_<os>.cpp.
#include "line.h"

#include "serial.h"

#include <algorithm>

namespace sim {

std::chrono::nanoseconds Line::byteTime() const
{
    // 8N1: start bit, 8 data bits, stop bit.
    return std::chrono::nanoseconds(10'000'000'000LL / (baud > 0 ? baud : 19200));
}

bool Line::open(std::string& error)
{
    close();
    return device.empty() ? openPty(error) : openDevice(error);
}

bool Line::reopen(std::string& error)
{
    if (!device.empty())
        return open(error);
    Line fresh;
    fresh.baud = baud;
    fresh.linkPath = linkPath;
    if (!fresh.openPty(error)) {
        close();
        return false;
    }
    std::swap(os_, fresh.os_);
    std::swap(path_, fresh.path_);
    drop();
    recheckAt_.reset();
    blocked_ = false;
    // fresh now holds the old pseudo-terminal, which goes on return, once the link has moved.
    return link(error);
}

bool Line::setBaud(int rate, std::string& error)
{
    // Taken now or not at all: a served device unplugged would otherwise fail only at 'plug'.
    if (!device.empty() && !serial::supportedRate(rate)) {
        error = serial::unsupportedRate(rate);
        return false;
    }
    if (!device.empty() && isOpen() && !setDeviceRate(rate, error)) {
        // Back to the rate it had, which it took before.
        std::string ignored;
        setDeviceRate(baud, ignored);
        return false;
    }
    baud = rate;
    return true;
}

void Line::send(const std::string& bytes, Clock::time_point now)
{
    if (!isOpen() || bytes.empty())
        return;
    if (out_.empty() && lineFreeAt_ < now)
        lineFreeAt_ = now;
    out_ += bytes;
    frameEnds_.push_back(out_.size());
    flush(now);
}

size_t Line::endedBytes(Clock::time_point now) const
{
    if (now <= lineFreeAt_)
        return 0;
    return std::min(out_.size(), static_cast<size_t>((now - lineFreeAt_) / byteTime()));
}

Clock::time_point Line::nextDue() const
{
    // The next chunk ends at the end of its frame or after kChunk bytes, whichever comes first.
    size_t chunk = std::min(kChunk, out_.size());
    if (!frameEnds_.empty())
        chunk = std::min(chunk, frameEnds_.front());
    return lineFreeAt_ + byteTime() * static_cast<long>(chunk);
}

void Line::taken(size_t count)
{
    out_.erase(0, count);
    if (pace)
        lineFreeAt_ += byteTime() * static_cast<long>(count);
    while (!frameEnds_.empty() && frameEnds_.front() <= count)
        frameEnds_.pop_front();
    for (size_t& end : frameEnds_)
        end -= count;
}

void Line::drop()
{
    out_.clear();
    frameEnds_.clear();
}

void Line::flush(Clock::time_point now)
{
    blocked_ = false;
    if (!isOpen() || out_.empty())
        return;
    // Paced, a byte is handed over once its stop bit has ended on the wire.
    const size_t due = pace ? endedBytes(now) : out_.size();
    if (due == 0)
        return;
    const long n = writeSome(due);
    if (n < 0) {
        // Nobody reads the other end: a real line would carry these bytes into the void.
        drop();
        return;
    }
    taken(static_cast<size_t>(n));
    blocked_ = !pace && !out_.empty();
}

} // namespace sim
