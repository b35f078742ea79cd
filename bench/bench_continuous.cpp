// bench_continuous: the console in continuous identification, headless, with its own Timer1
// polling every 200 ms, while kt904r-sim reports at 5 to 1000 reports a second. Per rate, two runs:
//
// 1. Instrumented, S seconds. For every poll: the age of the report that EUID shows (the
//    simulator's '* report SEQ MICROSECONDS' log against the poll's clock reading, both
//    CLOCK_MONOTONIC) and how many newer reports had been sent. The phase between the reports and
//    the polls is varied: the run is cut into P parts, each a new continuous session started
//    after a random delay, and every poll's age is binned by where the poll actually fell after
//    the last report sent. (The console restarts Timer1 as the reader starts reporting, so the
//    delay alone sets no phase; Qt's coarse timer moves the polls onto its own grid.) Over the run:
//    the process's RSS and heap, and what the library's own calls left on the heap (mallinfo2
//    around each CommRead).
// 2. Uninstrumented, C seconds: the same console with no log, no records, no heap calls, only
//    its CPU time; beside it, once, the same console with the port open and no reports.
//
//   bench_continuous [--seconds S] [--phases P] [--cpu-seconds C] [--rates 5,20,100,500,1000]
//                    [--pace] [--shift-timer] [--seed N]
//
// --pace has the simulator send at the line rate, so that each report also takes its wire time.
// --shift-timer also restarts Timer1 a random part of the report period after each session's
// start, so that the first polls of a session fall at a chosen phase.

#include "Main.h"
#include "exception.h"
#include "headless_console.h"
#include "sim_process.h"
#include "stats.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

using bench::Clock;
using bench::Samples;
using kt904r::test::SimProcess;
using kt904r::test::libraryCommRead;

