// bench_commread: the cost of one CommRead with nothing pending, with no port and with a port
// open on an idle kt904r-sim (not in continuous mode), and what polling at 5 Hz costs a core.
//
//   bench_commread [--calls N]
//
// Each call is timed on its own (the clock's own cost is printed beside it), and the CPU time of
// a run of calls gives the cost per call that the scheduler sees.

#include "reader.h"
#include "sim_process.h"
#include "stats.h"

#include <cstdio>
#include <ctime>
#include <string>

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
    // A poll every 200 ms: five calls a second.
    std::printf("%-28s %.5f %% of a core (5 calls/s x %.3f us)\n", "  share at 5 Hz", 5 * f.cpuUsPerCall / 1e6 * 100,
                f.cpuUsPerCall);
    if (f.hits != 0)
        std::printf("%-28s %ld calls found a report: the line was not idle\n", "  WARNING", f.hits);
}

} // namespace

int main(int argc, char** argv)
{
    long calls = 200000;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name != "--calls")
            return -1;
        calls = bench::number(value);
        return 1;
    });
    if (!parsed || calls < 1) {
        std::fprintf(stderr, "usage: bench_commread [--calls N]\n");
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
    if (!sim.started()) {
        std::fprintf(stderr, "bench_commread: %s\n", sim.error().c_str());
        return 1;
    }
    ::setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    if (!CommOpen(0, 1)) {
        std::fprintf(stderr, "bench_commread: CommOpen failed\n");
        return 1;
    }
    const Figures open = measure(calls);
    CommClose(0);

    std::printf("# CommRead with nothing pending, %ld calls each\n", calls);
    clockUs.print("clock reading alone", "us");
    report("no port open", closed);
    report("port open, line idle", open);
    return 0;
}
