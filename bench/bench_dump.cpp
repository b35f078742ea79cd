// bench_dump: kt904r as a script runs it, against kt904r-sim.
//
//   bench_dump [--dumps N] [--watch-seconds S] [--rate R] [--idle-seconds I]
//
// A 64-block dump, the whole process from start to exit, with the simulator pacing its bytes at
// 19200 baud, against the wire time of the exchanges it sends: the hello of opening, the
// identify, 64 block reads, the identify again. Then `watch` at R reports a second for S
// seconds (unpaced: at 19200 baud a report takes 16.7 ms, so the line itself stops short of 100
// a second): every
// report shown once, none lost, and kt904r's memory over the run. Then what a waiting watch
// costs, for I seconds each: at the simulator's 5 reports a second, and on an empty field.

#include "session.h"
#include "sim_process.h"
#include "start_program.h"
#include "stats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using bench::Clock;
using bench::Samples;
using kt904r::test::SimProcess;

extern char** environ;

namespace {

// Request and reply payload lengths of the exchanges a dump sends, two frames each.
constexpr int kHello = 2 + 3;     // E0, E0+
constexpr int kIdentify = 2 + 20; // A1, A1+ n id
constexpr int kBlockRead = 4 + 37; // K0bb, K0+bb data

double wireSeconds(int payloadBytes, int exchanges)
{
    return bench::wireSeconds(payloadBytes, exchanges * 2);
}

// kt904r with its stdout on a pipe (or /dev/null); the caller reads and reaps it.
pid_t spawn(const std::vector<std::string>& args, int* out)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    if (support::spawnProgram(KT904R_PATH, args, pid, -1, pipeFds[1]) != 0)
        pid = -1;
    ::close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

int benchDump(int dumps)
{
    SimProcess sim({"--pace"});
    if (!bench::started(sim, "bench_dump"))
        return 1;
    const std::string file = "/tmp/bench-dump-" + std::to_string(::getpid()) + ".json";
    Samples seconds;
    for (int i = 0; i < dumps; ++i) {
        const auto start = Clock::now();
        int out = -1;
        const pid_t pid = spawn({"--device", sim.path(), "--quiet", "dump", "-o", file}, &out);
        const int code = bench::reap(pid);
        seconds.add(bench::msSince(start, Clock::now()) / 1000);
        ::close(out);
        if (code != 0) {
            std::fprintf(stderr, "bench_dump: kt904r dump exited with %d\n", code);
            return 1;
        }
    }
    std::remove(file.c_str());
    // The identify is sent twice: the tag must be the same one at the end.
    const double wire = wireSeconds(kHello + 2 * kIdentify + 64 * kBlockRead, 67);
    const double reads = wireSeconds(64 * kBlockRead, 64);
    seconds.print("dump, 64 blocks, paced", "s");
    std::printf("%-28s %.3f s (hello, identify, 64 reads, identify at 19200 baud)\n", "wire time of its exchanges", wire);
    std::printf("%-28s %.3f s\n", "wire time of the 64 reads", reads);
    bench::printRatio("median / wire time", seconds.median() / wire, 1.05);
    bench::printRatio("p90 / wire time", seconds.percentile(90) / wire, 1.05);
    bench::printRatio("max / wire time", seconds.max() / wire, 1.05);
    bench::printRatio("median / the reads alone", seconds.median() / reads, 1.05);
    return 0;
}

struct WatchFigures {
    long shown = 0;
    long lost = 0;
    long twice = 0;
    std::string partial;
    long last = -1;
    std::set<long> seen;
};

void countLines(WatchFigures& f, const char* bytes, size_t size)
{
    f.partial.append(bytes, size);
    size_t nl;
    while ((nl = f.partial.find('\n')) != std::string::npos) {
        const long seq = std::strtol(f.partial.substr(0, 4).c_str(), nullptr, 16);
        f.partial.erase(0, nl + 1);
        ++f.shown;
        if (!f.seen.insert(seq).second)
            ++f.twice;
        if (f.last >= 0)
            f.lost += (seq - f.last - 1) & 0xFFFF;
        f.last = seq;
    }
}

unsigned long long reportsSent(SimProcess& sim)
{
    const auto stats = sim.stats();
    return stats.count("reports") ? stats.at("reports") : 0;
}

// kt904r's CPU time and wake-ups between two of its samples, the first taken after its start.
struct CpuWindow {
    double firstMs = -1;
    long long firstNs = 0;
    long long firstWakes = 0;
    double lastMs = -1;
    long long lastNs = 0;
    long long lastWakes = 0;

