#include "key.h"

#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// A key file is one line; anything much longer is not a key file.
constexpr size_t kMaxKeyFile = 256;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Echo off on a terminal while the key is typed.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd)
    {
        on_ = ::tcgetattr(fd_, &saved_) == 0;
        if (!on_)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd_, TCSAFLUSH, &quiet);
    }
    ~NoEcho()
    {
        if (on_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
            std::fputs("\n", stderr);
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    bool on_ = false;
    termios saved_ {};
};

// Reads up to kMaxKeyFile bytes (a terminal: one line).
std::string readAll(int fd, std::string& text)
{
    char buf[kMaxKeyFile + 1];
    size_t size = 0;
    while (size < sizeof buf) {
        const ssize_t n = ::read(fd, buf + size, sizeof buf - size);
        if (n < 0 && errno == EINTR && !StopSignals::requested())
            continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            explicit_bzero(buf, sizeof buf);
            return why;
        }
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
        if (buf[size - 1] == '\n' && ::isatty(fd))
            break;
    }
    text.assign(buf, size > kMaxKeyFile ? kMaxKeyFile + 1 : size);
    explicit_bzero(buf, sizeof buf);
    return {};
}

void trim(std::string& text)
{
    const char* space = " \t\r\n";
    const size_t end = text.find_last_not_of(space);
    const size_t start = text.find_first_not_of(space);
    if (end == std::string::npos) {
        explicit_bzero(text.data(), text.size());
        text.clear();
        return;
    }
    std::string kept = text.substr(start, end - start + 1);
    explicit_bzero(text.data(), text.size());
    text.swap(kept);
    explicit_bzero(kept.data(), kept.size());
}

} // namespace

Secret::~Secret()
{
    explicit_bzero(text_.data(), text_.size());
}

std::string readKey(const std::string& keyFile, Secret& key)
{
    std::string why;
    if (keyFile.empty()) {
        if (::isatty(STDIN_FILENO)) {
            // Ctrl-C at the prompt must not leave the terminal without echo.
            StopSignals stop;
            std::fputs("Key (12 hex digits): ", stderr);
            std::fflush(stderr);
            NoEcho noEcho(STDIN_FILENO);
            why = readAll(STDIN_FILENO, key.text());
        } else {
            why = readAll(STDIN_FILENO, key.text());
        }
        if (!why.empty())
            return "cannot read the key from stdin: " + why;
    } else {
        Descriptor file(::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0)
            return "cannot read the key file " + keyFile + ": " + std::strerror(errno);
        why = readAll(file.get(), key.text());
        if (!why.empty())
            return "cannot read the key file " + keyFile + ": " + why;
    }
    if (key.text().size() > kMaxKeyFile)
        return "the key is 12 hex digits; the key text is far longer";
    trim(key.text());
    return {};
}

} // namespace cli
