// The simulator's console as a test reads it, whatever carries the bytes: a command's output
// ends with "ok" or "error: ...", lines printed unasked start with "* ". The OS side (a pipe on
// Linux, a socket under Wine) sends text and pumps what arrives into split().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kt904r::test {

class SimLines {
public:
    using Clock = std::chrono::steady_clock;

    struct Result {
        bool ok = false;
        std::vector<std::string> lines; // the command's output, without the closing "ok"
        std::string error;              // the text after "error: ", or why there was no answer
    };

    virtual ~SimLines() = default;

    // Sends one command line and collects its output up to "ok" or "error: ...".
    Result command(const std::string& line, int timeoutMs = 3000)
    {
        Result result;
        if (!send(line + "\n")) {
            result.error = "the simulator's stdin is closed";
            return result;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string reply;
        while (nextLine(reply, deadline)) {
            if (reply == "ok") {
                result.ok = true;
                return result;
            }
            if (reply.rfind("error: ", 0) == 0) {
                result.error = reply.substr(7);
                return result;
            }
            result.lines.push_back(reply);
        }
        result.error = "no answer to '" + line + "'";
        return result;
    }

    // The stdout lines that are not unasked events, taken; waits up to timeoutMs for the first.
    std::vector<std::string> takeLines(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (lines_.empty())
            pump(deadline);
        pump(Clock::now());
        std::vector<std::string> all(lines_.begin(), lines_.end());
        lines_.clear();
        return all;
    }

    // Waits for an unasked line that starts with prefix ("beep", "report", ...) and takes it.
    bool waitEvent(const std::string& prefix, int timeoutMs, std::string* found = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    if (found)
                        *found = *it;
                    events_.erase(it);
                    return true;
                }
            }
        } while (pump(deadline));
        return false;
    }

    // The unasked lines seen so far, taken.
    std::vector<std::string> takeEvents()
    {
        pump(Clock::now());
        std::vector<std::string> all(events_.begin(), events_.end());
        events_.clear();
        return all;
    }

protected:
    // Hands the whole text to the simulator's stdin.
    virtual bool send(const std::string& text) = 0;
    // Waits until at least one new line arrives, or the deadline; then takes all that is there.
    virtual bool pump(Clock::time_point deadline) = 0;

    void split(const char* bytes, size_t size)
    {
        partial_.append(bytes, size);
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            if (line.rfind("* ", 0) == 0)
                events_.push_back(line.substr(2));
            else
                lines_.push_back(line);
            ++received_;
        }
    }

    bool nextLine(std::string& line, Clock::time_point deadline)
    {
        while (lines_.empty()) {
            if (!pump(deadline))
                return false;
        }
        line = lines_.front();
        lines_.pop_front();
        return true;
    }

    uint64_t received_ = 0; // lines split so far

private:
    std::string partial_;
    std::deque<std::string> lines_;
    std::deque<std::string> events_;
};

} // namespace kt904r::test
