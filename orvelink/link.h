// One connection to a reader: the state behind the 14 C operations.
#pragma once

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

class Link {
public:
    Link();
    int open(int portNumber);
    int close();
    // A tag report that arrived since the last call, newest only; never waits.
    int poll(char* cmdBuf, char* dataBuf);
    // One request/reply exchange; on success the reply's text, else the reason, becomes DataBuf.
    int exchange(const Request& request);

    // What the last operation sent (CmdBuf), and why it failed or else what it received.
    const std::string& sentText() const { return sent_; }
    Reason reason() const { return reason_; }
    const std::string& receivedText() const { return received_; }
    std::mutex& mutex() { return mutex_; }

private:
    bool receive(std::vector<Frame>& frames, Port::ReadUntil until);
    void keepReports(std::vector<Frame>& frames);
    int finish(std::string sent, std::string received, int status);
    int fail(std::string sent, Reason reason);
    void dropLine();
    int lineLost(std::string sent);
    void trace(const char* direction, const std::string& frame) const;

    std::mutex mutex_;
    std::unique_ptr<Port> port_;
    std::string device_; // the path as it may be shown
    Decoder decoder_;
    std::string rxBuffer_;
    uint16_t seq_;
    std::optional<Frame> report_;
    std::string sent_;
    std::string received_;
    Reason reason_ = Reason::None;
    bool trace_ = false;
};

Link& theLink();

} // namespace orvelink
