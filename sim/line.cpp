// The line's own rules, the same on every OS: pacing at the line rate, and what happens to
// bytes nobody takes. The OS's part is in os_<os>.cpp.
#include "line.h"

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

void Line::send(const std::string& bytes, Clock::time_point now)
{
    if (!isOpen() || bytes.empty())
        return;
    if (out_.empty() && nextByte_ < now)
        nextByte_ = now;
    out_ += bytes;
    flush(now);
}

void Line::flush(Clock::time_point now)
{
    blocked_ = false;
    if (!isOpen() || out_.empty())
        return;
    size_t due = out_.size();
    if (pace) {
        if (now < nextByte_)
            return;
        due = static_cast<size_t>((now - nextByte_) / byteTime()) + 1;
        if (due > out_.size())
            due = out_.size();
    }
    const long n = writeSome(due);
    if (n < 0) {
        // Nobody reads the other end: a real line would carry these bytes into the void.
        out_.clear();
        return;
    }
    out_.erase(0, static_cast<size_t>(n));
    if (pace)
        nextByte_ += byteTime() * n;
    blocked_ = !pace && !out_.empty();
}

} // namespace sim
