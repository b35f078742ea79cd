// os.h on Windows: the console's own calls where POSIX has signals and termios.
#include "os.h"

#include "serial.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace cli::os {

namespace {

// The OS's words for an error, as the library and the simulator give them.
std::string osError(DWORD err = ::GetLastError())
{
    return serial::osError(err);
}

HANDLE standardHandle(Stream stream)
{
    return ::GetStdHandle(stream == Stream::In ? STD_INPUT_HANDLE
                              : stream == Stream::Out ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE h)
{
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

// Closes what it holds.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE h = INVALID_HANDLE_VALUE)
    {
        if (valid())
            ::CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// Ctrl-C, Ctrl-Break and the console window's closing ask for a stop while a StopSignals
// lives; a second one ends the program as usual. The handler runs on a thread of its own: it
// cancels the main thread's blocked read or write, and on a close waits for the stop to be
// done, since Windows ends the process when the handler returns.
std::atomic<int> stopEvents {0};
int stopDepth = 0;
HANDLE mainThread = nullptr;
std::atomic<DWORD> mainThreadId {0};
HANDLE stopDone = nullptr;
constexpr DWORD kCloseGraceMs = 4500; // Windows gives a closing console 5 s

// The stop cancels only a call that may wait for ever: a read, or a write of stdout or stderr
// to a pipe or a file. A console's write does not, and cut it would lose its text, so it is
// never marked and never cancelled. The main thread marks a call while it runs it; the handler
// cancels, under the lock, only while the call it saw is still marked, so a cancel cannot reach
// the thread's next call. It cancels again until the call ends, as one that comes before the
// call waits is lost. Only the main thread's calls are marked: the cancel is for it alone.
SRWLOCK callLock = SRWLOCK_INIT;
unsigned markedCall = 0; // the main thread's cancellable call now, 0 for none; under callLock
unsigned lastCall = 0;   // the main thread's alone

class CancellableCall {
public:
    explicit CancellableCall(bool cancellable)
        : marked_(cancellable && ::GetCurrentThreadId() == mainThreadId.load())
    {
        if (!marked_)
            return;
        if (++lastCall == 0)
            ++lastCall;
        ::AcquireSRWLockExclusive(&callLock);
        markedCall = lastCall;
        ::ReleaseSRWLockExclusive(&callLock);
    }
    ~CancellableCall()
    {
        if (!marked_)
            return;
        ::AcquireSRWLockExclusive(&callLock);
        markedCall = 0;
        ::ReleaseSRWLockExclusive(&callLock);
    }
    CancellableCall(const CancellableCall&) = delete;
    CancellableCall& operator=(const CancellableCall&) = delete;

private:
    bool marked_;
};

void cancelMarkedCall()
{
    constexpr DWORD kRetryMs = 1;
    ::AcquireSRWLockExclusive(&callLock);
    const unsigned call = markedCall;
    ::ReleaseSRWLockExclusive(&callLock);
    for (;;) {
        ::AcquireSRWLockExclusive(&callLock);
        const bool running = call != 0 && markedCall == call;
        if (running)
            ::CancelSynchronousIo(mainThread);
        ::ReleaseSRWLockExclusive(&callLock);
        if (!running)
            return;
        ::Sleep(kRetryMs);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (stopEvents.fetch_add(1) > 0)
        return FALSE;
    if (mainThread)
        cancelMarkedCall();
    if (event == CTRL_CLOSE_EVENT && stopDone)
        ::WaitForSingleObject(stopDone, kCloseGraceMs);
    return TRUE;
}

// All of text, or the OS's words for why not.
std::string writeHandle(HANDLE h, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(h, text.data() + done, chunk, &n, nullptr))
            return osError();
        done += n;
    }
    return {};
}

// The directory part with its separator, "" for a bare name.
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

} // namespace

void prepareProcess()
{
    // A closed standard handle gets the null device, read-only, so that writing a result to it
    // fails and no file opened later takes its place.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) != -1)
            continue;
        const int held = ::_open("NUL", _O_RDONLY);
        if (held < 0 || (held != fd && ::_dup2(held, fd) != 0))
            std::_Exit(125);
        if (held != fd)
            ::_close(held);
        ::SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                       reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    // No crash dialog or dump that could hold a key; a closed pipe is a failed write already.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

bool isTerminal(Stream stream)
{
    return isConsole(standardHandle(stream));
}

bool takesEscapes(Stream)
{
    return false;
}

std::string writeAll(Stream stream, const std::string& text)
{
    const HANDLE h = standardHandle(stream);
    const CancellableCall call(!isConsole(h));
    return writeHandle(h, text);
}

void setEnvironment(const std::string& name, const std::string& value)
{
    // The C runtime's copy, which the library's getenv reads (the same msvcrt.dll).
    ::_putenv_s(name.c_str(), value.c_str());
}

std::string utcNow()
{
    SYSTEMTIME t {};
    ::GetSystemTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

void wipe(void* data, std::size_t size)
{
    ::SecureZeroMemory(data, size);
}

bool isStdin(const std::string& path)
{
    if (path == "-")
        return true;
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    Handle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return false;
    // CON and CONIN$ are the console that stdin is.
    if (isConsole(in) && isConsole(file.get()))
        return true;
    BY_HANDLE_FILE_INFORMATION a {}, b {};
    return ::GetFileInformationByHandle(file.get(), &a) && ::GetFileInformationByHandle(in, &b)
        && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

MutedStderr::MutedStderr()
{
    std::fflush(stderr);
    saved_ = ::_dup(2);
    const int null = ::_open("NUL", _O_WRONLY);
    if (saved_ >= 0 && null >= 0)
        ::_dup2(null, 2);
    if (null >= 0)
        ::_close(null);
}

MutedStderr::~MutedStderr()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::_dup2(saved_, 2);
    ::_close(saved_);
}

StopSignals::StopSignals()
{
    if (stopDepth++ > 0)
        return;
    stopEvents = 0;
    mainThreadId = ::GetCurrentThreadId();
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &mainThread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    stopDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    if (--stopDepth > 0)
        return;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (stopDone)
        ::SetEvent(stopDone); // a closing console's handler may go now
}

bool StopSignals::requested()
{
    return stopEvents.load() != 0;
}

struct Input::Impl {
    Handle owned;
    HANDLE h = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info {};
    DWORD type = FILE_TYPE_UNKNOWN;
};

Input::Input(const std::string& path) : impl_(std::make_unique<Impl>())
{
    Impl& in = *impl_;
    if (path.empty() || path == "-") {
        in.h = ::GetStdHandle(STD_INPUT_HANDLE);
    } else {
        // Backup semantics open a directory too, so that it can be told from a file.
        in.owned.reset(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        in.h = in.owned.get();
        if (!in.owned.valid()) {
            error_ = osError();
            return;
        }
    }
    in.type = ::GetFileType(in.h);
    if (in.type == FILE_TYPE_DISK && !::GetFileInformationByHandle(in.h, &in.info))
        error_ = osError();
}

Input::~Input() = default;

bool Input::terminal() const
{
    return error_.empty() && isConsole(impl_->h);
}

bool Input::regular() const
{
    return error_.empty() && impl_->type == FILE_TYPE_DISK
        && !(impl_->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Input::directory() const
{
    return error_.empty() && impl_->type == FILE_TYPE_DISK
        && (impl_->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Input::readableByOthers() const
{
    // Who may read a file is its ACL's business on Windows, which has no mode bits to judge.
    return false;
}

long Input::readSome(char* buf, std::size_t size)
{
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    DWORD err = ERROR_SUCCESS;
    {
        const CancellableCall call(true);
        if (!::ReadFile(impl_->h, buf, wanted, &n, nullptr))
            err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS)
        return StopSignals::requested() && n == 0 ? -1 : static_cast<long>(n);
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF)
        return 0; // the writer has gone: the end
    error_ = osError(err);
    return -1;
}

struct NoEcho::Impl {
    HANDLE h = nullptr;
    DWORD saved = 0;
};

NoEcho::NoEcho(Input& input) : impl_(std::make_unique<Impl>())
{
    if (!input.terminal() || !::GetConsoleMode(input.impl_->h, &impl_->saved))
        return;
    if (::SetConsoleMode(input.impl_->h, impl_->saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        impl_->h = input.impl_->h;
}

NoEcho::~NoEcho()
{
    if (!impl_->h)
        return;
    ::SetConsoleMode(impl_->h, impl_->saved);
    // The Enter that was not echoed.
    writeAll(Stream::Err, "\n");
}

// A temporary file beside the target, marked for deletion while it is open so that a program
// killed before the end leaves nothing behind; whole, it takes the target's name in one move
// (MoveFileEx; Wine 8's ReplaceFile fails here with error 267).
struct AtomicFile::Impl {
    std::string path;
    std::string temporary;
    Handle file;

    // The temporary gone, and why.
    std::string discard(const std::string& why)
    {
        file.reset();
        ::DeleteFileA(temporary.c_str());
        return why;
    }
};

// The full Windows form of a path: under 32-bit Wine a move onto an existing file fails with
// error 267 for a relative or /-separated name.
std::string fullPath(const std::string& path)
{
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

AtomicFile::AtomicFile(const std::string& path) : impl_(std::make_unique<Impl>())
{
    Impl& f = *impl_;
    f.path = fullPath(path);
    const DWORD attributes = ::GetFileAttributesA(f.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        Handle existing(::CreateFileA(f.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !existing.valid()
            || ::GetFileType(existing.get()) != FILE_TYPE_DISK) {
            error_ = kNotRegular;
            return;
        }
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        error_ = osError();
        return;
    }
    f.temporary = directoryOf(f.path) + ".kt904r-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
    f.file.reset(::CreateFileA(f.temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.file.valid()) {
        error_ = osError();
        return;
    }
    FILE_DISPOSITION_INFO gone {TRUE};
    if (!::SetFileInformationByHandle(f.file.get(), FileDispositionInfo, &gone, sizeof gone))
        error_ = f.discard(osError());
}

AtomicFile::~AtomicFile() = default;

std::string AtomicFile::replaceWith(const std::string& text)
{
    Impl& f = *impl_;
    if (const std::string why = writeHandle(f.file.get(), text); !why.empty())
        return f.discard(why);
    if (!::FlushFileBuffers(f.file.get()))
        return f.discard(osError());
    FILE_DISPOSITION_INFO kept {FALSE};
    if (!::SetFileInformationByHandle(f.file.get(), FileDispositionInfo, &kept, sizeof kept))
        return f.discard(osError());
    f.file.reset();
    if (!::MoveFileExA(f.temporary.c_str(), f.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return f.discard(osError());
    return {};
}

} // namespace cli::os
