// The serial line's set-up, once for the library and the simulator: the rates the OS can set,
// raw 8N1 without flow control, a Win32 device's name, and the OS's error in words. Each OS's
// code is in serial_<os>.cpp; neither the link nor the protocol is needed.
#pragma once

#include <string>

namespace serial {

#ifdef _WIN32
using Native = void*; // a HANDLE
#else
using Native = int; // a file descriptor
#endif

// The rates the line can be set to, on every OS.
constexpr int kRates[] = {300,    600,    1200,   2400,   4800,   9600,   19200,  38400,
                          57600,  115200, 230400, 460800, 500000, 576000, 921600, 1000000};

constexpr bool supportedRate(int baud)
{
    for (const int rate : kRates) {
        if (rate == baud)
            return true;
    }
    return false;
}
// The reason given for a rate not in kRates.
inline std::string unsupportedRate(int baud)
{
    return "unsupported line rate " + std::to_string(baud);
}
// Makes the line raw 8N1 at baud (0: the rate it has), no flow control; false with the reason.
bool makeRaw(Native line, int baud, std::string& error);
// The OS's last error in words.
std::string lastError();
#ifdef _WIN32
// How Win32 opens a name: "COM12" works only as "\\.\COM12"; any other name is taken as it is.
std::string win32Name(const std::string& path);
// A Win32 error code in words, with its number.
std::string osError(unsigned long err);
#else
// An errno value in words.
std::string osError(int err);
#endif

} // namespace serial
