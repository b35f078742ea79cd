#include "line.h"

#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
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
    if (!watch(error)) {
        close();
        return false;
    }
    updateLink();
    return true;
}

bool Line::watch(std::string& error)
{
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = "cannot watch " + path_ + ": " + std::strerror(errno);
        return false;
    }
    hostOpens_ = 0;
    return true;
}

void Line::readWatch()
{
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
            if (event->mask & IN_OPEN)
                ++hostOpens_;
            if ((event->mask & IN_CLOSE) && hostOpens_ > 0)
                --hostOpens_;
            if (event->mask & IN_Q_OVERFLOW)
                hostOpens_ = 0; // the count is lost; the lock below still tells whether a host holds on
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

void Line::onWatch(Clock::time_point now)
{
    readWatch();
    rechecks_ = 0;
    recheck(now);
}

void Line::recheck(Clock::time_point now)
{
    recheckAt_.reset();
    int exclusive = 0;
    if (slave_ < 0 || hostOpens_ > 0 || ::ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    // Nobody has the host end open, yet the flag is set. Holding the lock, as a host would while
    // it has the line, keeps a host that is opening just now from being stripped of its flag.
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) {
        if (++rechecks_ < 100)
            recheckAt_ = now + std::chrono::milliseconds(10);
        return;
    }
    readWatch();
    if (hostOpens_ == 0 && ::ioctl(slave_, TIOCNXCL) != 0)
        console().err(std::string("kt904r-sim: cannot clear the exclusive flag: ") + std::strerror(errno) + "\n");
    ::flock(slave_, LOCK_UN);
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
        console().err("kt904r-sim: cannot link " + linkPath + ": " + std::strerror(errno) + "\n");
}

void Line::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (slave_ >= 0)
        ::close(slave_);
    if (fd_ >= 0 && !linkPath.empty() && device.empty())
        ::unlink(linkPath.c_str());
    if (watch_ >= 0)
        ::close(watch_);
    fd_ = -1;
    slave_ = -1;
    watch_ = -1;
    recheckAt_.reset();
    drop();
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
    if (fd_ < 0 || out_.empty())
        return;
    // Paced, a byte is handed over once its stop bit has ended on the wire.
    const size_t due = pace ? endedBytes(now) : out_.size();
    if (due == 0)
        return;
    const ssize_t n = ::write(fd_, out_.data(), due);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nobody reads the other end: a real line would carry these bytes into the void.
        drop();
        return;
    }
    if (n < 0) {
        if (errno != EINTR)
            drop();
        return;
    }
    taken(static_cast<size_t>(n));
    blocked_ = !pace && !out_.empty();
}

} // namespace sim