namespace {

const char kTagId[] = "04A1B2C3D4E5F607"; // the simulator's default tag
constexpr int kPollMs = 200;             // Timer1's interval in the console
constexpr size_t kReportBytes = 32;      // a report frame: 12 bytes of frame, 20 of payload

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Poll {
    long long us = 0;
    int shownSeq = -1; // the counter of the report EUID shows after this poll; -1: none yet
    bool hit = false;
    int part = -1; // the session of the sweep this poll belongs to; -1: between sessions
};

struct Options {
    double seconds = 60;
    int phases = 20;
    double cpuSeconds = 20;
    std::vector<int> rates = {5, 20, 100, 500, 1000};
    bool pace = false;
    bool shiftTimer = false; // restart Timer1 a random time after each session's start
    unsigned seed = 1;
};

struct Run {
    std::vector<Poll> polls;
    std::vector<std::pair<int, long long>> reports; // counter and send time, in the order sent
    int shownSeq = -1;
    long wrongText = 0; // polls after which EUID did not show the tag
    long libraryHeap = 0; // net bytes the library's CommRead calls left allocated
    int part = -1;
    TFrmMain* form = nullptr;
};

Run* current = nullptr;

long heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

template <typename T>
void prefault(std::vector<T>& v, size_t n)
{
    v.resize(n);
    v.clear();
}

void takeReports(SimProcess& sim, Run& run)
{
    for (const std::string& line : sim.takeEvents()) {
        std::istringstream in(line);
        std::string word, seq;
        long long us = 0;
        if (in >> word >> seq >> us && word == "report")
            run.reports.emplace_back(static_cast<int>(std::stol(seq, nullptr, 16)), us);
    }
}

struct Figures {
    Samples ageMs;
    Samples behind;
    Samples intervalMs;
    std::map<int, Samples> ageByPhase;
    long unresolved = 0;
};

// Each poll's shown counter against the latest report of that counter sent before the poll.
Figures resolve(const Run& run, double periodUs, int bins)
{
    Figures f;
    std::map<int, std::vector<size_t>> bySeq;
    for (size_t i = 0; i < run.reports.size(); ++i)
        bySeq[run.reports[i].first].push_back(i);
    size_t sentBefore = 0;
    for (size_t p = 0; p < run.polls.size(); ++p) {
        const Poll& poll = run.polls[p];
        if (p > 0 && run.polls[p - 1].part == poll.part) // not across a restart
            f.intervalMs.add(static_cast<double>(poll.us - run.polls[p - 1].us) / 1000.0);
        while (sentBefore < run.reports.size() && run.reports[sentBefore].second <= poll.us)
            ++sentBefore;
        if (poll.shownSeq < 0)
            continue;
        const auto found = bySeq.find(poll.shownSeq);
        size_t index = run.reports.size();
        if (found != bySeq.end()) {
            for (const size_t i : found->second) {
                if (run.reports[i].second <= poll.us)
                    index = i;
            }
        }
        if (index == run.reports.size()) {
            ++f.unresolved;
            continue;
        }
        const double age = static_cast<double>(poll.us - run.reports[index].second) / 1000.0;
        f.ageMs.add(age);
        // Where the poll fell between two reports of the simulator's schedule.
        const double sinceSent = static_cast<double>(poll.us - run.reports[sentBefore - 1].second);
        const int bin = static_cast<int>(std::fmod(sinceSent, periodUs) / periodUs * bins);
        f.ageByPhase[std::min(bin, bins - 1)].add(age);
        f.behind.add(static_cast<double>(sentBefore - 1 - index));
    }
    return f;
}

bool openContinuous(TFrmMain& form, SimProcess& sim, bool log)
{
    if (!sim.started() || (log && !sim.command("log on").ok)) {
        std::fprintf(stderr, "bench_continuous: the simulator: %s\n", sim.error().c_str());
        return false;
    }
    ::setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    form.BitBtn1Click();
    if (form.LMesg->Caption() != QStringLiteral(" COM Open Success !!")) {
        std::fprintf(stderr, "bench_continuous: the console could not open the simulator\n");
        return false;
    }
    return true;
}

std::vector<std::string> simArgs(int rate, bool pace)
{
    std::vector<std::string> args = {"--rate", std::to_string(rate)};
    if (pace)
        args.push_back("--pace");
    return args;
}

// Starts a new continuous session `delayMs` from now: the port closed and opened again (its
// hello ends the old session) and continuous reading started anew, so that the simulator's
// reports begin on a new grid against the console's polls.
// With timerDelayMs >= 0, Timer1 is then restarted that much later, which moves its first polls
// against the reports before Qt's coarse timer pulls them onto its grid.
void restartAt(QApplication& app, Run& run, int part, int delayMs, int timerDelayMs)
{
    run.shownSeq = -1; // what EUID shows until the new session's first report is no age
    run.part = -1;
    run.form->BitBtn2Click();
    run.form->BitBtn1Click();
    QTimer::singleShot(delayMs, Qt::PreciseTimer, &app, [&app, &run, part, timerDelayMs] {
        run.part = part;
        run.form->ContinueRead();
        if (timerDelayMs < 0)
            return;
        run.form->Timer1->SetEnabled(false);
        QTimer::singleShot(timerDelayMs, Qt::PreciseTimer, &app, [&run] { run.form->Timer1->SetEnabled(true); });
    });
}

void printAges(const Figures& f, double boundMs, double periodMs, int phases)
{
    f.intervalMs.print("poll interval", "ms");
    f.ageMs.print("age of what EUID shows", "ms");
    f.behind.print("newer reports already sent", "reports");
    long over = 0;
    for (double v : f.ageMs.values())
        over += v > boundMs;
    std::printf("%-28s max %.2f ms, bound one poll + wire time = %.1f ms: %s (%ld of %zu polls above it)\n", "goal",
                f.ageMs.max(), boundMs, f.ageMs.max() <= boundMs ? "met" : "MISSED", over, f.ageMs.size());
    std::printf("%-28s", "max age by phase");
    for (const auto& [bin, ages] : f.ageByPhase)
        std::printf(" %.0f%%:%.1f", 100.0 * bin / phases, ages.max());
    std::printf("\n%-28s (phase: where the poll fell after the last report sent, %% of the %g ms period)\n", "",
                periodMs);
}

void printMemory(const std::vector<long>& rss, const std::vector<long>& anon, const std::vector<long>& heap,
                 long lastRss, long lastAnon, long lastHeap, long libraryHeapAtHalf, long libraryHeap)
{
    if (rss.empty())
        return;
    const size_t n = rss.size();
    std::printf("%-28s %ld, %ld, %ld, %ld, %ld KiB at 1 s, a quarter, half, three quarters, the end (%+ld)\n", "RSS",
                rss.front(), rss[n / 4], rss[n / 2], rss[3 * n / 4], lastRss, lastRss - rss.front());
    // File-backed pages grow as code runs for the first time; anonymous memory is what a leak grows.
    std::printf("%-28s %ld, %ld, %ld, %ld, %ld KiB (%+ld)\n", "  of which anonymous", anon.front(), anon[n / 4],
                anon[n / 2], anon[3 * n / 4], lastAnon, lastAnon - anon.front());
    std::printf("%-28s first %ld, last %ld bytes in use (%+ld bytes over the run)\n", "heap", heap.front(), lastHeap,
                lastHeap - heap.front());
    // A first-half growth is buffers reaching their high-water mark; a leak would go on.
    std::printf("%-28s %+ld bytes left allocated by its CommRead calls in the first half, %+ld in the second\n",
                "library heap", libraryHeapAtHalf, libraryHeap - libraryHeapAtHalf);
}

// The instrumented run: ages over a phase sweep, and memory.
bool runSweep(QApplication& app, TFrmMain& form, int rate, const Options& o, std::mt19937& random)
{
    SimProcess sim(simArgs(rate, o.pace));
    Run run;
    run.form = &form;
    // Room for the whole run, written once up front, so that this program's own records do not
    // show as the console's memory growing.
    const auto expected = static_cast<size_t>(o.seconds * 1.5 + 10);
    std::vector<long> rss;
    std::vector<long> anon;
    std::vector<long> heap;
    prefault(run.polls, expected * (1000 / kPollMs));
    prefault(run.reports, expected * static_cast<size_t>(rate));
    prefault(rss, expected);
    prefault(anon, expected);
    prefault(heap, expected);
    if (!openContinuous(form, sim, true))
        return false;
    current = &run;

    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] { takeReports(sim, run); });
    drain.start(50);
    QTimer sampler;
    long libraryHeapAtHalf = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        rss.push_back(kt904r::test::statusKiB(0, "VmRSS"));
        anon.push_back(kt904r::test::statusKiB(0, "RssAnon"));
        heap.push_back(heapBytes());
        if (rss.size() == static_cast<size_t>(o.seconds / 2))
            libraryHeapAtHalf = run.libraryHeap;
    });
    sampler.start(1000);
    const double periodUs = 1e6 / rate;
    std::uniform_int_distribution<int> delay(0, std::max(0, static_cast<int>(periodUs / 1000) - 1));
    int part = 0;
    auto nextPhase = [&] {
        if (part < o.phases) {
            const int sessionDelay = delay(random);
            restartAt(app, run, part++, sessionDelay, o.shiftTimer ? delay(random) : -1);
        }
    };
    QTimer sweep;
    QObject::connect(&sweep, &QTimer::timeout, nextPhase);
    sweep.start(static_cast<int>(o.seconds * 1000 / o.phases));
    const auto start = Clock::now();
    // The first session at once, the others every S/P seconds.
    QTimer::singleShot(300, nextPhase);
    QTimer::singleShot(static_cast<int>(o.seconds * 1000), &app, [&app] { app.exit(0); });
    app.exec();
    const double elapsed = bench::msSince(start, Clock::now()) / 1000;
    drain.stop();
    sampler.stop();
    sweep.stop();
    current = nullptr;
    const long lastRss = kt904r::test::statusKiB(0, "VmRSS");
    const long lastAnon = kt904r::test::statusKiB(0, "RssAnon");
    const long lastHeap = heapBytes();
    form.BitBtn2Click();
    takeReports(sim, run);

    const Figures f = resolve(run, periodUs, o.phases);
    const double wireMs = static_cast<double>(kReportBytes * 10) * 1000.0 / 19200;
    std::printf("\n## %d reports/s%s, %.0f s in %d sessions: %zu polls, %zu reports sent\n", rate,
                o.pace ? ", paced at 19200 baud" : "", elapsed, o.phases, run.polls.size(), run.reports.size());
    printAges(f, kPollMs + wireMs, 1000.0 / rate, o.phases);
    if (f.unresolved != 0 || run.wrongText != 0)
        std::printf("%-28s %ld polls showed a counter never logged, %ld showed another text than %s\n", "WARNING",
                    f.unresolved, run.wrongText, kTagId);
    printMemory(rss, anon, heap, lastRss, lastAnon, lastHeap, libraryHeapAtHalf, run.libraryHeap);
    return run.polls.size() > 0 && !run.reports.empty() && f.ageMs.size() > 0;
}

