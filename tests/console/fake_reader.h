#pragma once

// A scripted stand-in for the reader library: records every call with its
// arguments and the text the console handed over, and answers as scripted.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ReaderCall {
    std::string op;
    std::vector<int32_t> args; // the integer arguments, the leading 0 included
    std::string text;          // the text buffer's contents at the call, where one is passed
    std::string shown;         // what `observe` saw at the call

    bool operator==(const ReaderCall&) const = default;
};

struct Exchange {
    int32_t status = 1;
    std::string sent;          // what CommGetReturnData then writes into the command buffer
    std::string received;      // ... and into the data buffer
    std::optional<std::string> direct; // written straight into the passed data buffer, if any
};

struct Frame {
    std::string cmd;
    std::string data;
};

class FakeReader {
public:
    static FakeReader& instance();

    void reset();
    // The next call of `op` answers with `exchange`; unscripted commands answer status 1
    // with the exchange texts "<op>" / "OK".
    void script(const std::string& op, Exchange exchange);
    // The next CommRead calls bring these frames, one a call; then nothing.
    void queueFrame(Frame frame) { frames.push_back(std::move(frame)); }
    void queueEmptyPolls(int count);

    std::vector<ReaderCall> calls;
    std::vector<std::string> ops() const; // the op names of `calls`, in order
    std::vector<ReaderCall> callsOf(const std::string& op) const;
    void clearCalls() { calls.clear(); }

    bool touchBuffers = true;  // false: CommGetReturnData leaves both buffers as they are
    bool recordReads = false;  // CommRead is called every 200 ms; record it only when asked
    int32_t openStatus = 1;
    // Called at every recorded call: what the window shows while the library works.
    std::function<std::string()> observe;

    // internals used by the C functions
    std::map<std::string, std::deque<Exchange>> scripted;
    std::deque<std::optional<Frame>> frames;
    Exchange last;
    int readCount = 0;
    int32_t command(const std::string& op, std::vector<int32_t> args, char* buffer, bool bufferIsInput);
    void record(std::string op, std::vector<int32_t> args, std::string text = {});
};
