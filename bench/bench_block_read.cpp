// bench_block_read: a block read's round trip through liborvelink against the Linux kt904r-sim,
// built for Linux or, cross-built, for Windows and run under Wine, so that scripts/bench-wine.sh
// can put the two side by side in one run.
//
//   bench_block_read [--samples N] [--label TEXT]

#include "reader.h"
#include "stats.h"
#ifdef _WIN32
#include "sim_process_win.h"
#else
#include "sim_process.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    int samples = 500;
    std::string label = "block read";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--samples")
            samples = std::atoi(argv[i + 1]);
        else if (option == "--label")
            label = argv[i + 1];
    }
    kt904r::test::SimProcess sim;
    if (!sim.started()) {
        std::fprintf(stderr, "bench_block_read: %s\n", sim.error().c_str());
        return 1;
    }
#ifdef _WIN32
    _putenv(("ORVELINK_COM1=" + sim.path()).c_str());
#else
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
#endif
    if (!CommOpen(0, 1)) {
        std::fprintf(stderr, "bench_block_read: cannot open the simulator\n");
        return 1;
    }
    char data[READER_DATABUF_SIZE];
    for (int i = 0; i < 20; ++i)
        CommReadBlock(0, 1, data);
    bench::Samples times;
    for (int i = 0; i < samples; ++i) {
        const auto start = bench::Clock::now();
        if (!CommReadBlock(0, 1, data)) {
            std::fprintf(stderr, "bench_block_read: a read failed\n");
            return 1;
        }
        times.add(bench::usSince(start, bench::Clock::now()));
    }
    CommClose(0);
    times.print(label.c_str(), "us");
    return 0;
}
