// What the simulator asks of its OS besides the line: requests to stop (signals, console
// events), its stdin, and one wait for those and the line. Each OS's code is in os_<os>.cpp.
#pragma once

#include "line.h"

#include <memory>
#include <optional>
#include <string>

namespace sim {

struct Wake {
    bool stop = false;  // a signal or a console event asks the simulator to end
    bool input = false; // stdin has something, or has ended
    bool line = false;  // the line has bytes, or has failed
    bool watch = false; // the host end of the pseudo-terminal was opened or closed
};

// Whether the link of --link may be put at path: nothing is there, or a symbolic link, which it
// replaces; never a file, a directory or a device. False with the reason.
bool mayLink(const std::string& path, std::string& error);

// The console's side of the OS (console.cpp). Whether a stream is a pipe or a file, where a short
// write with room never blocks (never on Windows, where everything goes through the thread).
bool writesWithoutWaiting(int fd);
// Whether size bytes go onto the stream at once, in one piece and without waiting.
bool fitsNow(int fd, size_t size);
// Writes what it can: how many bytes went, or -1 when the stream is closed or failed.
long writeConsole(int fd, const char* data, size_t size);

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // False with the reason when requests to stop cannot be caught.
    bool start(std::string& error);
    // A person at a terminal, who gets a prompt.
    bool interactive() const;
    // Waits for something to happen, until `until` at the latest; false with the reason
    // when waiting itself failed.
    bool wait(Line& line, bool watchInput, std::optional<Clock::time_point> until, Wake& wake, std::string& error);
    // Appends what one read of stdin gives; false at its end.
    bool readInput(std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