    void sample(pid_t pid, double ms)
    {
        const long long ns = bench::cpuNs(pid);
        const long long wakes = bench::schedstat(pid, 2);
        if (ns <= 0 || wakes <= 0)
            return; // gone
        if (firstMs < 0) {
            firstMs = ms;
            firstNs = ns;
            firstWakes = wakes;
        }
        lastMs = ms;
        lastNs = ns;
        lastWakes = wakes;
    }
    double seconds() const { return (lastMs - firstMs) / 1000; }
    void print(const char* name) const
    {
        if (seconds() <= 0) {
            std::printf("%-28s (too short to measure)\n", name);
            return;
        }
        std::printf("%-28s %.3f%% of one core, %.1f wake-ups a second, over %.0f s\n", name,
                    (lastNs - firstNs) / 1e7 / seconds(), (lastWakes - firstWakes) / seconds(), seconds());
    }
};

// A watch that waits: kt904r's cost from one second after its start, when it only waits for the
// reader's reports (at the simulator's default 5 a second) or for a tag on an empty field.
int benchIdle(double seconds)
{
    const struct {
        const char* name;
        std::vector<std::string> simArgs;
    } runs[] = {
        {"watch, 5 reports/s", {"--rate", "5"}},
        {"watch, empty field", {"--empty"}},
    };
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds + 1);
    for (const auto& run : runs) {
        SimProcess sim(run.simArgs);
        if (!bench::started(sim, "bench_dump"))
            return 1;
        int out = -1;
        const pid_t pid = spawn({"--device", sim.path(), "watch", "--seconds", duration}, &out);
        const auto start = Clock::now();
        CpuWindow cpu;
        long lines = 0;
        auto nextSample = start + std::chrono::seconds(1);
        for (;;) {
            if (Clock::now() >= nextSample) {
                cpu.sample(pid, bench::msSince(start, Clock::now()));
                nextSample += std::chrono::seconds(1);
            }
            struct pollfd pfd {out, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue; // nothing to read: no report, on an empty field
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n == 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                lines += buf[i] == '\n';
        }
        const int code = bench::reap(pid);
        ::close(out);
        cpu.print(run.name);
        std::printf("%-28s %ld reports shown, exit %d\n", "", lines, code);
        if (code != 0)
            return 1;
    }
    return 0;
}

// Reports lost or doubled are figures, not a failure: under load a poll can come late.
int benchWatch(double seconds, int rate)
{
    SimProcess sim({"--rate", std::to_string(rate)});
    if (!bench::started(sim, "bench_dump"))
        return 1;
    const unsigned long long before = reportsSent(sim);
    int out = -1;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds);
    const pid_t pid = spawn({"--device", sim.path(), "watch", "--seconds", duration}, &out);
    WatchFigures f;
    Samples rss;
    double firstRss = 0;
    double lastRss = 0;
    // From one second in: the process has started by then.
    const auto start = Clock::now();
    auto nextSample = start + std::chrono::seconds(1);
    long long cpu = 0;
    double cpuWindow = 0;
    for (;;) {
        if (Clock::now() >= nextSample) {
            if (const long kib = bench::rssKiB(pid); kib > 0) {
                lastRss = kib / 1024.0;
                firstRss = rss.empty() ? lastRss : firstRss;
                rss.add(lastRss);
            }
            if (const long long ns = bench::cpuNs(pid); ns > 0) {
                cpu = ns;
                cpuWindow = bench::msSince(start, Clock::now()) / 1000;
            }
            nextSample += std::chrono::seconds(1);
        }
        struct pollfd pfd {out, POLLIN, 0};
        ::poll(&pfd, 1, 100);
        char buf[4096];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n == 0)
            break;
        if (n > 0)
            countLines(f, buf, static_cast<size_t>(n));
    }
    const int code = bench::reap(pid);
    ::close(out);
    const unsigned long long sent = reportsSent(sim) - before;
    std::printf("%-28s %.0f s at %d reports/s, exit %d\n", "watch", seconds, rate, code);
    std::printf("%-28s sent %llu, shown %ld, lost between shown %ld, shown twice %ld, after the last shown %lld\n",
                "reports", sent, f.shown, f.lost, f.twice, static_cast<long long>(sent) - f.shown - f.lost);
    rss.print("kt904r RSS, once a second", "MiB");
    std::printf("%-28s first %.2f MiB, last %.2f MiB, min %.2f MiB\n", "kt904r RSS", firstRss, lastRss, rss.min());
    std::printf("%-28s %.1f%% of one core\n", "kt904r CPU", cpuWindow > 0 ? cpu / 1e7 / cpuWindow : 0.0);
    return code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int dumps = 10;
    double seconds = 60;
    int rate = 100;
    double idleSeconds = 10;
    bench::Args args(argc, argv);
    const bool ok = args.parse([&](const std::string& name, const char* value) {
        if (!value)
            return -1;
        if (name == "--dumps")
            dumps = std::atoi(value);
        else if (name == "--watch-seconds")
            seconds = std::atof(value);
        else if (name == "--rate")
            rate = std::atoi(value);
        else if (name == "--idle-seconds")
            idleSeconds = std::atof(value);
        else
            return -1;
        return 1;
    });
    if (!ok || dumps < 1 || seconds <= 0 || rate < 1 || idleSeconds <= 0) {
        std::fprintf(stderr, "usage: bench_dump [--dumps N] [--watch-seconds S] [--rate R] [--idle-seconds I]\n");
        return 2;
    }
    const int dumpResult = benchDump(dumps);
    const int watchResult = benchWatch(seconds, rate);
    const int idleResult = benchIdle(idleSeconds);
    return dumpResult || watchResult || idleResult;
}
