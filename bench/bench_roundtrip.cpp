// bench_roundtrip: a block read through liborvelink, each beside floors measured in the same run.
//
//   bench_roundtrip [--samples N] [--paced-samples N] [--repeats R] [--loops N] [--loop-runs K]
//                   [--block B] [--no-counts]
//
// 1. Unpaced, on pseudo-terminals: the library against kt904r-sim, the bare client (bare_client.h)
//    against another kt904r-sim (the library's own cost), and the bare client against bench-echo
//    (the transport alone: the simulator's work is then charged to the library). The three take
//    turns sample by sample, so that a noisy machine slows all alike; then a pyserial script
//    (read_block.py) on its own simulator.
// 2. Paced at 19200 baud: the library and the bare client, each on its own kt904r-sim --pace, in
//    turns, against the wire time.
// 3. Whole processes: N reads in a loop by the library, the bare client and the script, start-up
//    included, in turns.
//    Then, unless --no-counts, each loop's system calls (strace -c) and user-space instructions
//    (callgrind) per read, which do not depend on the load.
// Each of 1 and 2 runs R times; ratios are given per repeat and as min / median / max.

#include "bare_client.h"
#include "child.h"
#include "frame.h"
#include "protocol.h"
#include "reader.h"
#include "sim_process.h"
#include "stats.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

using bench::Clock;
using bench::Samples;
using kt904r::test::SimProcess;

