#include "line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

speed_t speedFor(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B19200;
    }
}

bool makeRaw(int fd, int baud, std::string& error)
{
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        error = std::string("cannot read the line settings: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (::cfsetispeed(&tio, speedFor(baud)) != 0 || ::cfsetospeed(&tio, speedFor(baud)) != 0
        || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::string("cannot set the line: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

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

bool Line::openPty(std::string& error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    // Raw at once: with the default echo, a host's request would bounce straight back.
    if (!makeRaw(slave, baud, error) || ::fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        if (error.empty())
            error = std::string("cannot make the line non-blocking: ") + std::strerror(errno);
        ::close(slave);
        ::close(master);
        return false;
    }
    fd_ = master;
    slave_ = slave;
    path_ = name;
    updateLink();
    return true;
}

bool Line::openDevice(std::string& error)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    if (!makeRaw(fd, baud, error)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = device;
    return true;
}

void Line::updateLink()
{
    if (linkPath.empty())
        return;
    // A new link beside the old one, then renamed over it, so that it never dangles.
    const std::string temp = linkPath + ".new";
    ::unlink(temp.c_str());
    if (::symlink(path_.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath.c_str()) != 0)
        std::fprintf(stderr, "kt904r-sim: cannot link %s: %s\n", linkPath.c_str(), std::strerror(errno));
}

void Line::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (slave_ >= 0)
        ::close(slave_);
    if (fd_ >= 0 && !linkPath.empty() && device.empty())
        ::unlink(linkPath.c_str());
    fd_ = -1;
    slave_ = -1;
    out_.clear();
    blocked_ = false;
}

bool Line::read(std::string& out)
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

void Line::send(const std::string& bytes, Clock::time_point now)
{
    if (fd_ < 0 || bytes.empty())
        return;
    if (out_.empty() && nextByte_ < now)
        nextByte_ = now;
    out_ += bytes;
    flush(now);
}

void Line::flush(Clock::time_point now)
{
    blocked_ = false;
    if (fd_ < 0 || out_.empty())
        return;
    size_t due = out_.size();
    if (pace) {
        if (now < nextByte_)
            return;
        due = static_cast<size_t>((now - nextByte_) / byteTime()) + 1;
        if (due > out_.size())
            due = out_.size();
    }
    const ssize_t n = ::write(fd_, out_.data(), due);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nobody reads the other end: a real line would carry these bytes into the void.
        out_.clear();
        return;
    }
    if (n < 0) {
        if (errno != EINTR)
            out_.clear();
        return;
    }
    out_.erase(0, static_cast<size_t>(n));
    if (pace)
        nextByte_ += byteTime() * n;
    blocked_ = !pace && !out_.empty();
}

} // namespace sim
