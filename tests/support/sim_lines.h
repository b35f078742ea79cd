// The simulator's console as a test reads it, whatever carries the bytes: a command's output
// ends with "ok" or "error: ...", lines printed unasked start with "* ". The OS side (a pipe on
// Linux, a socket under Wine) sends text and pumps what arrives into split().
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kt904r::test {

// The simulator's "stats" line as counters by name: "stats requests=3 replies=3 reports=0
// report-seq=0000 bad-frames=0 lost-output=0"; report-seq is hex, as printed.
using Stats = std::map<std::string, uint64_t>;

inline Stats parseStats(const std::string& line)
{
    Stats stats;
    if (line.rfind("stats ", 0) != 0)
        return stats;
    size_t start = 6;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string word = line.substr(start, end - start);
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            const std::string name = word.substr(0, eq);
            stats[name] = std::strtoull(word.c_str() + eq + 1, nullptr, name == "report-seq" ? 16 : 10);
        }
        start = end + 1;
    }
    return stats;
}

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

    // The counters of the "stats" command; empty when it got no answer.
    Stats stats()
    {
        const Result r = command("stats");
        return r.ok && !r.lines.empty() ? parseStats(r.lines[0]) : Stats{};
    }

    // One counter of the "stats" command; all ones when it got no answer or has none by that name.
    uint64_t stat(const std::string& name)
    {
        const Stats all = stats();
        const auto found = all.find(name);
        return found == all.end() ? ~uint64_t{0} : found->second;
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
