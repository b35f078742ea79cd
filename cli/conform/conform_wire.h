// The tester's side of the line: frames sent as given, frames received as they came, timed.
// It reads the line by docs/protocol.md, not by the library's parser: it is a check of both.
#pragma once

#include "port.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli::conform {

using Clock = std::chrono::steady_clock;

// Everything between an STX and the next ETX, and when its STX came.
struct RxFrame {
    std::string body;
    Clock::time_point at;

    std::string seq() const;     // the 4 characters of the sequence field as sent
    std::string payload() const; // between sequence and CRC
    bool isReport() const;       // third payload character '*'
};

// What breaks the document's framing rules in a received frame; empty when nothing does.
std::string frameFault(const RxFrame& frame);
// "SEQ PAYLOAD" for a well-formed frame body, else its bytes shown.
std::string shownFrame(std::string_view body);
// A frame with every field given as text, its CRC computed over them unless crc is given.
std::string rawFrame(std::string_view length, std::string_view seq, std::string_view payload,
                     std::optional<std::string_view> crc = std::nullopt);

class Wire {
public:
    explicit Wire(std::unique_ptr<orvelink::Port> port);

    // A right frame with the next sequence (0001-FFFF); the sequence text comes back in seqText.
    std::string frame(std::string_view payload, std::string* seqText = nullptr);
    // Hands bytes to the line; false when it would not take them.
    bool send(const std::string& bytes, int frameBytes = -1);
    // Reads until a reply (a frame that is not a report) is there, or ms pass.
    std::optional<RxFrame> reply(int ms);
    // Reads for ms, keeping what comes.
    void listen(int ms);
    // Forgets replies and reports that came so far.
    void clear();

    // When the last request's last byte left, on a line at 19200 baud.
    Clock::time_point sentEnd() const { return sentEnd_; }
    std::vector<RxFrame>& reports() { return reports_; }
    int torn() const { return torn_; }
    bool lost() const { return lost_; }
    // tx/rx lines since the last takeLog, for --json.
    std::vector<std::string> takeLog();
    // The lines a takeLog gave, as the log again (what came since is dropped).
    void restoreLog(std::vector<std::string> lines);

private:
    void read(Clock::time_point until, bool stopAtReply);
    void take(char byte, Clock::time_point now);
    void note(std::string line);

    std::unique_ptr<orvelink::Port> port_;
    uint16_t seq_ = 0x0100;
    Clock::time_point sentEnd_ {};
    bool inFrame_ = false;
    RxFrame partial_;
    std::deque<RxFrame> replies_;
    std::vector<RxFrame> reports_;
    int torn_ = 0;
    bool lost_ = false;
    std::vector<std::string> log_;
    size_t logDropped_ = 0;
};

} // namespace cli::conform
