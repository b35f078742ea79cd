// bench_station: a production station's cycle, as its script runs it against kt904r-sim paced
// at 19200 baud: identify, write 4 blocks, read them back.
//
//   bench_station [--cycles N] [--commands N]
//
// (a) in one `kt904r session`, a command written and its status line read before the next, as
// a coprocess does; (b) as nine separate kt904r runs, each opening the port (its hello) anew.
// Each against the wire time of the frames it sends. Then a session unpaced for N commands:
// its RSS after 1,000 and after N, which stays flat on a line that runs all day.

#include "session.h"
#include "sim_process.h"
#include "start_program.h"
#include "stats.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using bench::Clock;
using bench::Samples;
using bench::Session;
using kt904r::test::SimProcess;

namespace {

// Request and reply payloads of each exchange, two frames each.
constexpr int kHello = 2 + 3;       // E0, E0+
constexpr int kIdentify = 2 + 20;   // A1, A1+ n id
constexpr int kWrite = 36 + 5;      // K1bb data, K1+bb
constexpr int kRead = 4 + 37;       // K0bb, K0+bb data
constexpr int kCycle = kIdentify + 4 * kWrite + 4 * kRead;
constexpr int kCycleExchanges = 9;

const char kData[] = "00112233445566778899AABBCCDDEEFF";

std::vector<std::vector<std::string>> cycleCommands()
{
    std::vector<std::vector<std::string>> all = {{"uid"}};
    for (const char* block : {"04", "05", "06", "07"})
        all.push_back({"write", block, kData});
    for (const char* block : {"04", "05", "06", "07"})
        all.push_back({"read", block});
    return all;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + w;
    return line;
}

// Reads up to `count` status lines; false when one says a command failed or the output ends.
bool statuses(Session& session, int count)
{
    for (; count > 0; --count) {
        const std::string line = session.status();
        if (line.empty())
            return false;
        if (line != "status 0") {
            std::fprintf(stderr, "bench_station: %s\n", line.c_str());
            return false;
        }
    }
    return true;
}

// kt904r session on the simulator's line, its stderr as ours.
std::vector<std::string> sessionArgs(const std::string& device)
{
    return {"--device", device, "--quiet", "session"};
}

int benchSession(SimProcess& sim, int cycles)
{
    const auto start = Clock::now();
    Session session(sessionArgs(sim.path()));
    Samples seconds;
    for (int i = 0; i < cycles; ++i) {
        const auto cycleStart = Clock::now();
        for (const auto& command : cycleCommands()) {
            if (!session.send(joined(command) + "\n") || !statuses(session, 1))
                return 1;
        }
        seconds.add(bench::msSince(cycleStart, Clock::now()) / 1000);
    }
    const int code = session.finish();
    const double whole = bench::msSince(start, Clock::now()) / 1000;
    const double wire = bench::wireSeconds(kCycle, 2 * kCycleExchanges);
    const double wholeWire = bench::wireSeconds(kHello + cycles * kCycle, 2 * (1 + cycles * kCycleExchanges));
    seconds.print("(a) session, one cycle", "s");
    std::printf("%-28s %.4f s (identify, 4 writes, 4 reads at 19200 baud)\n", "wire time of a cycle", wire);
    bench::printRatio("(a) median / wire time", seconds.median() / wire, 1.05);
    bench::printRatio("(a) p90 / wire time", seconds.percentile(90) / wire, 1.05);
    std::printf("%-28s %.3f s for %d cycles, start and hello included: %.3fx its wire time %.3f s\n",
                "(a) the whole session", whole, cycles, whole / wholeWire, wholeWire);
    return code == 0 ? 0 : 1;
}

int benchRuns(SimProcess& sim, int cycles)
{
    Samples seconds;
    for (int i = 0; i < cycles; ++i) {
        const auto start = Clock::now();
        for (const auto& command : cycleCommands()) {
            std::vector<std::string> args = {"--device", sim.path(), "--quiet"};
            args.insert(args.end(), command.begin(), command.end());
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            pid_t pid = -1;
            const int spawned = support::spawnProgram(KT904R_PATH, args, pid, -1, null);
            ::close(null);
            if (spawned != 0 || bench::reap(pid) != 0) {
                std::fprintf(stderr, "bench_station: kt904r %s failed\n", joined(command).c_str());
                return 1;
            }
        }
        seconds.add(bench::msSince(start, Clock::now()) / 1000);
    }
    // Each run opens the port: a hello more for each of the nine.
    const double wire = bench::wireSeconds(kCycleExchanges * kHello + kCycle, 2 * 2 * kCycleExchanges);
    seconds.print("(b) nine runs, one cycle", "s");
    std::printf("%-28s %.4f s (nine hellos more)\n", "wire time of their frames", wire);
    std::printf("%-28s %.3fx\n", "(b) median / wire time", seconds.median() / wire);
    std::printf("%-28s %.3fx\n", "(b) median / (a)'s wire time", seconds.median() / bench::wireSeconds(kCycle, 18));
    return 0;
}

// Unpaced, in batches of a hundred commands so that the pipes, not the bench, set the pace.
int benchMemory(long commands)
{
    SimProcess sim;
    if (!bench::started(sim, "bench_station"))
        return 1;
    Session session(sessionArgs(sim.path()));
    const std::vector<std::vector<std::string>> cycle = cycleCommands();
    std::string batch;
    for (int i = 0; i < 100; ++i)
        batch += joined(cycle[static_cast<size_t>(i) % cycle.size()]) + "\n";
    long done = 0;
    long at1000 = -1;
    const auto start = Clock::now();
    while (done < commands) {
        if (!session.send(batch) || !statuses(session, 100))
            return 1;
        done += 100;
        if (done == 1000)
            at1000 = bench::rssKiB(session.pid());
    }
    const long atEnd = bench::rssKiB(session.pid());
    const double seconds = bench::msSince(start, Clock::now()) / 1000;
    std::printf("%-28s after 1,000 commands %ld KiB, after %ld: %ld KiB (%+ld KiB), %.1f us a command unpaced\n",
                "session RSS", at1000, done, atEnd, atEnd - at1000, seconds * 1e6 / static_cast<double>(done));
    return session.finish() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int cycles = 20;
    long commands = 100000;
    bench::Args args(argc, argv);
    const bool ok = args.parse([&](const std::string& name, const char* value) {
        if (name == "--cycles")
            cycles = static_cast<int>(bench::number(value));
        else if (name == "--commands")
            commands = bench::number(value);
        else
            return -1;
        return 1;
    });
    if (!ok || cycles < 1 || commands < 1000) {
        std::fprintf(stderr, "usage: bench_station [--cycles N] [--commands N (at least 1000)]\n");
        return 2;
    }
    SimProcess sim({"--pace"});
    if (!bench::started(sim, "bench_station"))
        return 1;
    const int session = benchSession(sim, cycles);
    const int runs = benchRuns(sim, cycles);
    return session || runs || benchMemory(commands);
}