// The CPU share of the console alone: nothing of this program runs but the timer that ends it.
// rate 0: the port open and no reports, the floor.
bool runCpu(QApplication& app, TFrmMain& form, int rate, const Options& o)
{
    SimProcess sim(simArgs(rate, o.pace));
    if (!openContinuous(form, sim, false))
        return false;
    if (rate > 0)
        form.ContinueRead();
    // A second left out, for the first reports' repaints and the switch from the last run.
    long long cpuStart = 0;
    Clock::time_point start;
    QTimer::singleShot(1000, &app, [&] {
        cpuStart = bench::cpuNs(::getpid());
        start = Clock::now();
        QTimer::singleShot(static_cast<int>(o.cpuSeconds * 1000), &app, [&app] { app.exit(0); });
    });
    app.exec();
    const double elapsed = bench::msSince(start, Clock::now()) / 1000;
    const double share = static_cast<double>(bench::cpuNs(::getpid()) - cpuStart) / 1e9 / elapsed * 100;
    form.BitBtn2Click();
    if (rate > 0)
        std::printf("%-28s %.3f %% of a core over %.0f s, uninstrumented (a separate run)\n", "CPU of the console",
                    share, elapsed);
    else
        std::printf("\n%-28s %.3f %% of a core over %.0f s (port open, no reports: the floor)\n",
                    "CPU of the console, idle", share, elapsed);
    return true;
}

