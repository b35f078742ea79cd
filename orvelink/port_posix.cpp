// POSIX termios port: raw 8N1, poll() for every wait, exclusive use of the device.
#include "port.h"
#include "serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace orvelink {

namespace {

using Clock = std::chrono::steady_clock;
using serial::osError;

std::string groupName(gid_t gid)
{
    std::vector<char> buf(4096);
    struct group grp {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &grp, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(gid);
    return found->gr_name;
}

bool listed(const std::vector<gid_t>& groups, gid_t gid)
{
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The groups this process runs with.
bool processHas(gid_t gid)
{
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return ::getegid() == gid || listed(groups, gid);
}

// The groups the group database gives the user, which the next login runs with.
bool userHas(gid_t gid)
{
    std::vector<char> buf(4096);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // Too small, it says how many there are.
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::max(static_cast<size_t>(count), groups.size() * 2));
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<size_t>(count));
    return listed(groups, gid);
}

// Names a group only where joining it would help: the device gives its group read and write,
// and the user is not in it yet.
std::string permissionDenied(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "permission denied";
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return "permission denied; the device gives its group no read and write";
    const std::string group = "the group '" + groupName(st.st_gid) + "' that owns the device";
    if (processHas(st.st_gid))
        return "permission denied, although the user is in " + group;
    if (userHas(st.st_gid))
        return "permission denied; the user is in " + group + ", but this login is not: log in again";
    return "permission denied; the user must be in " + group + " (log in again after adding)";
}

PortError openError(int err, const std::string& path)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return {Reason::NoDevice, "no such device"};
    case EACCES:
    case EPERM:
        return {Reason::PermissionDenied, permissionDenied(path)};
    case EBUSY:
    case EWOULDBLOCK:
        return {Reason::InUse, "the device is in use by another program"};
    default:
        return {Reason::OpenFailed, osError(err)};
    }
}

// Closes on destruction. The line settings found at open come back first (a failed open, or a
// terminal given by mistake, must not stay raw), then the exclusive flag goes when it is ours, or
// the tty would stay locked for as long as anyone else (a simulator, a getty) holds it open.
// Only the process that opened the port gives it back: a child forked later, which exits or
// closes, must leave its parent's line as it is.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd), opener_(::getpid()) {}
    ~Descriptor()
    {
        if (fd_ < 0)
            return;
        if (::getpid() != opener_) {
            ::close(fd_);
            return;
        }
        if (saved_)
            ::tcsetattr(fd_, TCSANOW, &*saved_);
#if defined(__linux__)
        if (serial_)
            ::ioctl(fd_, TIOCSSERIAL, &*serial_);
#endif
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void setExclusive() { exclusive_ = true; }
    void restoreOnClose(const struct termios& settings) { saved_ = settings; }
#if defined(__linux__)
    void restoreOnClose(const struct serial_struct& settings) { serial_ = settings; }
#endif

private:
    int fd_;
    pid_t opener_;
    bool exclusive_ = false;
    std::optional<struct termios> saved_;
#if defined(__linux__)
    std::optional<struct serial_struct> serial_;
#endif
};

bool isLostError(int err)
{
    return err != EAGAIN && err != EWOULDBLOCK && err != EINTR;
}

} // namespace

struct Port::Impl {
    explicit Impl(int fd) : fd(fd) {}
    Descriptor fd;
    std::string error;

    IoResult lost(int err)
    {
        error = osError(err);
        return IoResult::Lost;
    }

