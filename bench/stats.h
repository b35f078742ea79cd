// Figures shared by the benchmark programs: percentiles of a sample, a process's CPU time and
// memory from /proc, plain option parsing and the check that a simulator started. Header-only,
// no Qt.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double usSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// A distribution of one measure, in whatever unit the caller keeps.
class Samples {
public:
    void add(double v) { values_.push_back(v); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const std::vector<double>& values() const { return values_; }

    // Nearest-rank percentile, p from 0 to 100.
    double percentile(double p) const
    {
        if (values_.empty())
            return 0;
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.5);
        rank = std::min(std::max<size_t>(rank, 1), sorted.size());
        return sorted[rank - 1];
    }
    double median() const { return percentile(50); }
    double max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    double min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }

    // One line: name, count, min, median, p90, p99, max, unit.
    void print(const char* name, const char* unit) const
    {
        std::printf("%-28s n=%-7zu min %9.3f  median %9.3f  p90 %9.3f  p99 %9.3f  max %9.3f  %s\n", name, size(),
                    min(), median(), percentile(90), percentile(99), max(), unit);
    }

private:
    std::vector<double> values_;
};

// Min / median / max of a few repeats' figures, one line.
inline void printSpread(const char* name, const Samples& s, const char* unit)
{
    std::printf("%-34s n=%-3zu min %9.3f  median %9.3f  max %9.3f  %s\n", name, s.size(), s.min(), s.median(),
                s.max(), unit);
}

// The time on a line at `baud` (10 bits a byte) of frames carrying payloadBytes in all: each frame
// adds STX, length, sequence, CRC and ETX.
inline double wireSeconds(int payloadBytes, int frames, double baud = 19200)
{
    constexpr int kFrameOverhead = 12;
    return (payloadBytes + frames * kFrameOverhead) * 10 / baud;
}

inline void printRatio(const char* name, double value, double goal)
{
    std::printf("%-28s %.3fx (goal at most %.2fx: %s)\n", name, value, goal, value <= goal ? "met" : "MISSED");
}

#ifndef _WIN32 // /proc: Linux only
// A field of the scheduler's own count (/proc/PID/task/*/schedstat) summed over every thread:
// 0 the CPU time in nanoseconds, exact where utime/stime are 10 ms ticks; 2 the times a thread
// was put on a CPU, its wake-ups. -1 when the process is gone.
inline long long schedstat(long pid, int field)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (!tasks)
        return -1;
    long long total = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + entry->d_name + "/schedstat");
        long long value = 0;
        for (int i = 0; i <= field && in >> value; ++i) {
        }
        total += value;
    }
    ::closedir(tasks);
    return total;
}

// A process's resident memory, KiB; -1 when it cannot be read.
inline long rssKiB(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

inline long long cpuNs(long pid)
{
    return schedstat(pid, 0);
}

// utime + stime of /proc/PID/stat in seconds (10 ms ticks), as a cross-check of cpuNs.
inline double statCpuSeconds(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command name: state is field 3, utime 14, stime 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    if (fields.size() < 13)
        return -1;
    const double ticks = std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

#endif

// --name VALUE options; anything else is an error that the caller reports with its usage.
class Args {
public:
    Args(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Walks the options; returns false on an unknown option or a missing value.
    template <typename Handler>
    bool parse(Handler handle)
    {
        for (int i = 1; i < argc_; ++i) {
            const std::string name = argv_[i];
            const char* value = i + 1 < argc_ ? argv_[i + 1] : nullptr;
            const int used = handle(name, value);
            if (used < 0 || (used == 1 && !value)) {
                std::fprintf(stderr, "%s: bad option %s\n", argv_[0], name.c_str());
                return false;
            }
            i += used;
        }
        return true;
    }

private:
    int argc_;
    char** argv_;
};

inline long number(const char* text)
{
    return text ? std::strtol(text, nullptr, 10) : 0;
}

// Whether a simulator the bench needs started; if not, says why after the bench's name.
template <typename Sim>
bool started(const Sim& sim, const char* bench)
{
    if (!sim.started())
        std::fprintf(stderr, "%s: %s\n", bench, sim.error().c_str());
    return sim.started();
}

} // namespace bench
