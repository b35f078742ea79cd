// What the simulator prints. A console that nobody reads (a full pipe, a stopped terminal) must
// never keep the line waiting: text goes straight out only when that cannot block, else through
// a queue that a thread of its own writes. Text that does not fit in the queue is dropped and
// counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class Console {
public:
    static constexpr size_t kQueueBytes = 64 * 1024; // per stream, about a pipe's worth

    Console();
    ~Console(); // waits a moment for what is queued, never for a console that does not read
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void out(const std::string& text); // stdout
    void err(const std::string& text); // stderr
    uint64_t dropped() const;          // lines dropped so far

private:
    struct Stream {
        explicit Stream(int descriptor) : fd(descriptor) {}
        int fd;
        bool direct = false;     // a pipe or a file, where a short write with room does not block
        std::string queued;
        bool writing = false;    // by the thread
        uint64_t unreported = 0; // dropped since the last note on this stream
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Stream streams[2] = {Stream(1), Stream(2)};
        bool stopping = false;
        uint64_t dropped = 0;
    };
    static void writeAll(const std::shared_ptr<State>& state);
    static bool writeNow(Stream& stream, const std::string& text);
    void put(Stream& stream, const std::string& text);

    // Shared with the thread, which may outlive this object while blocked on a console.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The one console of the process.
Console& console();

// One line of output on stdout.
inline void say(const std::string& line)
{
    console().out(line + "\n");
}

} // namespace sim
