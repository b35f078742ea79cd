// A scripted serial line behind the library's Port interface, so that the real library (link.cpp,
// reader.cpp) can be fuzzed without a terminal and without its timeouts: each script chunk is what
// one read returns, and once the script is spent the device hangs up, which ends any wait at once.
#pragma once

#include "frame.h"
#include "port.h"

#include <deque>
#include <string>
#include <vector>

namespace fuzzline {

struct Line {
    // Read by read after read once the host has written its request (or at once, see below).
    std::deque<std::string> script;
    // Arrives before the script: the reader's answer to the open handshake.
    std::deque<std::string> pending;
    // Answer the host's E0 as a healthy reader would, so that the open succeeds.
    bool answerHello = true;
    // The script flows from the start, not only after a request (polls send nothing).
    bool flowing = false;
    // What the next request's write returns.
    orvelink::IoResult writeResult = orvelink::IoResult::Ok;

    std::vector<orvelink::Frame> requests; // every request the host wrote, decoded
    std::string delivered;                 // every script byte the host has read
    bool open = false;

    void clear() { *this = Line(); }
};

Line& line();

} // namespace fuzzline
