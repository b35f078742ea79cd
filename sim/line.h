// The simulator's end of the line: a pseudo-terminal it creates, or a serial device it is given.
// Output can be paced at the line rate, as a real UART would send it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;

class Line {
public:
    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    std::string device;   // serve this device; empty: a new pseudo-terminal each time
    std::string linkPath; // kept pointing at the pseudo-terminal
    int baud = 19200;
    bool pace = false;

    bool open(std::string& error);
    void close(); // the reader is unplugged: the pseudo-terminal goes away
    bool isOpen() const;
#ifdef _WIN32
    // Waits up to ms for a byte, which the next read returns; false when the line failed.
    bool awaitByte(unsigned long ms);
    // Bytes are there to read, or the line failed.
    bool hasInput() const;
#else
    int fd() const { return fd_; }
#endif
    const std::string& path() const { return path_; }

    // Appends what arrived; false when the line failed.
    bool read(std::string& out);
    void send(const std::string& bytes, Clock::time_point now);
    // Writes what is due; bytes nobody takes are gone, as on a real line.
    void flush(Clock::time_point now);
    size_t queued() const { return out_.size(); }
    bool waitsForRoom() const { return blocked_; }
    // When flush has more to do, for paced output.
    Clock::time_point nextByteAt() const { return nextByte_; }
    std::chrono::nanoseconds byteTime() const;

private:
    bool openPty(std::string& error);
    bool openDevice(std::string& error);
    void updateLink();
    // Writes up to count queued bytes without waiting: how many went, or -1 when none can.
    long writeSome(size_t count);

#ifdef _WIN32
    struct Overlapped;
    std::unique_ptr<Overlapped> io_;
#else
    int fd_ = -1;
    int slave_ = -1; // held so that a host closing its end does not end the pseudo-terminal
#endif
    std::string path_;
    std::string out_;
    bool blocked_ = false;
    Clock::time_point nextByte_{};
};

} // namespace sim
