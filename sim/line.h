// The simulator's end of the line: a pseudo-terminal it creates, or a serial device it is given.
// Output can be paced at the line rate, as a real UART would send it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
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
    // Points linkPath at the pseudo-terminal (nothing to do without one); false with the reason.
    bool link(std::string& error);
    // The line drops and the device is there again at once: a new pseudo-terminal, made and
    // linked before the old one goes, so that the link never leads to a dead one; a served
    // device closed and opened again. False with the reason when it did not come back (the
    // line is then closed) or has no link.
    bool reopen(std::string& error);
    // The rate from now on: the pacing's, and a served device's too (a pseudo-terminal keeps
    // the settings its host gave it). False with the reason when the device cannot take it;
    // it then keeps the rate it had.
    bool setBaud(int rate, std::string& error);
    void close(); // the reader is unplugged: the pseudo-terminal goes away
    bool isOpen() const;
    const std::string& path() const { return path_; }

    // A host killed while it holds the pseudo-terminal leaves the tty's exclusive flag set, and
    // the tty lives on because the simulator keeps it open: every later host would be refused.
    // So the simulator watches its host end being opened and closed, and once no host has it
    // open, clears the flag. -1 when there is nothing to watch (a device given, or Windows).
    int watchFd() const;
    void onWatch(Clock::time_point now);
    // When to look again: a killed host's lock goes a moment after its close is seen.
    std::optional<Clock::time_point> nextRecheck() const { return recheckAt_; }
    void recheck(Clock::time_point now);

    // Appends what arrived; false when the line failed.
    bool read(std::string& out);
    void send(const std::string& bytes, Clock::time_point now);
    // Writes what is due; bytes nobody takes are gone, as on a real line.
    void flush(Clock::time_point now);
    size_t queued() const { return out_.size(); }
    bool waitsForRoom() const { return blocked_; }
    // When paced output next has bytes to hand over.
    Clock::time_point nextDue() const;
    std::chrono::nanoseconds byteTime() const;

    // Paced output goes to the host in chunks, as a 16550A's receive FIFO interrupts its host
    // every 8 bytes: a byte never leaves before it has ended on the wire, a frame's last byte
    // leaves when it ends, and the simulator wakes once a chunk rather than once a byte.
    static constexpr size_t kChunk = 8;

private:
    friend class Host; // waits on the OS's handles (os_)

    bool openPty(std::string& error);
    bool openDevice(std::string& error);
    // Sets the served device, open, to rate.
    bool setDeviceRate(int rate, std::string& error);
    // Writes up to count queued bytes without waiting: how many went, or -1 when none can.
    long writeSome(size_t count);
    size_t endedBytes(Clock::time_point now) const;
    void taken(size_t count);
    void drop();
    bool watch(std::string& error);
    void readWatch();

    // The OS's handles of the line, as os_<os>.cpp has them.
    struct Os;
    std::unique_ptr<Os> os_;
    std::optional<Clock::time_point> recheckAt_;
    std::string path_;
    std::string out_;
    std::deque<size_t> frameEnds_; // offsets in out_ where a frame given to send ends
    bool blocked_ = false;
    Clock::time_point lineFreeAt_{}; // paced: when the last byte handed over ends on the wire
};

} // namespace sim
