// os.h on Linux and other POSIX systems.
#include "os.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli::os {

namespace {

int descriptor(Stream stream)
{
    return stream == Stream::In ? STDIN_FILENO : stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

std::string osError(int err = errno)
{
    return std::strerror(err);
}

volatile std::sig_atomic_t stopSignal = 0;
int stopDepth = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[std::size(kStopSignals)];

void onSignal(int signal)
{
    stopSignal = signal;
}

// Closes what it holds; -1 holds nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void prepareProcess()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Read-only even for stdout and stderr: a result written there fails, as it should.
        const int held = ::open("/dev/null", O_RDONLY);
        if (held != fd)
            std::_Exit(125);
    }
    std::signal(SIGPIPE, SIG_IGN);
    const rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool isTerminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

std::string writeAll(Stream stream, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(descriptor(stream), text.data() + done, text.size() - done);
        if (n >= 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR || StopSignals::requested())
            return osError();
    }
    return {};
}

void setEnvironment(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void wipe(void* data, std::size_t size)
{
    explicit_bzero(data, size);
}

StopSignals::StopSignals()
{
    // Only the outermost one sets the handlers, so that a nested one loses no stop.
    if (stopDepth++ > 0)
        return;
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    // No SA_RESTART: a write to a pipe nobody reads must give way to Ctrl-C.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals()
{
    if (--stopDepth > 0)
        return;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
}

bool StopSignals::requested()
{
    return stopSignal != 0;
}

struct Input::Impl {
    Fd owned;
    int fd = -1;
    struct stat st {};
    std::string error;
};

Input::Input(const std::string& path) : impl_(std::make_unique<Impl>())
{
    if (path.empty() || path == "-") {
        impl_->fd = STDIN_FILENO;
    } else {
        impl_->owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        impl_->fd = impl_->owned.get();
        if (impl_->fd < 0) {
            impl_->error = osError();
            return;
        }
        const int flags = ::fcntl(impl_->fd, F_GETFL);
        if (flags < 0 || ::fcntl(impl_->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            impl_->error = osError();
            return;
        }
    }
    if (::fstat(impl_->fd, &impl_->st) != 0)
        impl_->error = osError();
}

Input::~Input() = default;

const std::string& Input::error() const
{
    return impl_->error;
}

bool Input::terminal() const
{
    return impl_->error.empty() && ::isatty(impl_->fd) == 1;
}

bool Input::regular() const
{
    return impl_->error.empty() && S_ISREG(impl_->st.st_mode);
}

bool Input::directory() const
{
    return impl_->error.empty() && S_ISDIR(impl_->st.st_mode);
}

bool Input::readableByOthers() const
{
    return regular() && (impl_->st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

long Input::readSome(char* buf, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(impl_->fd, buf, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR && !StopSignals::requested())
            continue;
        impl_->error = osError();
        return -1;
    }
}

struct NoEcho::Impl {
    int fd = -1;
    termios saved {};
};

NoEcho::NoEcho(Input& input) : impl_(std::make_unique<Impl>())
{
    if (!input.terminal() || ::tcgetattr(input.impl_->fd, &impl_->saved) != 0)
        return;
    termios quiet = impl_->saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(input.impl_->fd, TCSAFLUSH, &quiet) == 0)
        impl_->fd = input.impl_->fd;
}

NoEcho::~NoEcho()
{
    if (impl_->fd < 0)
        return;
    ::tcsetattr(impl_->fd, TCSAFLUSH, &impl_->saved);
    // The Enter that was not echoed.
    static const char newline = '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, &newline, 1);
}

// An unnamed file in the target's directory, given the target's name only once it is whole: a
// program killed before that leaves nothing behind.
struct AtomicFile::Impl {
    std::string path;
    std::string directory;
    Fd fd;
    bool replaces = false;
    std::string error;

    bool fail(const std::string& why)
    {
        error = why;
        return false;
    }
};

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>())
{
    Impl& f = *impl_;
    f.path = path;
    f.directory = directoryOf(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
            f.error = "it is not a regular file, and only a regular file is replaced";
            return;
        }
        f.replaces = true;
    } else if (errno != ENOENT) {
        f.error = osError();
        return;
    }
    f.fd.reset(::open(f.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (f.fd.get() < 0) {
        f.error = osError();
        return;
    }
    if (f.replaces && ::fchmod(f.fd.get(), st.st_mode & 07777) != 0)
        f.error = osError();
}

AtomicFile::~AtomicFile() = default;

const std::string& AtomicFile::error() const
{
    return impl_->error;
}

bool AtomicFile::commit(const std::string& text)
{
    Impl& f = *impl_;
    if (!f.error.empty())
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(f.fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return f.fail(osError());
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (::fsync(f.fd.get()) != 0)
        return f.fail(osError());
    const std::string unnamed = "/proc/self/fd/" + std::to_string(f.fd.get());
    if (!f.replaces) {
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, f.path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return f.fail(osError());
    } else {
        // A link cannot replace a file: a name beside it for the moment of the rename.
        const std::string beside = f.path + ".kt904r-" + std::to_string(::getpid());
        ::unlink(beside.c_str());
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return f.fail(osError());
        if (::rename(beside.c_str(), f.path.c_str()) != 0) {
            const std::string why = osError();
            ::unlink(beside.c_str());
            return f.fail(why);
        }
    }
    f.fd.reset();
    Fd directory(::open(f.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        return f.fail(osError());
    return true;
}

} // namespace cli::os