    // POLLHUP (or an error) now, without waiting.
    bool hungUp()
    {
        struct pollfd pfd {fd.get(), POLLIN, 0};
        int n;
        do
            n = ::poll(&pfd, 1, 0);
        while (n < 0 && errno == EINTR);
        return n < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
};

Port::Port(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Port::~Port() = default;

std::string Port::deviceName(int n)
{
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::unique_ptr<Port> Port::open(const std::string& path, int baud, PortError& error)
{
    if (!serial::supportedRate(baud)) {
        error = {Reason::OpenFailed, serial::unsupportedRate(baud)};
        return nullptr;
    }
    // Look before opening: a regular file or a FIFO must never be opened as a line.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = openError(errno, path);
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode)) {
        error = {Reason::NotSerial, "not a serial device (a character device is needed)"};
        return nullptr;
    }

    auto impl = std::make_unique<Impl>(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = impl->fd.get();
    if (fd < 0) {
        error = openError(errno, path);
        return nullptr;
    }
    // The path may have changed between stat and open.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        error = {Reason::NotSerial, "not a serial device (a character device is needed)"};
        return nullptr;
    }
    struct termios tio {};
    // A character device without line settings says ENOTTY, or EINVAL (/dev/urandom).
    if (::tcgetattr(fd, &tio) != 0) {
        error = errno == ENOTTY || errno == EINVAL
            ? PortError{Reason::NotSerial, "not a serial port (no line settings)"}
            : openError(errno, path);
        return nullptr;
    }
    const struct termios found = tio;
    // flock stops a second program even when it runs as root; TIOCEXCL stops programs that do not flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = openError(errno == EWOULDBLOCK ? EBUSY : errno, path);
        return nullptr;
    }
    // The kernel lets root open a tty that another program marked exclusive, so look at the flag;
    // a flag found set is the other program's and stays as it is.
    int takenAlready = 0;
    if (::ioctl(fd, TIOCGEXCL, &takenAlready) == 0 && takenAlready) {
        error = {Reason::InUse, "the device is in use by another program (it holds the tty exclusively)"};
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        error = {Reason::OpenFailed, "cannot take exclusive use: " + osError(errno)};
        return nullptr;
    }
    impl->fd.setExclusive();

    impl->fd.restoreOnClose(found);
    if (!serial::makeRaw(fd, baud, error.message)) {
        error.reason = Reason::OpenFailed;
        return nullptr;
    }
#if defined(__linux__)
    // A USB adapter keeps a short reply until its latency timer runs out (16 ms on an FTDI chip,
    // half a block read's wire time); in low-latency mode its driver sets the timer to 1 ms.
    // A port without the setting (a pty) refuses the ioctl, and nothing changes.
    struct serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        const struct serial_struct foundSerial = serial;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &serial) == 0)
            impl->fd.restoreOnClose(foundSerial);
    }
#endif
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        error = {Reason::OpenFailed, "cannot flush the line: " + osError(errno)};
        return nullptr;
    }
    return std::unique_ptr<Port>(new Port(std::move(impl)));
}

IoResult Port::readAvailable(std::string& out, ReadUntil until)
{
    // The bound keeps a device streaming garbage from holding the caller.
    constexpr size_t kMaxPerCall = 64 * 1024;
    char buf[4096];
    size_t total = 0;
    while (total < kMaxPerCall) {
        const ssize_t n = ::read(impl_->fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            if (until == ReadUntil::ShortRead && static_cast<size_t>(n) < sizeof buf)
                break;
            continue;
        }
        // An empty read is what VMIN 0 gives, and another program on the tty may set that;
        // only the kernel's own word for it is a hang-up.
        if (n == 0)
            return impl_->hungUp() ? impl_->lost(EIO) : IoResult::Ok;
        if (errno == EINTR)
            continue;
        if (isLostError(errno))
            return impl_->lost(errno);
        break;
    }
    return IoResult::Ok;
}

IoResult Port::waitReadable(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct pollfd pfd {impl_->fd.get(), POLLIN, 0};
        const int n = ::poll(&pfd, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return impl_->lost(errno);
        if (n == 0)
            return IoResult::Timeout;
        // Bytes before a hang-up are still worth reading; the read then reports the loss.
        if (pfd.revents & POLLIN)
            return IoResult::Ok;
        return impl_->lost(EIO);
    }
}

IoResult Port::write(std::string_view bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
        const ssize_t n = ::write(impl_->fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && isLostError(errno))
            return impl_->lost(errno);
        const int wait = remainingMs(deadline);
        if (wait == 0) {
            impl_->error = "the line takes no more bytes";
            return IoResult::Timeout;
        }
        struct pollfd pfd {impl_->fd.get(), POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, wait);
        if (ready < 0 && errno != EINTR)
            return impl_->lost(errno);
        if (ready > 0 && !(pfd.revents & POLLOUT))
            return impl_->lost(EIO);
    }
    return IoResult::Ok;
}

const std::string& Port::lastError() const
{
    return impl_->error;
}

} // namespace orvelink
