// bench_conform: a whole kt904r conform run against kt904r-sim paced at 19200 baud, from
// spawning the process to its exit.
//
//   bench_conform [--runs N] [--section S]
//
// Goal: under a minute for a full run.

#include "child.h"
#include "sim_process.h"
#include "stats.h"

#include <cstdio>
#include <string>
#include <vector>

using kt904r::test::SimProcess;

// Starts one paced simulator, runs the conform command against it `runs` times in sequence, and
// reports the spread of wall times with the last run's closing line. The first failed run ends the
// benchmark with exit code 1 and no figures.
int main(int argc, char** argv)
{
    int runs = 3;
    std::string section;
    const bool parsed = bench::Args(argc, argv).parse([&](const std::string& name, const char* value) {
        if (name == "--runs")
            runs = static_cast<int>(bench::number(value));
        else if (name == "--section")
            section = value ? value : "";
        else
            return -1;
        return 1;
    });
    // At least one run is required, so the figures at the end have a sample.
    if (!parsed || runs < 1) {
        std::fprintf(stderr, "usage: bench_conform [--runs N] [--section S]\n");
        return 2;
    }
    SimProcess sim({"--pace"});
    if (!bench::started(sim, "bench_conform"))
        return 1;
    std::vector<std::string> args = {KT904R_PATH, "--device", sim.path(), "--quiet", "conform", "--allow-store", "20"};
    if (!section.empty())
        args.insert(args.end(), {"--section", section});
    bench::Samples seconds;
    std::string summary;
    for (int run = 0; run < runs; ++run) {
        const bench::Child child = bench::runChild(args, 120000);
        // Starting at size - 2 skips the final newline: for "a\nb\n" the search starts at index 2,
        // finds index 1, and the summary is "b\n". With empty output the subtraction wraps,
        // nothing is found and the summary stays empty.
        const size_t last = child.out.find_last_of('\n', child.out.size() - 2);
        summary = child.out.substr(last == std::string::npos ? 0 : last + 1);
        if (!child.ok) {
            std::fprintf(stderr, "bench_conform: kt904r conform failed:\n%s", child.out.c_str());
            return 1;
        }
        seconds.add(child.wallMs / 1000);
    }
    // No newline in the format, since the summary keeps its own.
    std::printf("conform, paced at 19200 baud  %s", summary.c_str());
    bench::printSpread("whole process", seconds, "s");
    // The slowest run decides, and exactly 60 s counts as missed; a miss is only printed, the exit
    // code stays 0.
    std::printf("%-34s %.3f s (goal under 60 s: %s)\n", "slowest", seconds.max(), seconds.max() < 60 ? "met" : "MISSED");
    return 0;
}
