// The simulator on Windows: its line on a COM port given with --device (Windows has no
// pseudo-terminals); stdin read by a thread of its own, since a pipe cannot be waited on;
// Ctrl-C and the console closing as requests to stop. The loop waits on the line with a
// read that returns at the first byte: overlapped reads and WaitCommEvent do not work alike
// on Windows and under Wine, this does.
#include "host.h"
#include "serial.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace sim {

namespace {

using serial::osError;

// Closes on destruction.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr)
    {
        if (valid())
            ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

Handle stopRequested;

BOOL WINAPI onConsoleEvent(DWORD)
{
    ::SetEvent(stopRequested.get());
    return TRUE;
}

} // namespace

struct Line::Os {
    Handle port;
    std::string pending; // the byte a wait read
    DWORD waitMs = 0;

    // Reads return at once, or at the first byte within waitMs.
    bool setReadWait(DWORD ms)
    {
        if (ms == waitMs)
            return true;
        COMMTIMEOUTS timeouts {MAXDWORD, ms ? MAXDWORD : 0, ms, 0, kWriteTimeoutMs};
        if (!::SetCommTimeouts(port.get(), &timeouts))
            return false;
        waitMs = ms;
        return true;
    }

    // Bytes are there to read, or the line failed.
    bool hasInput()
    {
        if (!pending.empty())
            return true;
        DWORD errors = 0;
        COMSTAT status {};
        return !::ClearCommError(port.get(), &errors, &status) || status.cbInQue > 0;
    }

    // Waits up to ms for a byte, which the next read returns; false when the line failed.
    bool awaitByte(DWORD ms)
    {
        if (!pending.empty())
            return true;
        if (!setReadWait(ms))
            return false;
        char byte = 0;
        DWORD n = 0;
        if (!::ReadFile(port.get(), &byte, 1, &n, nullptr))
            return false;
        if (n == 1)
            pending.push_back(byte);
        return true;
    }

    static constexpr DWORD kWriteTimeoutMs = 1000;
};

Line::Line() = default;

Line::~Line()
{
    close();
}

bool Line::isOpen() const
{
    return os_ && os_->port.valid();
}

bool Line::openPty(std::string& error)
{
    error = "Windows has no pseudo-terminals: serve a port with --device COMn";
    return false;
}

bool Line::openDevice(std::string& error)
{
    auto io = std::make_unique<Os>();
    io->port.reset(
        ::CreateFileA(serial::win32Name(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!io->port.valid()) {
        error = "cannot open " + device + ": " + osError(::GetLastError());
        return false;
    }
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(io->port.get(), &dcb)) {
        error = device + " is not a serial port: " + osError(::GetLastError());
        return false;
    }
    if (!serial::makeRaw(io->port.get(), baud, error)) {
        return false;
    }
    io->waitMs = MAXDWORD; // unknown until set
    if (!io->setReadWait(0)) {
        error = "cannot set the line: " + osError(::GetLastError());
        return false;
    }
    os_ = std::move(io);
    path_ = device;
    return true;
}

bool Line::setDeviceRate(int rate, std::string& error)
{
    return serial::makeRaw(os_->port.get(), rate, error);
}

// On Windows the console's text always goes through its thread.
bool writesWithoutWaiting(int)
{
    return false;
}

bool fitsNow(int, size_t)
{
    return false;
}

long writeConsole(int fd, const char* data, size_t size)
{
    const int n = ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1 << 20)));
    return n > 0 ? n : -1;
}

// --link has nothing to link on Windows: nothing is replaced.
bool mayLink(const std::string&, std::string&)
{
    return true;
}

bool Line::link(std::string&)
{
    return true;
}

void Line::close()
{
    os_.reset();
    recheckAt_.reset();
    drop();
    blocked_ = false;
}

int Line::watchFd() const
{
    return -1;
}

// Nothing to watch: a port given is not left locked by a host killed while it held it.
void Line::onWatch(Clock::time_point)
{
}

void Line::recheck(Clock::time_point)
{
}

bool Line::read(std::string& out)
{
    if (!isOpen())
        return false;
    out += os_->pending;
    os_->pending.clear();
    if (!os_->setReadWait(0))
        return false;
    char buf[512];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(os_->port.get(), buf, sizeof buf, &n, nullptr))
            return false;
        if (n == 0)
            return true;
        out.append(buf, n);
    }
}

long Line::writeSome(size_t count)
{
    DWORD n = 0;
    // The port's write timeout bounds this.
    if (!::WriteFile(os_->port.get(), out_.data(), static_cast<DWORD>(count), &n, nullptr) || n == 0)
        return -1;
    return static_cast<long>(n);
}

// stdin is read by a thread of its own; the loop waits on its event.
struct Host::Impl {
    Handle inputReady{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::mutex mutex;
    std::string input;
    bool inputEnded = false;

    void readStdin()
    {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char buf[4096];
        for (;;) {
            DWORD n = 0;
            const bool ok = in && in != INVALID_HANDLE_VALUE && ::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0;
            std::lock_guard<std::mutex> lock(mutex);
            if (ok)
                input.append(buf, n);
            else
                inputEnded = true;
            ::SetEvent(inputReady.get());
            if (!ok)
                return;
        }
    }
};

Host::Host() : impl_(std::make_unique<Impl>()) {}

Host::~Host() = default;

bool Host::start(std::string& error)
{
    stopRequested.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!stopRequested.valid() || !impl_->inputReady.valid() || !::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        error = "cannot catch console events: " + osError(::GetLastError());
        return false;
    }
    // It may block in ReadFile until the program ends; nothing waits for it.
    std::thread([impl = impl_.get()] { impl->readStdin(); }).detach();
    return true;
}

bool Host::interactive() const
{
    return ::_isatty(0) && ::_isatty(1);
}

bool Host::wait(Line& line, bool watchInput, std::optional<Clock::time_point> until, Wake& wake, std::string& error)
{
    // Commands and stop requests are looked at at least this often while the line is waited on.
    constexpr DWORD kSliceMs = 50;
    HANDLE events[2];
    DWORD count = 0;
    events[count++] = stopRequested.get();
    if (watchInput)
        events[count++] = impl_->inputReady.get();

    DWORD timeoutMs = INFINITE;
    if (until) {
        const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        timeoutMs = static_cast<DWORD>(std::min<long long>((us + 999) / 1000, INFINITE - 1));
    }
    wake = {};
    const DWORD result = ::WaitForMultipleObjects(count, events, FALSE, line.isOpen() ? 0 : timeoutMs);
    if (result == WAIT_FAILED) {
        error = "wait: " + osError(::GetLastError());
        return false;
    }
    if (result == WAIT_TIMEOUT && line.isOpen()) {
        // Nothing else to do: wait on the line itself. A failure shows in the read that follows.
        const DWORD ms = std::min(timeoutMs, kSliceMs);
        wake.line = ms == 0 || !line.os_->awaitByte(ms) || line.os_->hasInput();
    }
    wake.stop = ::WaitForSingleObject(stopRequested.get(), 0) == WAIT_OBJECT_0;
    wake.input = watchInput && ::WaitForSingleObject(impl_->inputReady.get(), 0) == WAIT_OBJECT_0;
    if (line.isOpen() && !wake.line)
        wake.line = line.os_->hasInput();
    return true;
}

bool Host::readInput(std::string& out)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const bool took = !impl_->input.empty();
    out += impl_->input;
    impl_->input.clear();
    ::ResetEvent(impl_->inputReady.get());
    return took || !impl_->inputEnded;
}

} // namespace sim
