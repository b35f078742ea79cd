// A program run to its end as a whole process: its output, its exit, and what the kernel counted
// for it (wall time from just before posix_spawn, CPU time and peak RSS from wait4).
#pragma once

#include "start_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

inline long long monotonicNs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Child {
    bool ok = false;      // started, and exited with status 0
    long long startNs = 0; // CLOCK_MONOTONIC just before posix_spawn
    double wallMs = 0;    // to its exit
    double cpuMs = 0;     // user + system
    long peakKiB = 0;
    std::string out;      // its standard output
};

inline double toMs(const struct timeval& tv)
{
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// Runs args[0] with the rest as its arguments and waits for it (killed after timeoutMs without output).
inline Child runChild(const std::vector<std::string>& args, int timeoutMs = 30000)
{
    Child child;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "pipe: %s\n", std::strerror(errno));
        return child;
    }
    pid_t pid = -1;
    child.startNs = monotonicNs();
    const int rc = support::spawnProgram(args[0], {args.begin() + 1, args.end()}, pid, -1, out[1]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
        return child;
    }
    bool silent = false;
    for (;;) {
        struct pollfd pfd {out[0], POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            silent = true;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        child.out.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (silent)
        ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
    child.wallMs = static_cast<double>(monotonicNs() - child.startNs) / 1e6;
    child.cpuMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    child.peakKiB = usage.ru_maxrss;
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

} // namespace bench
