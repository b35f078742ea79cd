// bench_idle: what an idle console costs a core while its Timer1 polls CommRead at 5 Hz.
//
//   bench_idle [--seconds S] [--settle S]
//
// Each measure runs S seconds, after S settle seconds of start-up left out:
//  - the real kt904r-demo, offscreen, with COM1 mapped to kt904r-sim but no port opened (it polls
//    from the start), read from outside through /proc/PID/task/*/schedstat, beside the bare Qt
//    floor (bench_window_bare --idle) over the same seconds;
//  - the console built here (TFrmMain, as the program builds it) with COM1 open on the simulator
//    and the line idle, its own CPU time: once with the focus on the Open button, as a click
//    leaves it, and once in the key field, where Qt blinks the caret (a repaint every 0.5 s), as
//    the program has it at start. The difference is the caret's, not the poll's.

#include "Main.h"
#include "headless_console.h"
#include "sim_process.h"
#include "stats.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using bench::Clock;
using kt904r::test::SimProcess;
using kt904r::test::libraryCommRead;

namespace {

long polls = 0;

// pollCount < 0: not counted (another process).
void printShare(const char* name, double cpuSeconds, double seconds, long pollCount, double statSeconds)
{
    const double share = cpuSeconds / seconds * 100;
    std::printf("%-34s %.4f %% of a core (%.1f ms CPU in %.1f s", name, share, cpuSeconds * 1000, seconds);
    if (pollCount >= 0)
        std::printf("; %.2f polls/s", static_cast<double>(pollCount) / seconds);
    std::printf(")");
    if (statSeconds >= 0)
        std::printf(" [utime+stime %.0f ms]", statSeconds * 1000);
    std::printf(" goal under 0.1 %%: %s\n", share < 0.1 ? "met" : "MISSED");
}

// A program started here, watched from outside.
class Watched {
public:
    Watched(const char* path, const char* option)
    {
        char* argv[] = {const_cast<char*>(path), const_cast<char*>(option), nullptr};
        const int rc = ::posix_spawn(&pid_, path, nullptr, nullptr, argv, environ);
        if (rc != 0) {
            pid_ = -1;
            std::fprintf(stderr, "bench_idle: cannot start %s: %s\n", path, std::strerror(rc));
        }
    }
    ~Watched()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    bool started() const { return pid_ > 0; }
    void begin()
    {
        cpuStart_ = bench::cpuNs(pid_);
        statStart_ = bench::statCpuSeconds(pid_);
    }
    // CPU seconds since begin(), or -1 when the process has gone.
    double end(double& statSeconds)
    {
        const long long now = bench::cpuNs(pid_);
        statSeconds = bench::statCpuSeconds(pid_) - statStart_;
        rssKiB_ = kt904r::test::statusKiB(pid_, "VmRSS");
        return cpuStart_ < 0 || now < 0 ? -1 : static_cast<double>(now - cpuStart_) / 1e9;
    }
    long rssKiB() const { return rssKiB_; }

private:
    pid_t pid_ = -1;
    long long cpuStart_ = -1;
    double statStart_ = 0;
    long rssKiB_ = -1;
};

// The real program and the bare Qt floor, side by side over the same seconds.
bool measurePrograms(const std::string& simPath, double settle, double seconds)
{
    ::setenv("ORVELINK_COM1", simPath.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Watched console(KT904R_DEMO_PATH, nullptr);
    Watched bare(BENCH_WINDOW_BARE_PATH, "--idle");
    if (!console.started() || !bare.started())
        return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    console.begin();
    bare.begin();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double consoleStat = 0;
    double bareStat = 0;
    const double consoleCpu = console.end(consoleStat);
    const double bareCpu = bare.end(bareStat);
    const double elapsed = bench::msSince(start, Clock::now()) / 1000;
    if (consoleCpu < 0 || bareCpu < 0) {
        std::fprintf(stderr, "bench_idle: kt904r-demo or bench_window_bare ended early\n");
        return false;
    }
    printShare("kt904r-demo, no port open", consoleCpu, elapsed, -1, consoleStat);
    std::printf("%-34s %ld KiB RSS at the end\n", "", console.rssKiB());
    std::printf("%-34s %.4f %% of a core (%.1f ms CPU; a caret and a 200 ms timer, nothing else)\n",
                "bare Qt window, same seconds", bareCpu / elapsed * 100, bareCpu * 1000);
    std::printf("%-34s %.2fx\n", "kt904r-demo / bare window", consoleCpu / bareCpu);
    return true;
}

// The console built here, with the port open.
bool measureOpenConsole(QApplication& app, const std::string& simPath, double settle, double seconds, bool caret)
{
    ::setenv("ORVELINK_COM1", simPath.c_str(), 1);
    TFrmMain form;
    form.show();
    form.BitBtn1Click();
    if (form.LMesg->Caption() != QStringLiteral(" COM Open Success !!")) {
        std::fprintf(stderr, "bench_idle: the console could not open the simulator\n");
        return false;
    }
    if (caret)
        form.EKeyData->setFocus();
    long long before = 0;
    long pollsBefore = 0;
    Clock::time_point start;
    QTimer::singleShot(static_cast<int>(settle * 1000), [&] {
        before = bench::cpuNs(::getpid());
        pollsBefore = polls;
        start = Clock::now();
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
    });
    app.exec();
    const long long after = bench::cpuNs(::getpid());
    const double elapsed = bench::msSince(start, Clock::now()) / 1000;
    printShare(caret ? "console, port open, caret blinks" : "console, port open, no caret",
               static_cast<double>(after - before) / 1e9, elapsed, polls - pollsBefore, -1);
    std::printf("%-34s %ld KiB RSS at the end\n", "", kt904r::test::statusKiB(0, "VmRSS"));
    form.close();
    return true;
}

} // namespace

// Timer1 calls this one; it counts the poll and hands it to the library.
extern "C" int32_t CommRead(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf)
{
    ++polls;
    return libraryCommRead()(zero, scratch, cmdBuf, dataBuf);
}

int main(int argc, char** argv)
{
    double seconds = 60;
    double settle = 2;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--seconds")
            seconds = std::strtod(value ? value : "", nullptr);
        else if (name == "--settle")
            settle = std::strtod(value ? value : "", nullptr);
        else
            return -1;
        return 1;
    });
    if (!parsed || seconds <= 0 || settle < 0) {
        std::fprintf(stderr, "usage: bench_idle [--seconds S] [--settle S]\n");
        return 2;
    }
    if (!libraryCommRead()) {
        std::fprintf(stderr, "bench_idle: the library's CommRead is not there: %s\n", dlerror());
        return 1;
    }
    SimProcess sim;
    if (!bench::started(sim, "bench_idle"))
        return 1;
    std::printf("# an idle console polling every 200 ms, %.0f s each after %.0f s settling\n", seconds, settle);
    std::fflush(stdout);
    if (!measurePrograms(sim.path(), settle, seconds))
        return 1;
    std::fflush(stdout);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kt904r::test::quietConsole();
    const bool ok = measureOpenConsole(app, sim.path(), settle, seconds, false)
        && measureOpenConsole(app, sim.path(), settle, seconds, true);
    SystemBeep::resetBeeper();
    return ok ? 0 : 1;
}
