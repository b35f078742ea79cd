// bench_startup: the console's start-up, from exec to the window's first paint, and its peak RSS,
// against a bare Qt Widgets window built the same way, and against the same window with one
// label (what showing any text costs in Qt); the three take turns run by run.
//
//   bench_startup [--runs N] [--platform offscreen|xcb]
//
// xcb needs DISPLAY (scripts/bench.sh starts Xvfb when it is installed).

#include "stats.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

using bench::Samples;

namespace {

long long monotonicNs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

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

// Starts the program, reads its "painted NS" line and reaps it. False with a message on failure.
bool runOnce(const Program& program, Run& run)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "bench_startup: pipe: %s\n", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.path), const_cast<char*>(program.option), nullptr};
    pid_t pid = -1;
    const long long start = monotonicNs();
    const int rc = ::posix_spawn(&pid, program.path, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", program.path, std::strerror(rc));
        return false;
    }
    std::string text;
    for (;;) {
        struct pollfd pfd {out[0], POLLIN, 0};
        if (::poll(&pfd, 1, 30000) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, WNOHANG, &usage) != pid) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    const size_t at = text.find("painted ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_startup: %s did not paint and quit (status %d)\n", program.path, status);
        return false;
    }
    const long long painted = std::strtoll(text.c_str() + at + 8, nullptr, 10);
    run.ms = static_cast<double>(painted - start) / 1e6;
    run.peakKiB = usage.ru_maxrss;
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
    };
    constexpr size_t count = sizeof programs / sizeof programs[0];
    // Once each first, so that all start from a warm page cache.
    for (const Program& program : programs) {
        Run warm;
        if (!runOnce(program, warm))
            return 1;
    }
    for (long i = 0; i < runs; ++i) {
        for (size_t k = 0; k < count; ++k) {
            Program& program = programs[(k + static_cast<size_t>(i)) % count];
            Run run;
            if (!runOnce(program, run))
                return 1;
            program.ms.add(run.ms);
            program.mib.add(static_cast<double>(run.peakKiB) / 1024.0);
        }
    }

    const Program& console = programs[0];
    std::printf("# start-up to first paint, QT_QPA_PLATFORM=%s, %ld runs each, taking turns\n", platform.c_str(), runs);
    for (const Program& program : programs)
        program.ms.print((std::string(program.name) + ": time").c_str(), "ms");
    for (const Program& program : programs)
        program.mib.print((std::string(program.name) + ": peak RSS").c_str(), "MiB");
    bench::printRatio("time / bare window", console.ms.median() / programs[1].ms.median(), 1.3);
    std::printf("%-28s %.3fx\n", "time / bare window + label", console.ms.median() / programs[2].ms.median());
    const double extra = console.mib.median() - programs[1].mib.median();
    std::printf("%-28s %+.1f MiB (goal at most +10 MB = %.1f MiB: %s)\n", "peak RSS over bare window", extra,
                10e6 / 1048576.0, extra * 1048576.0 <= 10e6 ? "met" : "MISSED");
    std::printf("%-28s %+.1f MiB\n", "peak RSS over window + label", console.mib.median() - programs[2].mib.median());
    return 0;
}
