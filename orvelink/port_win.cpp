// Win32 port: a COM port for this program alone (share mode 0), set by a DCB. A wait is a
// one-byte read with a timeout, and the line keeps that timeout for the exchanges that follow,
// as it keeps reads that never wait for the polls: each SetCommTimeouts is a round trip to
// Wine's server, and so is every other call here.
#include "port.h"
#include "serial.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>

namespace orvelink {

namespace {

using Clock = std::chrono::steady_clock;

using serial::osError;

PortError openError(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
        return {Reason::NoDevice, "no such port"};
    case ERROR_ACCESS_DENIED: // what Windows says for a COM port another program holds
    case ERROR_SHARING_VIOLATION:
        return {Reason::InUse, "the port is in use by another program"};
    default:
        return {Reason::OpenFailed, osError(err)};
    }
}

// The port's name as one spelling: "com1" and "\\.\COM1" are the same port.
std::string claimName(const std::string& name)
{
    std::string claim = "orvelink-";
    for (const char c : name)
        claim += c == '\\' ? '/' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return claim;
}

// A named object per port, held while it is open. Windows itself refuses a second opener of a
// COM port, but Wine lets any number share one; this keeps programs using this library apart
// there too.
class Claim {
public:
    Claim() = default;
    ~Claim()
    {
        if (handle_)
            ::CloseHandle(handle_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // False with the error in GetLastError(); takenElsewhere says whether another program has it.
    bool take(const std::string& port)
    {
        handle_ = ::CreateMutexA(nullptr, FALSE, claimName(port).c_str());
        if (!handle_)
            return false;
        taken_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
        return true;
    }
    bool takenElsewhere() const { return taken_; }

private:
    HANDLE handle_ = nullptr;
    bool taken_ = false;
};

// Closes on destruction, after putting back the line settings found at open.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (!valid())
            return;
        if (saved_) {
            ::SetCommTimeouts(handle_, &timeouts_);
            ::SetCommState(handle_, &dcb_);
        }
        ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void restoreAtClose(const DCB& dcb, const COMMTIMEOUTS& timeouts)
    {
        dcb_ = dcb;
        timeouts_ = timeouts;
        saved_ = true;
    }

private:
    HANDLE handle_;
    bool saved_ = false;
    DCB dcb_ {};
    COMMTIMEOUTS timeouts_ {};
};

} // namespace

struct Port::Impl {
    explicit Impl(HANDLE handle) : handle(handle) {}
    Claim claim; // given up only after the handle is closed
    Handle handle;
    std::string error;
    std::string pending; // the byte a wait read
    DWORD readWaitMs = 0; // how long a read waits for its first byte, as the line is set now
    DWORD writeTimeoutMs = 0;

    IoResult lost(DWORD err)
    {
        error = osError(err);
        return IoResult::Lost;
    }

    // Reads return at once with what is there, or wait up to waitMs for a first byte.
    bool setTimeouts(DWORD waitMs, DWORD writeMs)
    {
        COMMTIMEOUTS t {};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = waitMs ? MAXDWORD : 0;
        t.ReadTotalTimeoutConstant = waitMs;
        t.WriteTotalTimeoutConstant = writeMs;
        if (!::SetCommTimeouts(handle.get(), &t))
            return false;
        readWaitMs = waitMs;
        writeTimeoutMs = writeMs;
        return true;
    }

    // A wait of up to leftMs keeps the line's read timeout while it is between half of that and
    // all of it: a wait ends no later than asked, and waits of about one length set it once.
    bool setWait(DWORD leftMs)
    {
        if (readWaitMs <= leftMs && readWaitMs > leftMs / 2)
            return true;
        return setTimeouts(leftMs, writeTimeoutMs);
    }