std::vector<int> parseRates(const char* text)
{
    std::vector<int> rates;
    std::stringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ','))
        rates.push_back(std::atoi(item.c_str()));
    return rates;
}

} // namespace

// Timer1 calls this one: it notes the poll and what EUID shows after it.
extern "C" int32_t CommRead(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf)
{
    if (!current)
        return libraryCommRead()(zero, scratch, cmdBuf, dataBuf);
    Run& run = *current;
    const long heapBefore = heapBytes();
    const int32_t status = libraryCommRead()(zero, scratch, cmdBuf, dataBuf);
    run.libraryHeap += heapBytes() - heapBefore;
    // The text that the previous poll left in EUID.
    if (run.shownSeq >= 0 && run.form->EUID->Text() != QLatin1String(kTagId))
        ++run.wrongText;
    Poll poll;
    poll.us = nowUs();
    poll.hit = status != 0;
    if (poll.hit && cmdBuf && std::strncmp(cmdBuf, "A0 ", 3) == 0)
        run.shownSeq = static_cast<int>(std::strtol(cmdBuf + 3, nullptr, 16));
    poll.shownSeq = run.shownSeq;
    poll.part = run.part;
    run.polls.push_back(poll);
    return status;
}

int main(int argc, char** argv)
{
    Options o;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--pace" || name == "--shift-timer") {
            (name == "--pace" ? o.pace : o.shiftTimer) = true;
            return 0;
        }
        if (name == "--seconds")
            o.seconds = std::strtod(value ? value : "", nullptr);
        else if (name == "--cpu-seconds")
            o.cpuSeconds = std::strtod(value ? value : "", nullptr);
        else if (name == "--phases")
            o.phases = static_cast<int>(bench::number(value));
        else if (name == "--seed")
            o.seed = static_cast<unsigned>(bench::number(value));
        else if (name == "--rates")
            o.rates = parseRates(value);
        else
            return -1;
        return 1;
    });
    const bool ratesOk = !o.rates.empty() && std::all_of(o.rates.begin(), o.rates.end(), [](int r) {
        return r > 0 && 1000 % r == 0 && (1000 / r) <= kPollMs && kPollMs % (1000 / r) == 0;
    });
    if (!parsed || o.seconds <= 0 || o.cpuSeconds < 0 || o.phases < 1 || !ratesOk) {
        std::fprintf(stderr, "usage: bench_continuous [--seconds S] [--phases P] [--cpu-seconds C] "
                             "[--rates 5,20,100,500,1000] [--pace] [--shift-timer] [--seed N]\n"
                             "(rates whose period divides the 200 ms poll)\n");
        return 2;
    }
    if (!libraryCommRead()) {
        std::fprintf(stderr, "bench_continuous: the library's CommRead is not there: %s\n", dlerror());
        return 1;
    }
    kt904r::test::offscreenByDefault();
    QApplication app(argc, argv);
    QStringList shownErrors;
    kt904r::test::quietConsole(&shownErrors);

    std::printf("# continuous identification, the console's Timer1 every %d ms, %.0f s per rate in %d sessions "
                "(seed %u), then %.0f s uninstrumented\n",
                kPollMs, o.seconds, o.phases, o.seed, o.cpuSeconds);
    std::mt19937 random(o.seed);
    bool ok = true;
    {
        TFrmMain form;
        form.show();
        if (o.cpuSeconds > 0)
            ok = runCpu(app, form, 0, o);
        for (const int rate : o.rates) {
            ok = runSweep(app, form, rate, o, random) && ok;
            if (o.cpuSeconds > 0)
                ok = runCpu(app, form, rate, o) && ok;
            std::fflush(stdout);
        }
        form.close();
    }
    if (!shownErrors.isEmpty()) {
        std::fprintf(stderr, "bench_continuous: the console showed: %s\n", shownErrors.join("; ").toStdString().c_str());
        ok = false;
    }
    ExceptionDisplay::resetPresenter();
    SystemBeep::resetBeeper();
    return ok ? 0 : 1;
}
