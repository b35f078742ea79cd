// One connection to a reader: its port, decoder, sequence, last exchange and kept report. An
// orvelink.h handle is one; the 14 C operations of reader.h share theLink().
#pragma once

#include "device.h"
#include "frame.h"
#include "port.h"
#include "protocol.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelink {

// Bounded copy with terminator into a caller's buffer; a null buffer is skipped.
void copyText(char* dst, size_t size, std::string_view text);
// Overwrites the string's whole buffer, so that a key it held is gone before the memory is given up.
void wipe(std::string& text);

// A report as the link keeps it: the frame's sequence (the reader's counter) and its contents.
struct KeptReport {
    uint16_t seq = 0;
    Report report;
};

class Link {
public:
    Link();
    // COM1 to COM8, mapped as the console maps it; on failure detail says why.
    int open(int portNumber, std::string& detail);
    // "COMn" as open(n) does, anything else as a device path.
    Reason open(const std::string& name, std::string& detail);
    // What was opened last, afresh.
    Reason reopen(std::string& detail);
    int close();
    // A tag report that arrived since the last call, newest only; never waits.
    int poll(char* cmdBuf, char* dataBuf);
    // The newest report within timeoutMs (0: only what is there), waiting on the line; none when
    // it times out. Reason::None unless the line is not open or goes.
    Reason nextReport(int timeoutMs, std::optional<KeptReport>& report);
    // One request/reply exchange; on success the reply's text, else the reason, becomes DataBuf.
    int exchange(const Request& request);

    // What the last operation sent (CmdBuf), and why it failed or else what it received.
    const std::string& sentText() const { return sent_; }
    Reason reason() const { return reason_; }
    const std::string& receivedText() const { return received_; }
    // DataBuf after the last operation: what it received, or why it failed.
    std::string_view resultText() const { return reason_ == Reason::None ? std::string_view(received_) : reasonText(reason_); }
    std::mutex& mutex() { return mutex_; }
    // Ends an operation refused or failed before or without an exchange of its own: its sent
    // text and why, as the last exchange.
    int fail(std::string sent, Reason reason);
    // Forgets the kept report.
    void dropReport() { report_.reset(); }

private:
    Reason openDevice(const std::string& path, const std::string& header, std::string& detail);
    bool receive(std::vector<Frame>& frames, Port::ReadUntil until);
    void keepReports(std::vector<Frame>& frames);
    int finish(std::string sent, std::string received, int status);
    void dropLine();
    int lineLost(std::string sent);
    void trace(const char* direction, const std::string& frame) const;

    std::mutex mutex_;
    std::unique_ptr<Port> port_;
    std::string name_;   // what open was given, for reopen
    std::string device_; // the path as it may be shown
    Decoder decoder_;
    std::string rxBuffer_;
    uint16_t seq_;
    std::optional<KeptReport> report_;
    std::string sent_;
    std::string received_;
    Reason reason_ = Reason::None;
    bool trace_ = false;
};

} // namespace orvelink

// orvelink.h's handle.
struct orvelink_reader {
    orvelink::Link link;
};

namespace orvelink {

// The handle of reader.h's 14 operations, and its connection.
orvelink_reader& defaultReader();
Link& theLink();

} // namespace orvelink