    // A removed adapter shows as a failing status call; a read alone may just come back empty.
    bool alive(DWORD& queued)
    {
        DWORD errors = 0;
        COMSTAT status {};
        if (!::ClearCommError(handle.get(), &errors, &status))
            return false;
        queued = status.cbInQue;
        return true;
    }
};

Port::Port(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Port::~Port() = default;

std::string Port::deviceName(int n)
{
    return "\\\\.\\COM" + std::to_string(n);
}

std::unique_ptr<Port> Port::open(const std::string& path, int baud, PortError& error)
{
    if (!serial::supportedRate(baud)) {
        error = {Reason::OpenFailed, serial::unsupportedRate(baud)};
        return nullptr;
    }
    const std::string name = serial::win32Name(path);
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = {Reason::NotSerial, "not a serial port (a directory)"};
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const HANDLE h = impl->handle.get();
    if (!impl->handle.valid()) {
        error = openError(::GetLastError());
        return nullptr;
    }
    // Before anything touches the line: it may be another program's.
    if (!impl->claim.take(name)) {
        error = {Reason::OpenFailed, "cannot claim the port: " + osError(::GetLastError())};
        return nullptr;
    }
    if (impl->claim.takenElsewhere()) {
        error = openError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    DCB saved {};
    saved.DCBlength = sizeof saved;
    COMMTIMEOUTS savedTimeouts {};
    const DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN) {
        // What Wine opens for a COM name whose device has gone.
        error = openError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (type != FILE_TYPE_CHAR || !::GetCommState(h, &saved)) {
        error = {Reason::NotSerial, "not a serial port (no line settings)"};
        return nullptr;
    }
    if (!::GetCommTimeouts(h, &savedTimeouts)) {
        error = {Reason::OpenFailed, "cannot read the port's timeouts: " + osError(::GetLastError())};
        return nullptr;
    }
    impl->handle.restoreAtClose(saved, savedTimeouts);

    if (!serial::makeRaw(h, baud, error.message)) {
        error.reason = Reason::OpenFailed;
        return nullptr;
    }
    if (!impl->setTimeouts(0, 0)) {
        error = {Reason::OpenFailed, "cannot set the port's timeouts: " + osError(::GetLastError())};
        return nullptr;
    }
    if (!::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
        error = {Reason::OpenFailed, "cannot flush the line: " + osError(::GetLastError())};
        return nullptr;
    }
    return std::unique_ptr<Port>(new Port(std::move(impl)));
}

IoResult Port::readAvailable(std::string& out, ReadUntil until)
{
    // The bound keeps a device streaming garbage from holding the caller. A short read may not
    // have taken all there was: under Wine a read gets what one tty read gives.
    constexpr size_t kMaxPerCall = 64 * 1024;
    out += impl_->pending;
    impl_->pending.clear();
    DWORD queued = 0;
    if (!impl_->alive(queued))
        return impl_->lost(::GetLastError());
    // A poll reads until a read finds nothing, which only a read that never waits can tell: the
    // port's count lags behind a tty's backlog. So polls set the line to that once, and keep it.
    if (until == ReadUntil::Empty && impl_->readWaitMs != 0 && !impl_->setTimeouts(0, impl_->writeTimeoutMs))
        return impl_->lost(::GetLastError());
    // Under a wait's timeout a read asks for no more than the port holds, or it would wait.
    const bool waiting = impl_->readWaitMs != 0;
    char buf[4096];
    size_t total = 0;
    while (total < kMaxPerCall && !(waiting && queued == 0)) {
        DWORD n = 0;
        const DWORD wanted = waiting && queued < sizeof buf ? queued : static_cast<DWORD>(sizeof buf);
        if (!::ReadFile(impl_->handle.get(), buf, wanted, &n, nullptr))
            return impl_->lost(::GetLastError());
        out.append(buf, n);
        total += n;
        if (n == 0 || (until == ReadUntil::ShortRead && n < sizeof buf))
            break;
        if (waiting && !impl_->alive(queued))
            return impl_->lost(::GetLastError());
    }
    return IoResult::Ok;
}

IoResult Port::waitReadable(int timeoutMs)
{
    // A read that times out says nothing of a line gone: a long wait looks at the line's status
    // this often, so that a lost line ends it soon.
    constexpr int kStatusEveryMs = 200;
    if (!impl_->pending.empty())
        return IoResult::Ok;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = remainingMs(deadline);
        if (left > 0) {
            if (!impl_->setWait(static_cast<DWORD>(left < kStatusEveryMs ? left : kStatusEveryMs)))
                return impl_->lost(::GetLastError());
            char byte = 0;
            DWORD n = 0;
            if (!::ReadFile(impl_->handle.get(), &byte, 1, &n, nullptr))
                return impl_->lost(::GetLastError());
            if (n == 1) {
                impl_->pending.push_back(byte);
                return IoResult::Ok;
            }
        }
        // Timed out, or woken for nothing: the status call tells which, and whether the line
        // is still there.
        DWORD queued = 0;
        if (!impl_->alive(queued))
            return impl_->lost(::GetLastError());
        if (queued > 0)
            return IoResult::Ok;
        if (left == 0)
            return IoResult::Timeout;
    }
}

IoResult Port::write(std::string_view bytes, int timeoutMs)
{
    const DWORD wanted = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
    if (impl_->writeTimeoutMs != wanted && !impl_->setTimeouts(impl_->readWaitMs, wanted))
        return impl_->lost(::GetLastError());
    DWORD n = 0;
    if (!::WriteFile(impl_->handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        return impl_->lost(::GetLastError());
    // A short write is the write timeout running out.
    if (n < bytes.size()) {
        impl_->error = "the line takes no more bytes";
        return IoResult::Timeout;
    }
    return IoResult::Ok;
}

const std::string& Port::lastError() const
{
    return impl_->error;
}

} // namespace orvelink
