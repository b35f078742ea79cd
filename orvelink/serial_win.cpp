// The line's set-up with a DCB.
#include "serial.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <iterator>

namespace serial {

std::string osError(unsigned long err)
{
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast of &text. IGNORE_INSERTS is needed because no
    // values are passed for placeholders such as %1.
    const DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "unknown error";
    if (text)
        ::LocalFree(text);
    // System messages usually end in a full stop and a line break, which would split the line
    // before the number is added: "Access is denied.\r\n" for 5 becomes "Access is denied (error
    // 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '
                                || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(err) + ")";
}

std::string lastError()
{
    // Call this straight after the failing call, since another Win32 call in between may replace
    // the thread's error code.
    return osError(::GetLastError());
}

std::string win32Name(const std::string& path)
{
    // At least one character must follow COM, and digits only: "com3" gets the prefix, while "COM"
    // and a name already starting with "\\.\" stay as they are.
    const bool bareCom = path.size() > 3 && (path[0] == 'C' || path[0] == 'c') && (path[1] == 'O' || path[1] == 'o')
        && (path[2] == 'M' || path[2] == 'm') && path.find_first_not_of("0123456789", 3) == std::string::npos;
    return bareCom ? "\\\\.\\" + path : path;
}

bool makeRaw(Native line, int baud, std::string& error)
{
    if (baud != 0 && !supportedRate(baud)) {
        error = unsupportedRate(baud);
        return false;
    }
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    // Starting from the current settings keeps the driver's values in the fields not assigned
    // below.
    if (!::GetCommState(line, &dcb)) {
        error = "cannot read the line settings: " + lastError();
        return false;
    }
    if (baud != 0)
        dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // DTR and RTS are held on steadily and take no part in flow control.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE; // an overrun must not stall every later read
    if (!::SetCommState(line, &dcb)) {
        error = "cannot set the line: " + lastError();
        return false;
    }
    return true;
}

} // namespace serial
