// The serial line: one small interface, with each OS's code in its own port_<os>.cpp.
#pragma once

#include "reasons.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace orvelink {

// The milliseconds left until deadline, for the OS's waits: rounded up, so that a wait does not
// end before it; 0 once it has passed.
inline int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

enum class IoResult {
    Ok,
    Timeout,
    Lost, // the device hung up or vanished; the port is useless until reopened
};

struct PortError {
    Reason reason = Reason::None; // for DataBuf: NoDevice, InUse, ...
    std::string message; // one plain sentence for stderr
};

class Port {
public:
    // The usual device name of COMn on this OS.
    static std::string deviceName(int n);
    // Opens a serial device raw 8N1 at `baud`, no flow control, for this program alone.
    static std::unique_ptr<Port> open(const std::string& path, int baud, PortError& error);

    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // ShortRead stops at the first read that comes back short: enough while a reply is awaited,
    // since the next wait wakes at once for what is left. Empty reads on until nothing is there,
    // for a poll that wants the newest report: a tty may hand over a backlog in short pieces.
    enum class ReadUntil { ShortRead, Empty };

    // Appends the bytes already received; never waits. Lost only on the OS's own hang-up
    // report, never because nothing was there.
    IoResult readAvailable(std::string& out, ReadUntil until);
    // Waits until bytes are there to read, or timeoutMs passes.
    IoResult waitReadable(int timeoutMs);
    // Hands every byte to the line within timeoutMs.
    IoResult write(std::string_view bytes, int timeoutMs);
    // The last OS error, in words.
    const std::string& lastError() const;

private:
    struct Impl;
    explicit Port(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace orvelink
