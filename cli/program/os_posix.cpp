// os.h on Linux and other POSIX systems.
#include "os.h"
#include "serial.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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
    return serial::osError(err);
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

// Says why the program cannot start safely and ends it, before anything was sent.
[[noreturn]] void refuseToStart(const std::string& why)
{
    writeAll(Stream::Err, "kt904r: cannot keep keys out of a core file: " + why + "\n");
    std::_Exit(125);
}

// No core file, or no going on: one could hold a key. Both ways, as a core handler behind a pipe
// does not see the limit but does keep to the process not being dumpable.
void keepKeysOutOfCoreFiles()
{
    const rlimit none {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        const std::string why = osError();
        rlimit now {};
        // A limit that is none already needs no setting.
        if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0)
            refuseToStart("setrlimit: " + why + " (with ulimit -c 0 first, it starts)");
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        refuseToStart("prctl: " + osError());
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
    keepKeysOutOfCoreFiles();
}

bool isTerminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

bool takesEscapes(Stream)
{
    return true;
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

bool isStdin(const std::string& path)
{
    if (path == "-")
        return true;
    struct stat file {}, in {};
    return ::stat(path.c_str(), &file) == 0 && ::fstat(STDIN_FILENO, &in) == 0 && file.st_dev == in.st_dev
        && file.st_ino == in.st_ino;
}

MutedStderr::MutedStderr()
{
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0)
        ::dup2(null, STDERR_FILENO);
    if (null >= 0)
        ::close(null);
}

MutedStderr::~MutedStderr()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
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
};

Input::Input(const std::string& path) : impl_(std::make_unique<Impl>())
{
    if (path.empty() || path == "-") {
        impl_->fd = STDIN_FILENO;
    } else {
        impl_->owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        impl_->fd = impl_->owned.get();
        if (impl_->fd < 0) {
            error_ = osError();
            return;
        }
        const int flags = ::fcntl(impl_->fd, F_GETFL);
        if (flags < 0 || ::fcntl(impl_->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error_ = osError();
            return;
        }
    }
    if (::fstat(impl_->fd, &impl_->st) != 0)
        error_ = osError();
}

Input::~Input() = default;

bool Input::terminal() const
{
    return error_.empty() && ::isatty(impl_->fd) == 1;
}

bool Input::regular() const
{
    return error_.empty() && S_ISREG(impl_->st.st_mode);
}

bool Input::directory() const
{
    return error_.empty() && S_ISDIR(impl_->st.st_mode);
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
        error_ = osError();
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

namespace {

// A named file beside a target, removed unless it was renamed into place: where the
// filesystem has no unnamed files.
class Beside {
public:
    explicit Beside(const std::string& target) : name_(target + ".kt904r-XXXXXX")
    {
        // mkostemp creates it O_EXCL with mode 0600.
        fd_.reset(::mkostemp(name_.data(), O_CLOEXEC));
        if (fd_.get() < 0) {
            error_ = osError();
            name_.clear();
        }
    }
    ~Beside()
    {
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& error() const { return error_; }
    bool renameTo(const std::string& target)
    {
        if (::rename(name_.c_str(), target.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }

private:
    std::string name_;
    Fd fd_;
    std::string error_;
};

// How a filesystem without unnamed files (NFS, vfat, some FUSE) refuses O_TMPFILE.
bool unnamedRefused(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// An unnamed file in the target's directory, given the target's name only once it is whole: a
// program killed before that leaves nothing behind. Where the filesystem has none, a named file
// beside the target, made only for the moment of the commit (a stop signal cannot end that
// moment, since StopSignals hold for the whole command).
struct AtomicFile::Impl {
    std::string path;
    std::string directory;
    Fd fd;
    bool replaces = false;
    // The final mode of the named file; the unnamed one has it from its open.
    mode_t mode = 0;

    // Each "" once the text stands whole under path, else why not.
    std::string commitUnnamed(const std::string& text);
    std::string commitNamed(const std::string& text);
};

namespace {

// All of text, on the disk: "" or why not.
std::string writeWhole(int to, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(to, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return osError();
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return ::fsync(to) == 0 ? std::string() : osError();
}

} // namespace

std::string AtomicFile::Impl::commitUnnamed(const std::string& text)
{
    if (std::string why = writeWhole(fd.get(), text); !why.empty())
        return why;
    const std::string unnamed = "/proc/self/fd/" + std::to_string(fd.get());
    if (!replaces) {
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return osError();
        return {};
    }
    // A link cannot replace a file: a name beside it for the moment of the rename.
    const std::string beside = path + ".kt904r-" + std::to_string(::getpid());
    ::unlink(beside.c_str());
    if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return osError();
    if (::rename(beside.c_str(), path.c_str()) != 0) {
        const std::string why = osError();
        ::unlink(beside.c_str());
        return why;
    }
    return {};
}

std::string AtomicFile::Impl::commitNamed(const std::string& text)
{
    Beside named(path);
    if (!named.error().empty())
        return named.error();
    // A place that keeps no modes of its own refuses this; 0600 is then the safer.
    if (::fchmod(named.fd(), mode) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        return osError();
    if (std::string why = writeWhole(named.fd(), text); !why.empty())
        return why;
    return named.renameTo(path) ? std::string() : osError();
}

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>())
{
    Impl& f = *impl_;
    f.path = path;
    f.directory = directoryOf(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
            error_ = kNotRegular;
            return;
        }
        f.replaces = true;
    } else if (errno != ENOENT) {
        error_ = osError();
        return;
    }
    f.fd.reset(::open(f.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (f.fd.get() < 0 && unnamedRefused(errno)) {
        f.mode = f.replaces ? st.st_mode & 07777 : 0666 & ~currentUmask();
        // One made and removed now: the place takes a new file before anything is sent.
        const Beside probe(path);
        error_ = probe.error();
        return;
    }
    if (f.fd.get() < 0) {
        error_ = osError();
        return;
    }
    if (f.replaces && ::fchmod(f.fd.get(), st.st_mode & 07777) != 0)
        error_ = osError();
}

AtomicFile::~AtomicFile() = default;

std::string AtomicFile::replaceWith(const std::string& text)
{
    Impl& f = *impl_;
    if (std::string why = f.fd.get() < 0 ? f.commitNamed(text) : f.commitUnnamed(text); !why.empty())
        return why;
    f.fd.reset();
    Fd directory(::open(f.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        return osError();
    return {};
}

} // namespace cli::os
