// bench_startup: the console's start-up, from exec to the window's first paint, and its peak RSS,
// against a bare Qt Widgets window built the same way, the same window with one label in Qt's
// default font (what showing any text costs), and the fair floor, one label in the console's
// fonts; the four take turns run by run.
//
//   bench_startup [--runs N] [--platform offscreen|xcb]
//
// xcb needs DISPLAY (scripts/bench.sh starts Xvfb when it is installed).

#include "child.h"
#include "stats.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::Samples;

namespace {

struct Run {
    double ms = 0;    // exec to first paint
    long peakKiB = 0; // the child's peak RSS
};

struct Program {
    const char* name;
    const char* path;
    const char* option; // or nullptr
    Samples ms;
    Samples mib;
};

// Runs the program to its "painted NS" line and its exit. False with a message on failure.
bool runOnce(const Program& program, Run& run)
{
    std::vector<std::string> args = {program.path};
    if (program.option)
        args.push_back(program.option);
    const bench::Child c = bench::runChild(args);
    const size_t at = c.out.find("painted ");
    if (at == std::string::npos || !c.ok) {
        std::fprintf(stderr, "bench_startup: %s did not paint and quit\n", program.path);
        return false;
    }
    const long long painted = std::strtoll(c.out.c_str() + at + 8, nullptr, 10);
    run.ms = static_cast<double>(painted - c.startNs) / 1e6;
    run.peakKiB = c.peakKiB;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 40;
    std::string platform = "offscreen";
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--runs")
            runs = bench::number(value);
        else if (name == "--platform")
            platform = value ? value : "";
        else
            return -1;
        return 1;
    });
    if (!parsed || runs < 1 || platform.empty()) {
        std::fprintf(stderr, "usage: bench_startup [--runs N] [--platform offscreen|xcb]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);

    Program programs[] = {
        {"console", BENCH_WINDOW_CONSOLE_PATH, nullptr, {}, {}},
        {"bare Qt window", BENCH_WINDOW_BARE_PATH, nullptr, {}, {}},
        {"bare window + label", BENCH_WINDOW_BARE_PATH, "--text", {}, {}},
        {"label in its fonts", BENCH_WINDOW_BARE_PATH, "--fonts", {}, {}},
    };
    constexpr size_t count = sizeof programs / sizeof programs[0];
    // Once each first, so that all start from a warm page cache.
    for (const Program& program : programs) {
        Run warm;
        if (!runOnce(program, warm))
            return 1;
    }
    // The console against each floor within one round of four runs, round by round.
    Samples perRound[count];
    for (long i = 0; i < runs; ++i) {
        double ms[count] = {};
        for (size_t k = 0; k < count; ++k) {
            const size_t p = (k + static_cast<size_t>(i)) % count;
            Run run;
            if (!runOnce(programs[p], run))
                return 1;
            programs[p].ms.add(run.ms);
            programs[p].mib.add(static_cast<double>(run.peakKiB) / 1024.0);
            ms[p] = run.ms;
        }
        for (size_t p = 1; p < count; ++p)
            perRound[p].add(ms[0] / ms[p]);
    }

    const Program& console = programs[0];
    std::printf("# start-up to first paint, QT_QPA_PLATFORM=%s, %ld runs each, taking turns\n", platform.c_str(), runs);
    for (const Program& program : programs)
        program.ms.print((std::string(program.name) + ": time").c_str(), "ms");
    for (const Program& program : programs)
        program.mib.print((std::string(program.name) + ": peak RSS").c_str(), "MiB");
    bench::printRatio("time / bare window", console.ms.median() / programs[1].ms.median(), 1.3);
    std::printf("%-28s %.3fx\n", "time / bare window + label", console.ms.median() / programs[2].ms.median());
    bench::printRatio("time / label in its fonts", console.ms.median() / programs[3].ms.median(), 1.2);
    for (size_t p = 1; p < count; ++p)
        bench::printSpread(("  per round / " + std::string(programs[p].name)).c_str(), perRound[p], "x");
    const double extra = console.mib.median() - programs[1].mib.median();
    std::printf("%-28s %+.1f MiB (goal at most +10 MB = %.1f MiB: %s)\n", "peak RSS over bare window", extra,
                10e6 / 1048576.0, extra * 1048576.0 <= 10e6 ? "met" : "MISSED");
    std::printf("%-28s %+.1f MiB\n", "peak RSS over window + label", console.mib.median() - programs[2].mib.median());
    std::printf("%-28s %+.1f MiB\n", "peak RSS over label in fonts", console.mib.median() - programs[3].mib.median());
    return 0;
}
