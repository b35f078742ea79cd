// bench_continuous: the console in continuous identification, headless, with its own Timer1
// polling every 200 ms, while kt904r-sim reports at 5, 20 and 100 reports a second. For every
// poll: the age of the report that EUID shows (the simulator's '* report SEQ MICROSECONDS' log
// against the poll's clock reading, both CLOCK_MONOTONIC) and how many newer reports had been sent;
// over the run: the process's RSS and heap, what the library's own calls left on the heap
// (mallinfo2 around each CommRead), and the CPU share.
//
//   bench_continuous [--seconds S] [--rates 5,20,100] [--pace]
//
// --pace has the simulator send at the line rate, so that each report also takes its wire time.

#include "Main.h"
#include "exception.h"
#include "headless_console.h"
#include "sim_process.h"
#include "stats.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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
};

struct Run {
    std::vector<Poll> polls;
    std::vector<std::pair<int, long long>> reports; // counter and send time, in the order sent
    int shownSeq = -1;
    long wrongText = 0; // polls after which EUID did not show the tag
    long libraryHeap = 0; // net bytes the library's CommRead calls left allocated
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
    long unresolved = 0;
};

// Each poll's shown counter against the latest report of that counter sent before the poll.
Figures resolve(const Run& run)
{
    Figures f;
    std::map<int, std::vector<size_t>> bySeq;
    for (size_t i = 0; i < run.reports.size(); ++i)
        bySeq[run.reports[i].first].push_back(i);
    size_t sentBefore = 0;
    for (size_t p = 0; p < run.polls.size(); ++p) {
        const Poll& poll = run.polls[p];
        if (p > 0)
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
        f.ageMs.add(static_cast<double>(poll.us - run.reports[index].second) / 1000.0);
        f.behind.add(static_cast<double>(sentBefore - 1 - index));
    }
    return f;
}

bool runRate(QApplication& app, TFrmMain& form, int rate, double seconds, bool pace)
{
    std::vector<std::string> args = {"--rate", std::to_string(rate)};
    if (pace)
        args.push_back("--pace");
    SimProcess sim(args);
    if (!sim.started() || !sim.command("log on").ok) {
        std::fprintf(stderr, "bench_continuous: the simulator: %s\n", sim.error().c_str());
        return false;
    }
    ::setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    Run run;
    run.form = &form;
    // Room for the whole run, written once up front, so that this program's own records do not
    // show as the console's memory growing.
    const auto expected = static_cast<size_t>(seconds * 1.5 + 10);
    std::vector<long> rss;
    std::vector<long> anon;
    std::vector<long> heap;
    prefault(run.polls, expected * (1000 / kPollMs));
    prefault(run.reports, expected * static_cast<size_t>(rate));
    prefault(rss, expected);
    prefault(anon, expected);
    prefault(heap, expected);
    form.BitBtn1Click();
    if (form.LMesg->Caption() != QStringLiteral(" COM Open Success !!")) {
        std::fprintf(stderr, "bench_continuous: the console could not open the simulator\n");
        return false;
    }
    current = &run;
    form.ContinueRead();

    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] { takeReports(sim, run); });
    drain.start(50);
    QTimer sampler;
    long libraryHeapAtHalf = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        rss.push_back(kt904r::test::statusKiB(0, "VmRSS"));
        anon.push_back(kt904r::test::statusKiB(0, "RssAnon"));
        heap.push_back(heapBytes());
        if (rss.size() == static_cast<size_t>(seconds / 2))
            libraryHeapAtHalf = run.libraryHeap;
    });
    sampler.start(1000);
    const long long cpuStart = bench::cpuNs(::getpid());
    const auto start = Clock::now();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&app] { app.exit(0); });
    app.exec();
    const double elapsed = bench::msSince(start, Clock::now()) / 1000;
    const double cpuShare = static_cast<double>(bench::cpuNs(::getpid()) - cpuStart) / 1e9 / elapsed * 100;
    drain.stop();
    sampler.stop();
    current = nullptr;
    const long lastRss = kt904r::test::statusKiB(0, "VmRSS");
    const long lastAnon = kt904r::test::statusKiB(0, "RssAnon");
    const long lastHeap = heapBytes();
    form.BitBtn2Click();
    takeReports(sim, run);

    const Figures f = resolve(run);
    const double wireMs = static_cast<double>(kReportBytes * 10) * 1000.0 / 19200;
    const double boundMs = kPollMs + wireMs;
    std::printf("\n## %d reports/s%s, %.0f s: %zu polls, %zu reports sent\n", rate, pace ? ", paced at 19200 baud" : "",
                elapsed, run.polls.size(), run.reports.size());
    f.intervalMs.print("poll interval", "ms");
    f.ageMs.print("age of what EUID shows", "ms");
    f.behind.print("newer reports already sent", "reports");
    std::printf("%-28s max %.1f ms, bound one poll + wire time = %.1f ms: %s\n", "goal", f.ageMs.max(), boundMs,
                f.ageMs.max() <= boundMs ? "met" : "MISSED");
    if (f.unresolved != 0 || run.wrongText != 0)
        std::printf("%-28s %ld polls showed a counter never logged, %ld showed another text than %s\n", "WARNING",
                    f.unresolved, run.wrongText, kTagId);
    if (!rss.empty()) {
        const size_t n = rss.size();
        std::printf("%-28s %ld, %ld, %ld, %ld, %ld KiB at 1 s, a quarter, half, three quarters, the end (%+ld)\n",
                    "RSS", rss.front(), rss[n / 4], rss[n / 2], rss[3 * n / 4], lastRss, lastRss - rss.front());
        // File-backed pages grow as code runs for the first time; anonymous memory is what a leak grows.
        std::printf("%-28s %ld, %ld, %ld, %ld, %ld KiB (%+ld)\n", "  of which anonymous", anon.front(), anon[n / 4],
                    anon[n / 2], anon[3 * n / 4], lastAnon, lastAnon - anon.front());
        std::printf("%-28s first %ld, last %ld bytes in use (%+ld bytes over the run)\n", "heap", heap.front(),
                    lastHeap, lastHeap - heap.front());
        // A first-half growth is buffers reaching their high-water mark; a leak would go on.
        std::printf("%-28s %+ld bytes left allocated by its CommRead calls in the first half, %+ld in the second\n",
                    "library heap", libraryHeapAtHalf, run.libraryHeap - libraryHeapAtHalf);
    }
    std::printf("%-28s %.3f %% of a core\n", "CPU of the console", cpuShare);
    return run.polls.size() > 0 && !run.reports.empty() && f.ageMs.size() > 0;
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
    run.polls.push_back(poll);
    return status;
}

int main(int argc, char** argv)
{
    double seconds = 60;
    std::vector<int> rates = {5, 20, 100};
    bool pace = false;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--pace") {
            pace = true;
            return 0;
        }
        if (name == "--seconds")
            seconds = std::strtod(value ? value : "", nullptr);
        else if (name == "--rates")
            rates = parseRates(value);
        else
            return -1;
        return 1;
    });
    const bool ratesOk = !rates.empty() && std::all_of(rates.begin(), rates.end(), [](int r) { return r > 0; });
    if (!parsed || seconds <= 0 || !ratesOk) {
        std::fprintf(stderr, "usage: bench_continuous [--seconds S] [--rates 5,20,100] [--pace]\n");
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

    std::printf("# continuous identification, the console's Timer1 every %d ms, %.0f s per rate\n", kPollMs, seconds);
    bool ok = true;
    {
        TFrmMain form;
        form.show();
        for (const int rate : rates) {
            ok = runRate(app, form, rate, seconds, pace) && ok;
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
