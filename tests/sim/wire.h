// A host written from docs/protocol.md alone, sharing no code with the library or the simulator:
// it frames requests, hunts for frames in what comes back and times each byte's arrival.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace wire {

using Clock = std::chrono::steady_clock;

// 8N1 at 19200: ten bit times a byte.
constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / 19200};

using frames::crc;
using frames::hex;
using frames::Frame;

inline std::string frame(const std::string& seq, const std::string& payload)
{
    return frames::encode(seq, payload);
}

class Client {
public:
    // Opens the line as section 7.1 says a host holds it: flock and TIOCEXCL.
    explicit Client(const std::string& path, bool hold = true)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("open: ") + std::strerror(errno);
            return;
        }
        struct termios tio {};
        if (::tcgetattr(fd_, &tio) != 0) {
            fail("tcgetattr");
            return;
        }
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B19200);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            fail("tcsetattr");
            return;
        }
        if (hold && (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd_, TIOCEXCL) != 0))
            fail("lock");
        exclusive_ = hold && fd_ >= 0;
    }
    ~Client()
    {
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    bool send(const std::string& bytes)
    {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // The next whole, valid frame within timeoutMs; noise and broken frames are passed over.
    std::optional<Frame> next(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (auto f = take())
                return f;
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // The next frame that is not a report (third payload character '*').
    std::optional<Frame> reply(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto f = next(static_cast<int>(std::max<long long>(0, left.count())));
            if (!f || f->payload.size() < 3 || f->payload[2] != '*')
                return f;
        }
    }

    // One request and its reply; empty payload when none came in time.
    std::string exchange(const std::string& seq, const std::string& payload, int timeoutMs = 400)
    {
        if (!send(frame(seq, payload)))
            return {};
        const auto f = reply(timeoutMs);
        return f ? f->payload : std::string();
    }

    // Whether the line ends within timeoutMs (a read fails, as on a tty whose other end went);
    // bytes that come before are passed over.
    bool ends(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            if (n < 0) {
                struct pollfd pfd {fd_, POLLIN, 0};
                ::poll(&pfd, 1, static_cast<int>(left) + 1);
            }
        }
    }

    struct Byte {
        char value;
        Clock::time_point at; // when the read that returned it came back
    };
    // Every byte up to the first ETX, with its arrival time; what came in time when no ETX did.
    std::vector<Byte> readTimed(int timeoutMs)
    {
        std::vector<Byte> bytes;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
            const auto now = Clock::now();
            for (const char c : buffer_)
                bytes.push_back({c, now});
            buffer_.clear();
            if (bytes.back().value == '\x03')
                break;
        }
        return bytes;
    }

private:
    void fail(const char* what)
    {
        error_ = std::string(what) + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }

    // Waits for bytes until the deadline; false when none came.
    bool fill(Clock::time_point deadline)
    {
        for (;;) {
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                buffer_.append(buf, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            struct pollfd pfd {fd_, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left) + 1);
        }
    }

    std::optional<Frame> take() { return frames::take(buffer_); }

    int fd_ = -1;
    bool exclusive_ = false;
    std::string error_;
    std::string buffer_;
};

} // namespace wire
