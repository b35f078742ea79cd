// The simulator on a POSIX system: its line on a pseudo-terminal or a tty (termios), the host
// end watched with inotify, and signals, stdin and the wait on all of them through poll.
#include "host.h"

#include "console.h"
#include "serial.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

struct Line::Os {
    int fd = -1;
    int slave = -1; // held so that a host closing its end does not end the pseudo-terminal
    int watch = -1;
    int hostOpens = 0; // of the host end, not counting slave
    int rechecks = 0;
};

Line::Line() : os_(std::make_unique<Os>()) {}

Line::~Line()
{
    close();
}

bool Line::isOpen() const
{
    return os_->fd >= 0;
}

int Line::watchFd() const
{
    return os_->watch;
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
    // A rate the OS has no name for paces all the same: the pseudo-terminal keeps the one it has.
    if (!serial::makeRaw(slave, serial::supportedRate(baud) ? baud : 0, error) || ::fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        if (error.empty())
            error = std::string("cannot make the line non-blocking: ") + std::strerror(errno);
        ::close(slave);
        ::close(master);
        return false;
    }
    os_->fd = master;
    os_->slave = slave;
    path_ = name;
    if (!watch(error)) {
        close();
        return false;
    }
    return true;
}

bool Line::watch(std::string& error)
{
    os_->watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (os_->watch < 0 || ::inotify_add_watch(os_->watch, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = "cannot watch " + path_ + ": " + std::strerror(errno);
        return false;
    }
    os_->hostOpens = 0;
    return true;
}

void Line::readWatch()
{
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(os_->watch, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
            if (event->mask & IN_OPEN)
                ++os_->hostOpens;
            if ((event->mask & IN_CLOSE) && os_->hostOpens > 0)
                --os_->hostOpens;
            if (event->mask & IN_Q_OVERFLOW)
                os_->hostOpens = 0; // the count is lost; the lock below still tells whether a host holds on
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

void Line::onWatch(Clock::time_point now)
{
    readWatch();
    os_->rechecks = 0;
    recheck(now);
}

void Line::recheck(Clock::time_point now)
{
    recheckAt_.reset();
    int exclusive = 0;
    if (os_->slave < 0 || os_->hostOpens > 0 || ::ioctl(os_->slave, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    // Nobody has the host end open, yet the flag is set. Holding the lock, as a host would while
    // it has the line, keeps a host that is opening just now from being stripped of its flag.
    if (::flock(os_->slave, LOCK_EX | LOCK_NB) != 0) {
        if (++os_->rechecks < 100)
            recheckAt_ = now + std::chrono::milliseconds(10);
        return;
    }
    readWatch();
    if (os_->hostOpens == 0 && ::ioctl(os_->slave, TIOCNXCL) != 0)
        console().err(std::string("kt904r-sim: cannot clear the exclusive flag: ") + std::strerror(errno) + "\n");
    ::flock(os_->slave, LOCK_UN);
}

bool Line::openDevice(std::string& error)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    if (!serial::makeRaw(fd, baud, error)) {
        ::close(fd);
        return false;
    }
    os_->fd = fd;
    path_ = device;
    return true;
}

bool Line::setDeviceRate(int rate, std::string& error)
{
    return serial::makeRaw(os_->fd, rate, error);
}

bool writesWithoutWaiting(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

bool fitsNow(int fd, size_t size)
{
    // Up to PIPE_BUF bytes go into a pipe that polls writable in one piece.
    if (size > PIPE_BUF)
        return false;
    struct pollfd pfd {fd, POLLOUT, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT);
}

long writeConsole(int fd, const char* data, size_t size)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n > 0 ? static_cast<long>(n) : -1;
    }
}

bool mayLink(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        error = "cannot link " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return true;
    error = "cannot link " + path + ": it exists and is not a symbolic link";
    return false;
}

bool Line::link(std::string& error)
{
    if (linkPath.empty() || !device.empty())
        return true;
    if (!mayLink(linkPath, error)) // something else took the place since the start
        return false;
    // A new link beside the old one, then renamed over it, so that it never dangles. The new one's
    // name is one nobody has: symlink never replaces what is there, so no file is ever taken.
    const std::string stem = linkPath + ".new." + std::to_string(::getpid()) + ".";
    for (int attempt = 0;; ++attempt) {
        const std::string temp = stem + std::to_string(attempt);
        if (::symlink(path_.c_str(), temp.c_str()) == 0) {
            if (::rename(temp.c_str(), linkPath.c_str()) == 0)
                return true;
            error = "cannot link " + linkPath + ": " + std::strerror(errno);
            ::unlink(temp.c_str());
            return false;
        }
        if (errno != EEXIST || attempt == 99) {
            error = "cannot link " + linkPath + ": " + std::strerror(errno);
            return false;
        }
    }
}

void Line::close()
{
    if (os_->fd >= 0)
        ::close(os_->fd);
    if (os_->slave >= 0)
        ::close(os_->slave);
    // The link goes only while it is still this simulator's: another may have taken it over.
    char target[256];
    const ssize_t n = linkPath.empty() ? -1 : ::readlink(linkPath.c_str(), target, sizeof target);
    if (os_->fd >= 0 && device.empty() && n > 0 && std::string(target, static_cast<size_t>(n)) == path_)
        ::unlink(linkPath.c_str());
    if (os_->watch >= 0)
        ::close(os_->watch);
    os_->fd = -1;
    os_->slave = -1;
    os_->watch = -1;
    recheckAt_.reset();
    drop();
    blocked_ = false;
}

bool Line::read(std::string& out)
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(os_->fd, buf, sizeof buf);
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

long Line::writeSome(size_t count)
{
    for (;;) {
        const ssize_t n = ::write(os_->fd, out_.data(), count);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return -1;
    }
}

struct Host::Impl {};

Host::Host() = default;
Host::~Host() = default;

bool Host::start(std::string& error)
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    // A hang-up of the terminal it runs in ends it as cleanly as SIGTERM, the link removed.
    bool caught = ::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) == 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        caught = caught && ::sigaction(sig, &sa, nullptr) == 0;
    if (!caught) {
        error = std::string("cannot catch signals: ") + std::strerror(errno);
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool Host::interactive() const
{
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

bool Host::wait(Line& line, bool watchInput, std::optional<Clock::time_point> until, Wake& wake, std::string& error)
{
    struct pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {signalPipe[0], POLLIN, 0};
    const int inputAt = watchInput ? static_cast<int>(count) : -1;
    if (watchInput)
        fds[count++] = {STDIN_FILENO, POLLIN, 0};
    const int lineAt = line.isOpen() ? static_cast<int>(count) : -1;
    if (line.isOpen())
        fds[count++] = {line.os_->fd, static_cast<short>(POLLIN | (line.waitsForRoom() ? POLLOUT : 0)), 0};
    const int watchAt = line.watchFd() >= 0 ? static_cast<int>(count) : -1;
    if (watchAt >= 0)
        fds[count++] = {line.watchFd(), POLLIN, 0};

    struct timespec timeout {};
    struct timespec* limit = nullptr;
    if (until) {
        const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        limit = &timeout;
    }
    wake = {};
    if (::ppoll(fds, count, limit, nullptr) < 0) {
        if (errno == EINTR)
            return true;
        error = std::string("poll: ") + std::strerror(errno);
        return false;
    }
    wake.stop = fds[0].revents & POLLIN;
    wake.input = inputAt >= 0 && fds[inputAt].revents;
    wake.line = lineAt >= 0 && (fds[lineAt].revents & (POLLIN | POLLHUP | POLLERR));
    wake.watch = watchAt >= 0 && (fds[watchAt].revents & POLLIN);
    return true;
}

bool Host::readInput(std::string& out)
{
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

} // namespace sim
