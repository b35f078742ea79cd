// bench_commread: the cost of one CommRead with nothing pending, with no port and with a port
// open on an idle kt904r-sim (not in continuous mode), and what polling at 5 Hz costs a core.
//
//   bench_commread [--calls N] [--seconds S]
//
// Each call is timed on its own (the clock's own cost is printed beside it), and the CPU time of
// a run of calls gives the cost per call that the scheduler sees. The poll at 5 Hz is measured,
// wake-ups included: for S seconds one thread wakes every 200 ms and calls CommRead on the open
// port, and beside it, over the same seconds, another wakes as often and does nothing (the
// timer's own floor); each counts its own CPU time, second by second.

#include "reader.h"
#include "sim_process.h"
#include "stats.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

using bench::Clock;
using bench::Samples;
using kt904r::test::SimProcess;

namespace {

double threadCpuNs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Figures {
    Samples wallUs;
    double cpuUsPerCall = 0;
    long hits = 0;
};

Figures measure(long calls)
{
    Figures f;
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    int32_t scratch = 0;
    for (long i = 0; i < calls / 10 + 10; ++i)
        CommRead(0, &scratch, cmd, data);
    for (long i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        f.hits += CommRead(0, &scratch, cmd, data) != 0;
        f.wallUs.add(bench::usSince(start, Clock::now()));
    }
    const double cpuStart = threadCpuNs();
    for (long i = 0; i < calls; ++i)
        f.hits += CommRead(0, &scratch, cmd, data) != 0;
    f.cpuUsPerCall = (threadCpuNs() - cpuStart) / 1000.0 / static_cast<double>(calls);
    return f;
}

void report(const char* name, const Figures& f)
{
    f.wallUs.print(name, "us per call");
    std::printf("%-28s %.3f us per call (CPU time of %zu calls in a row)\n", "  cpu", f.cpuUsPerCall,
                f.wallUs.size());
    std::printf("%-28s median %s the goal of 5 us\n", "  goal", f.wallUs.median() <= 5.0 ? "meets" : "MISSES");
    if (f.hits != 0)
        std::printf("%-28s %ld calls found a report: the line was not idle\n", "  WARNING", f.hits);
}

struct PollFigures {
    Samples sharePerSecond; // % of a core, one per second
    double totalNs = 0;
    long wakeups = 0;
};

// Wakes every 200 ms from `first` on (absolute times, so that the lateness of one wake-up does
// not shift the next) for `seconds`, calling CommRead when asked.
void pollAt5Hz(timespec first, long seconds, bool read, PollFigures& f)
{
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    int32_t scratch = 0;
    timespec due = first;
    const double start = threadCpuNs();
    double secondStart = start;
    for (long second = 0; second < seconds; ++second) {
        for (int tick = 0; tick < 5; ++tick) {
            due.tv_nsec += 200000000L;
            if (due.tv_nsec >= 1000000000L) {
                due.tv_nsec -= 1000000000L;
                ++due.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
            if (read)
                CommRead(0, &scratch, cmd, data);
            ++f.wakeups;
        }
        const double now = threadCpuNs();
        f.sharePerSecond.add((now - secondStart) / 1e9 * 100);
        secondStart = now;
    }
    f.totalNs = threadCpuNs() - start;
}

void measurePoll(long seconds)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec half = now; // the second thread half a period later, so that they never wake together
    half.tv_nsec += 100000000L;
    if (half.tv_nsec >= 1000000000L) {
        half.tv_nsec -= 1000000000L;
        ++half.tv_sec;
    }
    PollFigures timerOnly;
    PollFigures polling;
    std::thread floor(pollAt5Hz, now, seconds, false, std::ref(timerOnly));
    pollAt5Hz(half, seconds, true, polling);
    floor.join();
    std::printf("# the poll at 5 Hz, measured: %ld s, each thread's CPU time second by second\n", seconds);
    bench::printSpread("timer alone (floor)", timerOnly.sharePerSecond, "% of a core, per second");
    bench::printSpread("timer + CommRead, port open", polling.sharePerSecond, "% of a core, per second");
    const double total = polling.totalNs / 1e9 / static_cast<double>(seconds) * 100;
    std::printf("%-34s %.5f %% of a core over %ld s (%.2f us CPU a wake-up; %ld wake-ups) goal under 0.1 %%: %s\n",
                "the poll at 5 Hz, whole run", total, seconds, polling.totalNs / 1000.0 / static_cast<double>(polling.wakeups),
                polling.wakeups, total < 0.1 ? "met" : "MISSED");
    std::printf("%-34s %.5f %% of a core (%.2f us a wake-up)\n", "the timer alone, same seconds",
                timerOnly.totalNs / 1e9 / static_cast<double>(seconds) * 100,
                timerOnly.totalNs / 1000.0 / static_cast<double>(timerOnly.wakeups));
}

} // namespace

int main(int argc, char** argv)
{
    long calls = 200000;
    long seconds = 60;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--calls")
            calls = bench::number(value);
        else if (name == "--seconds")
            seconds = bench::number(value);
        else
            return -1;
        return 1;
    });
    if (!parsed || calls < 1 || seconds < 0) {
        std::fprintf(stderr, "usage: bench_commread [--calls N] [--seconds S]\n");
        return 2;
    }

    Samples clockUs;
    for (long i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        clockUs.add(bench::usSince(start, Clock::now()));
    }

    CommClose(0);
    const Figures closed = measure(calls);

    SimProcess sim;
    if (!bench::started(sim, "bench_commread"))
        return 1;
    ::setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    if (!CommOpen(0, 1)) {
        std::fprintf(stderr, "bench_commread: CommOpen failed\n");
        return 1;
    }
    const Figures open = measure(calls);

    std::printf("# CommRead with nothing pending, %ld calls each\n", calls);
    clockUs.print("clock reading alone", "us");
    report("no port open", closed);
    report("port open, line idle", open);
    std::fflush(stdout);
    if (seconds > 0)
        measurePoll(seconds);
    CommClose(0);
    return 0;
}