namespace {

struct Exchange {
    int block = 5;
    std::string request; // the request frame's bytes
    size_t replyBytes = 0;
};

struct Options {
    long samples = 5000;
    long pacedSamples = 300;
    long repeats = 5;
    long loops = 1000;
    long loopRuns = 10;
    bool counts = true; // the loops under strace and valgrind
};

std::string python()
{
    const char* chosen = std::getenv("BENCH_PYTHON");
    return chosen && *chosen ? chosen : "/usr/bin/python3";
}

// Whether Debian's python3 with pyserial is there; the script's rows are left out without it.
bool havePyserial()
{
    static const bool there = bench::runChild({python(), "-c", "import serial"}).ok;
    return there;
}

// Times one call of `exchange` into `ms`; false (with a message) when it failed.
bool timed(const std::function<bool()>& exchange, Samples& ms)
{
    const auto start = Clock::now();
    const bool ok = exchange();
    ms.add(bench::msSince(start, Clock::now()));
    return ok;
}

class BareClient {
public:
    BareClient(const std::string& path, const Exchange& e) : fd_(bare_open(path.c_str())), e_(e)
    {
        if (fd_ < 0)
            std::fprintf(stderr, "bench_roundtrip: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    }
    ~BareClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool exchange() const
    {
        if (fd_ >= 0 && bare_round_trip(fd_, e_.request.data(), e_.request.size(), e_.replyBytes) == 0)
            return true;
        std::fprintf(stderr, "bench_roundtrip: the bare client's exchange failed\n");
        return false;
    }

private:
    int fd_;
    const Exchange& e_;
};

// The library's port, open on one simulator for the object's life.
class LibraryPort {
public:
    explicit LibraryPort(const std::string& path)
    {
        ::setenv("ORVELINK_COM1", path.c_str(), 1);
        open_ = CommOpen(0, 1) != 0;
        if (!open_)
            std::fprintf(stderr, "bench_roundtrip: CommOpen failed on %s\n", path.c_str());
    }
    ~LibraryPort() { CommClose(0); }
    LibraryPort(const LibraryPort&) = delete;
    LibraryPort& operator=(const LibraryPort&) = delete;

    bool isOpen() const { return open_; }
    static bool exchange(int block)
    {
        char data[READER_DATABUF_SIZE] = {};
        if (CommReadBlock(0, block, data))
            return true;
        std::fprintf(stderr, "bench_roundtrip: CommReadBlock failed: %s\n", data);
        return false;
    }

private:
    bool open_ = false;
};

bool started(const SimProcess& sim)
{
    return bench::started(sim, "bench_roundtrip");
}

// Runs the paths in turns, each `count` samples, the order rotating sample by sample.
bool inTurns(const std::vector<std::function<bool()>>& paths, std::vector<Samples>& ms, long count)
{
    ms.assign(paths.size(), Samples());
    for (long i = 0; i < count; ++i) {
        for (size_t k = 0; k < paths.size(); ++k) {
            const size_t p = (k + static_cast<size_t>(i)) % paths.size();
            if (!timed(paths[p], ms[p]))
                return false;
        }
    }
    return true;
}

// The script's own per-read times (it prints one a line with --times).
bool scriptSamples(const std::string& device, const Exchange& e, long count, Samples& ms)
{
    const bench::Child c = bench::runChild(
        {python(), BENCH_READ_BLOCK_PY, device, std::to_string(count), std::to_string(e.block), "--times"});
    std::istringstream in(c.out);
    double v = 0;
    while (in >> v)
        ms.add(v);
    if (!c.ok)
        std::fprintf(stderr, "bench_roundtrip: read_block.py failed\n");
    return c.ok;
}

struct Unpaced {
    Samples all[4]; // library, bare client on the simulator, bare echo, script; every sample
    Samples librarySimOverEcho, libraryOverBare, scriptOverLibrary; // per repeat, of the medians
};

bool measureUnpaced(const Exchange& e, const Options& o, Unpaced& u)
{
    SimProcess echo({std::to_string(e.request.size()), std::to_string(e.replyBytes)}, BENCH_ECHO_PATH);
    SimProcess simLibrary;
    SimProcess simBare;
    SimProcess simScript;
    if (!started(echo) || !started(simLibrary) || !started(simBare) || !started(simScript))
        return false;
    BareClient toEcho(echo.path(), e);
    BareClient toSim(simBare.path(), e);
    LibraryPort port(simLibrary.path());
    if (!port.isOpen())
        return false;
    const std::vector<std::function<bool()>> paths = {
        [&] { return LibraryPort::exchange(e.block); },
        [&] { return toSim.exchange(); },
        [&] { return toEcho.exchange(); },
    };
    std::vector<Samples> ms;
    if (!inTurns(paths, ms, 50)) // warm-up
        return false;
    std::printf("\n## unpaced round trip (pseudo-terminals, no line rate), %ld repeats of %ld samples each\n",
                o.repeats, o.samples);
    for (long r = 0; r < o.repeats; ++r) {
        if (!inTurns(paths, ms, o.samples))
            return false;
        Samples script;
        if (havePyserial() && !scriptSamples(simScript.path(), e, std::min(o.samples, 2000L), script))
            return false;
        std::printf("repeat %ld: median ms  library %.4f  bare client %.4f  bare echo %.4f", r + 1, ms[0].median(),
                    ms[1].median(), ms[2].median());
        if (!script.empty())
            std::printf("  pyserial %.4f", script.median());
        std::printf("   library+sim/echo %.3fx  library/bare client %.3fx\n", ms[0].median() / ms[2].median(),
                    ms[0].median() / ms[1].median());
        u.librarySimOverEcho.add(ms[0].median() / ms[2].median());
        u.libraryOverBare.add(ms[0].median() / ms[1].median());
        if (!script.empty())
            u.scriptOverLibrary.add(script.median() / ms[0].median());
        for (size_t k = 0; k < 3; ++k) {
            for (double v : ms[k].values())
                u.all[k].add(v);
        }
        for (double v : script.values())
            u.all[3].add(v);
    }
    return true;
}

void printUnpaced(const Unpaced& u)
{
    std::printf("all samples:\n");
    u.all[2].print("bare C echo (transport floor)", "ms");
    u.all[1].print("bare client + kt904r-sim", "ms");
    u.all[0].print("liborvelink + kt904r-sim", "ms");
    if (!u.all[3].empty())
        u.all[3].print("pyserial script + kt904r-sim", "ms");
    else
        std::printf("pyserial script: left out (no %s with pyserial; Debian: python3-serial)\n", python().c_str());
    std::printf("ratios of the medians over the repeats:\n");
    bench::printSpread("library + sim / bare echo", u.librarySimOverEcho, "x (goal at most 1.5x)");
    bench::printSpread("library / bare client, same sim", u.libraryOverBare, "x");
    if (!u.scriptOverLibrary.empty())
        bench::printSpread("pyserial script / library", u.scriptOverLibrary, "x");
}

bool measurePaced(const Exchange& e, const Options& o, double wireMs)
{
    const std::vector<std::string> pace = {"--pace", "--baud", std::to_string(orvelink::kBaud)};
    SimProcess simLibrary(pace);
    SimProcess simBare(pace);
    if (!started(simLibrary) || !started(simBare))
        return false;
    BareClient toSim(simBare.path(), e);
    LibraryPort port(simLibrary.path());
    if (!port.isOpen())
        return false;
    const std::vector<std::function<bool()>> paths = {
        [&] { return LibraryPort::exchange(e.block); },
        [&] { return toSim.exchange(); },
    };
    std::printf("\n## paced round trip (kt904r-sim --pace --baud %d), %ld repeats of %ld samples each\n",
                orvelink::kBaud, o.repeats, o.pacedSamples);
    std::printf("%-34s %.3f ms\n", "wire time (physical floor)", wireMs);
    std::vector<Samples> ms;
    if (!inTurns(paths, ms, 3))
        return false;
    Samples overWire, overBare, bareOverWire;
    Samples all[2];
    const long long simCpu = bench::cpuNs(simLibrary.pid());
    const long long simWakeups = bench::schedstat(simLibrary.pid(), 2);
    for (long r = 0; r < o.repeats; ++r) {
        if (!inTurns(paths, ms, o.pacedSamples))
            return false;
        std::printf("repeat %ld: median ms  library %.3f  bare client %.3f   library/wire %.4fx  library/bare "
                    "client %.4fx  bare client/wire %.4fx\n",
                    r + 1, ms[0].median(), ms[1].median(), ms[0].median() / wireMs, ms[0].median() / ms[1].median(),
                    ms[1].median() / wireMs);
        overWire.add(ms[0].median() / wireMs);
        overBare.add(ms[0].median() / ms[1].median());
        bareOverWire.add(ms[1].median() / wireMs);
        for (size_t k = 0; k < 2; ++k) {
            for (double v : ms[k].values())
                all[k].add(v);
        }
    }
    // The library's simulator, over the time of its own exchanges (it idles while the bare
    // client's runs).
    double servingMs = 0;
    for (double v : all[0].values())
        servingMs += v;
    const double cpuMs = static_cast<double>(bench::cpuNs(simLibrary.pid()) - simCpu) / 1e6;
    const double exchanges = static_cast<double>(all[0].size());
    std::printf("%-34s %.2f %% of a core while serving (%.3f ms CPU an exchange), %.1f wake-ups an exchange\n",
                "kt904r-sim, paced", cpuMs / servingMs * 100, cpuMs / exchanges,
                static_cast<double>(bench::schedstat(simLibrary.pid(), 2) - simWakeups) / exchanges);
    std::printf("all samples:\n");
    all[1].print("bare client + kt904r-sim", "ms");
    all[0].print("liborvelink + kt904r-sim", "ms");
    std::printf("%-34s %.3f ms (below the wire time: %s)\n", "fastest sample of either",
                std::min(all[0].min(), all[1].min()),
                std::min(all[0].min(), all[1].min()) < wireMs ? "yes, physically impossible" : "none");
    std::printf("ratios of the medians over the repeats:\n");
    bench::printSpread("library / wire time", overWire, "x (goal at most 1.05x)");
    bench::printSpread("library / bare client, same line", overBare, "x");
    bench::printSpread("bare client / wire time", bareOverWire, "x");
    return true;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

struct Loop {
    const char* name;
    std::vector<std::string> args;
    Samples wall, cpu;
};

std::vector<Loop> loopsOn(const std::string& device, const Exchange& e, long count)
{
    const std::string n = std::to_string(count);
    const std::string block = std::to_string(e.block);
    std::vector<Loop> loops = {
        {"bare client", {BENCH_LOOP_BARE_PATH, device, n, hex(e.request), std::to_string(e.replyBytes)}, {}, {}},
        {"liborvelink", {BENCH_LOOP_LIBRARY_PATH, device, n, block}, {}, {}},
    };
    if (havePyserial())
        loops.push_back({"pyserial script", {python(), BENCH_READ_BLOCK_PY, device, n, block}, {}, {}});
    return loops;
}

// The system calls of each loop, counted by strace -c, per read: the same on any load.
void countSystemCalls(const std::string& device, const Exchange& e, long count, const char* line)
{
    const char* strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) {
        std::printf("\nsystem calls: left out (no %s; Debian: strace)\n", strace);
        return;
    }
    char file[] = "/tmp/bench-strace-XXXXXX";
    const int fd = ::mkstemp(file);
    if (fd < 0)
        return;
    ::close(fd);
    std::printf("\n## system calls per block read, %s (strace -c over %ld reads, start-up left in)\n", line, count);
    for (Loop& loop : loopsOn(device, e, count)) {
        std::vector<std::string> args = {strace, "-c", "-o", file};
        args.insert(args.end(), loop.args.begin(), loop.args.end());
        if (!bench::runChild(args).ok) {
            std::printf("%-20s the loop failed under strace\n", loop.name);
            continue;
        }
        std::ifstream in(file);
        std::string text;
        std::printf("%-20s", loop.name);
        // "% time  seconds  usecs/call  calls  errors  syscall"; errors is blank when there are none.
        while (std::getline(in, text)) {
            std::istringstream row(text);
            std::vector<std::string> cols;
            for (std::string c; row >> c;)
                cols.push_back(c);
            if (cols.size() < 5 || cols[0] == "%" || cols.back() == "total" || cols[0][0] == '-')
                continue;
            const std::string& name = cols.back();
            const double calls = std::strtod(cols[3].c_str(), nullptr) / static_cast<double>(count);
            const double errors = cols.size() == 6 ? std::strtod(cols[4].c_str(), nullptr) / static_cast<double>(count) : 0;
            if (name != "read" && name != "write" && name != "poll" && name != "ppoll" && name != "pselect6"
                && name != "select")
                continue; // start-up's own calls, not the exchange's
            std::printf("  %s %.2f", name.c_str(), calls);
            if (errors >= 0.05)
                std::printf(" (%.2f failed)", errors);
        }
        std::printf("\n");
    }
    ::unlink(file);
}

// Instructions the process ran (callgrind's count), or -1.
double instructions(const std::vector<std::string>& loop)
{
    std::vector<std::string> args = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     "--log-fd=1"};
    args.insert(args.end(), loop.begin(), loop.end());
    const bench::Child c = bench::runChild(args, 120000);
    const size_t at = c.out.find("Collected : ");
    return c.ok && at != std::string::npos ? std::strtod(c.out.c_str() + at + 12, nullptr) : -1;
}

// User-space instructions per block read, from callgrind: the difference between a loop of
// 2 x `count` reads and one of `count`, so that start-up drops out. The same on any load.
void countInstructions(const std::string& device, const Exchange& e, long count)
{
    if (::access("/usr/bin/valgrind", X_OK) != 0) {
        std::printf("\ninstructions: left out (no /usr/bin/valgrind; Debian: valgrind)\n");
        return;
    }
    std::printf("\n## user-space instructions per block read, unpaced (callgrind: %ld reads minus %ld)\n", 2 * count,
                count);
    std::vector<Loop> shorter = loopsOn(device, e, count);
    std::vector<Loop> longer = loopsOn(device, e, 2 * count);
    for (size_t k = 0; k < shorter.size(); ++k) {
        const double a = instructions(shorter[k].args);
        const double b = instructions(longer[k].args);
        if (a < 0 || b < 0)
            std::printf("%-20s the loop failed under valgrind\n", shorter[k].name);
        else
            std::printf("%-20s %.0f instructions a read\n", shorter[k].name, (b - a) / static_cast<double>(count));
    }
}

bool measureLoops(const Exchange& e, const Options& o)
{
    SimProcess sim;
    if (!started(sim))
        return false;
    std::vector<Loop> loops = loopsOn(sim.path(), e, o.loops);
    for (long r = -1; r < o.loopRuns; ++r) { // the first round warms the page cache
        for (size_t k = 0; k < loops.size(); ++k) {
            Loop& loop = loops[(k + static_cast<size_t>(r + 1)) % loops.size()];
            const bench::Child c = bench::runChild(loop.args);
            if (!c.ok) {
                std::fprintf(stderr, "bench_roundtrip: the %s loop failed\n", loop.name);
                return false;
            }
            if (r >= 0) {
                loop.wall.add(c.wallMs);
                loop.cpu.add(c.cpuMs);
            }
        }
    }
    std::printf("\n## %ld block reads in a loop as a whole process (start-up included), %ld runs each, in turns\n",
                o.loops, o.loopRuns);
    for (const Loop& loop : loops)
        bench::printSpread((std::string(loop.name) + ": wall").c_str(), loop.wall, "ms");
    for (const Loop& loop : loops)
        bench::printSpread((std::string(loop.name) + ": CPU user+sys").c_str(), loop.cpu, "ms");
    for (size_t k = 1; k < loops.size(); ++k)
        std::printf("%-34s wall %.3fx  CPU %.3fx (medians)\n", (std::string(loops[k].name) + " / bare client").c_str(),
                    loops[k].wall.median() / loops[0].wall.median(), loops[k].cpu.median() / loops[0].cpu.median());
    if (!havePyserial())
        std::printf("pyserial script: left out (no %s with pyserial; Debian: python3-serial)\n", python().c_str());
    if (!o.counts)
        return true;
    countSystemCalls(sim.path(), e, o.loops, "unpaced");
    countInstructions(sim.path(), e, std::min(o.loops, 500L));
    SimProcess paced({"--pace", "--baud", std::to_string(orvelink::kBaud)});
    if (!started(paced))
        return false;
    countSystemCalls(paced.path(), e, std::max(1L, o.loops / 25), "paced at 19200 baud");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    long block = 5;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--samples")
            o.samples = bench::number(value);
        else if (name == "--paced-samples")
            o.pacedSamples = bench::number(value);
        else if (name == "--repeats")
            o.repeats = bench::number(value);
        else if (name == "--loops")
            o.loops = bench::number(value);
        else if (name == "--loop-runs")
            o.loopRuns = bench::number(value);
        else if (name == "--block")
            block = bench::number(value);
        else if (name == "--no-counts") {
            o.counts = false;
            return 0;
        } else
            return -1;
        return 1;
    });
    if (!parsed || o.samples < 1 || o.pacedSamples < 0 || o.repeats < 1 || o.loops < 1 || o.loopRuns < 0
        || block < 0 || block >= orvelink::kBlocks) {
        std::fprintf(stderr, "usage: bench_roundtrip [--samples N] [--paced-samples N] [--repeats R] [--loops N] "
                             "[--loop-runs K] [--block 0-63] [--no-counts]\n");
        return 2;
    }

    // The byte counts of a real block read, from the library's own codec.
    Exchange e;
    e.block = static_cast<int>(block);
    const orvelink::Request request{orvelink::Command::ReadBlock, e.block, {}};
    e.request = orvelink::encodeFrame(1, orvelink::requestPayload(request));
    const std::string replyPayload = orvelink::requestPayload(request).insert(2, 1, orvelink::kPositive)
        + std::string(orvelink::kBlockDigits, '0');
    e.replyBytes = orvelink::encodeFrame(1, replyPayload).size();
    const double wireMs = static_cast<double>((e.request.size() + e.replyBytes) * 10) * 1000.0 / orvelink::kBaud;
    std::printf("# block read: request %zu bytes, reply %zu bytes; wire time at %d baud %.3f ms\n", e.request.size(),
                e.replyBytes, orvelink::kBaud, wireMs);

    Unpaced u;
    if (!measureUnpaced(e, o, u))
        return 1;
    printUnpaced(u);
    std::fflush(stdout);
    if (o.pacedSamples > 0 && !measurePaced(e, o, wireMs))
        return 1;
    std::fflush(stdout);
    if (o.loopRuns > 0 && !measureLoops(e, o))
        return 1;
    return 0;
}
