// kt904r-soak: the real console, headless, in continuous mode against the simulator for a long
// time, with tags entering and leaving the field and the poll timer far faster than the design's
// 200 ms. Prints the console's and the simulator's memory and the longest wait for a report while
// a tag was in the field.
//
//   kt904r-soak --seconds 1800 [--interval 1] [--rate 100] [--sample 10] [--seed 1]
//
// Exits nonzero when the console stalls (no report for --stall ms with a tag in the field), shows
// an exception, loses the port or never shows a tag; memory is reported, not judged.

#include "Main.h"
#include "exception.h"
#include "headless_console.h"
#include "sim_process.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>


using kt904r::test::SimProcess;
using kt904r::test::libraryCommRead;
using kt904r::test::statusKiB;
using Clock = std::chrono::steady_clock;

namespace {

// The values here are the defaults that parse() overwrites option by option, so a run without
// arguments lasts 60 s and polls every 1 ms.
struct Options {
    long seconds = 60;
    int intervalMs = 1;
    int rate = 100;
    int sampleSeconds = 10;
    int stallMs = 2000;
    unsigned seed = 1;
};

// What the console's polls did, seen from between the console and the library.
struct PollLog {
    // The CommRead wrapper writes the counts and hit times, changeField in main writes the field's
    // state, and noteGap joins the two into longestGapMs.
    uint64_t polls = 0;
    uint64_t hits = 0;
    Clock::time_point lastHit{};
    Clock::time_point fieldSince{}; // when the field last went from empty to occupied
    bool fieldOccupied = false;
    double longestGapMs = 0;
    double longestPollMs = 0;
    std::string lastData;

    // Measures the wait from the later of the last report and the moment the field became
    // occupied, so time with an empty field never counts. With a last report at 7.0 s, a tag
    // entering at 10.0 s and a call at 10.05 s, the gap is 50 ms, not 3050. Callers must call it
    // before they change lastHit, fieldSince or fieldOccupied, as it reads the old values.
    void noteGap(Clock::time_point now)
    {
        if (!fieldOccupied)
            return;
        const Clock::time_point from = std::max(lastHit, fieldSince);
        longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - from).count());
    }
};

PollLog pollLog;

bool parse(int argc, char** argv, Options& o)
{
    // Each option consumes the argument after it, so the check for a missing value comes before
    // the name is looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kt904r-soak: %s takes a number\n", arg.c_str());
            return false;
        }
        const long value = std::strtol(argv[++i], nullptr, 10);
        if (arg == "--seconds")
            o.seconds = value;
        else if (arg == "--interval")
            o.intervalMs = static_cast<int>(value);
        else if (arg == "--rate")
            o.rate = static_cast<int>(value);
        else if (arg == "--sample")
            o.sampleSeconds = static_cast<int>(value);
        else if (arg == "--stall")
            o.stallMs = static_cast<int>(value);
        else if (arg == "--seed")
            o.seed = static_cast<unsigned>(value);
        else {
            std::fprintf(stderr, "kt904r-soak: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    // strtol gives 0 for text that is not a number, so "--seconds abc" is turned down here. An
    // interval of 0 is allowed.
    return o.seconds > 0 && o.intervalMs >= 0 && o.rate > 0 && o.sampleSeconds > 0;
}

} // namespace

// The console calls this one; it counts and times the poll and hands it to the library.
extern "C" int32_t CommRead(int32_t zero, int32_t* scratch, char* cmdBuf, char* dataBuf)
{
    const auto start = Clock::now();
    // The call goes through the library's own function pointer; calling CommRead by name would
    // recurse into this wrapper.
    const int32_t status = libraryCommRead()(zero, scratch, cmdBuf, dataBuf);
    const auto now = Clock::now();
    ++pollLog.polls;
    pollLog.longestPollMs = std::max(pollLog.longestPollMs, std::chrono::duration<double, std::milli>(now - start).count());
    if (status != 0) {
        // The gap is taken before lastHit moves to now; the other way round it would always be 0.
        pollLog.noteGap(now);
        ++pollLog.hits;
        pollLog.lastHit = now;
        pollLog.lastData = dataBuf ? dataBuf : "";
    }
    return status;
}

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kt904r-soak [--seconds N] [--interval MS] [--rate N] [--sample S] [--stall MS] [--seed N]\n");
        return 2;
    }
    // Checked before the console exists, because its first poll would otherwise call through a
    // null pointer.
    if (!libraryCommRead()) {
        std::fprintf(stderr, "kt904r-soak: the library's CommRead is not there: %s\n", dlerror());
        return 1;
    }
    // Has to precede QApplication, which picks its platform plugin while it is constructed.
    kt904r::test::offscreenByDefault();
    QApplication app(argc, argv);

    // Starting with --empty matches the empty field set and the false fieldOccupied that the
    // bookkeeping below starts from.
    SimProcess sim({"--empty", "--rate", std::to_string(options.rate)});
    if (!sim.started()) {
        std::fprintf(stderr, "kt904r-soak: %s\n", sim.error().c_str());
        return 1;
    }
    // Set before BitBtn1Click, which opens the port.
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);

    QStringList shownErrors;
    kt904r::test::quietConsole(&shownErrors);

    TFrmMain form;
    form.show();
    form.BitBtn1Click();
    // The caption is compared whole, leading space included, so a change to the console's wording
    // ends the soak here with exit code 1.
    if (form.LMesg->Caption() != " COM Open Success !!") {
        std::fprintf(stderr, "kt904r-soak: the console could not open the simulator\n");
        return 1;
    }
    form.ContinueRead();
    form.Timer1->SetInterval(options.intervalMs);

    const std::vector<std::string> pool = {"04A1B2C3D4E5F607", "1122334455667788", "E004010203040506",
                                           "0A0B0C0D0E0F1011", "F0E1D2C3B4A59687"};
    // Taking remainders of the raw mt19937 output, whose sequence the standard fixes, makes a seed
    // repeat the same order of tag changes.
    std::mt19937 random(options.seed);
    std::set<std::string> field;
    uint64_t entries = 0;
    uint64_t exits = 0;
    bool failed = false;
    // Only records the failure and asks the event loop to end; the caller runs on and must return
    // by itself where needed.
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "kt904r-soak: %s\n", why.c_str());
        failed = true;
        app.quit();
    };

    // The field changes every 0.2 to 2 s: a tag comes or goes, now and then all go at once.
    QTimer fieldTimer;
    fieldTimer.setSingleShot(true);
    auto changeField = [&] {
        const auto now = Clock::now();
        const std::string& id = pool[random() % pool.size()];
        std::string command;
        // The draw comes before the test for an empty field, so it is consumed either way and the
        // sequence of draws does not depend on the field.
        if (random() % 12 == 0 && !field.empty()) {
            command = "out";
        } else if (field.count(id) != 0) {
            command = "out " + id;
        } else {
            command = "in " + id;
        }
        const SimProcess::Result r = sim.command(command);
        if (!r.ok) {
            // Returning here leaves the single-shot timer unarmed, so no further change follows a
            // refusal.
            fail("the simulator refused '" + command + "': " + r.error);
            return;
        }
        // The gap up to a change counts; the field is what the simulator now holds.
        pollLog.noteGap(now);
        if (command == "out") {
            // Counted before the clear, while the set still has its size.
            exits += field.size();
            field.clear();
        } else if (command.rfind("out ", 0) == 0) {
            ++exits;
            field.erase(id);
        } else {
            ++entries;
            field.insert(id);
        }
        // Only the step from empty to occupied restarts the clock; a second tag joining the first
        // does not. The time is read afresh, after the simulator has answered, so the command's
        // own duration is not charged to the console.
        if (!pollLog.fieldOccupied && !field.empty())
            pollLog.fieldSince = Clock::now();
        pollLog.fieldOccupied = !field.empty();
        // The remainder is 0 to 1799, giving 200 to 1999 ms; a draw of 3650 leaves 50 and so waits
        // 250 ms.
        fieldTimer.start(200 + static_cast<int>(random() % 1800));
    };
    QObject::connect(&fieldTimer, &QTimer::timeout, changeField);
    // The first change runs once app.exec() starts, and with an empty field it can only bring a
    // tag in.
    fieldTimer.start(0);

    const auto start = Clock::now();
    const long simPid = sim.pid();
    long firstRss = -1;
    long maxRss = 0;
    long firstSimRss = -1;
    std::printf("# kt904r-soak: %ld s, poll every %d ms, %d reports/s, %zu tags\n", options.seconds,
                options.intervalMs, options.rate, pool.size());
    std::printf("# %8s %10s %10s %10s %10s %12s %10s\n", "seconds", "rss_kib", "sim_kib", "polls", "reports",
                "longest_ms", "field");
    std::fflush(stdout);

    auto sample = [&] {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Counts a wait that is still going on. Without it, a console that no longer gets reports
        // would show no gap until the next field change.
        pollLog.noteGap(now);
        const long rss = statusKiB(0, "VmRSS");
        const long simRss = statusKiB(simPid, "VmRSS");
        if (firstRss < 0) {
            firstRss = rss;
            firstSimRss = simRss;
        }
        maxRss = std::max(maxRss, rss);
        std::printf("  %8.0f %10ld %10ld %10llu %10llu %12.1f %10zu\n", elapsed, rss, simRss,
                    static_cast<unsigned long long>(pollLog.polls), static_cast<unsigned long long>(pollLog.hits),
                    pollLog.longestGapMs, field.size());
        std::fflush(stdout);
        // Only the first matching reason is reported. longestGapMs never falls, so a stall that
        // ended between two samples is still caught here.
        if (simRss < 0)
            fail("the simulator is gone");
        else if (!form.Timer1->Enabled())
            fail("the poll stopped: " + form.LMesg->Caption().toStdString());
        else if (!shownErrors.isEmpty())
            fail("the console showed an exception: " + shownErrors.join("; ").toStdString());
        else if (pollLog.longestGapMs > options.stallMs)
            fail("stalled: " + std::to_string(static_cast<long>(pollLog.longestGapMs)) + " ms without a report");
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    // The first sample comes one full period in, so a run shorter than that has only the final
    // one.
    sampler.start(options.sampleSeconds * 1000);
    QTimer::singleShot(std::chrono::seconds(options.seconds), &app, [&] {
        sample(); // the last sample, at the end
        app.quit();
    });

    app.exec();

    // Measured rather than taken from the options, so polls_per_s stays right when a failure ends
    // the run early.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long lastRss = statusKiB(0, "VmRSS");
    const long lastSimRss = statusKiB(simPid, "VmRSS");
    const QString shown = form.EUID->Text();
    // Compared with the whole pool, not the current field, since the tag last shown may have left
    // by now.
    const bool shownIsATag = std::find(pool.begin(), pool.end(), shown.toStdString()) != pool.end();
    form.close();

    std::printf("duration_s %.0f\n", elapsed);
    std::printf("polls %llu\n", static_cast<unsigned long long>(pollLog.polls));
    std::printf("polls_per_s %.0f\n", static_cast<double>(pollLog.polls) / elapsed);
    std::printf("reports_shown %llu\n", static_cast<unsigned long long>(pollLog.hits));
    std::printf("tags_entered %llu\n", static_cast<unsigned long long>(entries));
    std::printf("tags_left %llu\n", static_cast<unsigned long long>(exits));
    std::printf("longest_gap_with_a_tag_ms %.1f\n", pollLog.longestGapMs);
    std::printf("longest_poll_ms %.2f\n", pollLog.longestPollMs);
    std::printf("console_rss_kib first %ld last %ld max %ld\n", firstRss, lastRss, maxRss);
    std::printf("sim_rss_kib first %ld last %ld\n", firstSimRss, lastSimRss);
    std::printf("exceptions_shown %lld\n", static_cast<long long>(shownErrors.size()));

    // The event loop has already ended, so fail() now matters only for its message and the exit
    // code.
    if (pollLog.hits == 0)
        fail("no report ever reached the console");
    else if (!shownIsATag)
        fail("the UID field shows '" + shown.toStdString() + "', not a tag of the field");
    // Reset before main's locals go, because quietConsole was handed the address of shownErrors.
    ExceptionDisplay::resetPresenter();
    SystemBeep::resetBeeper();
    return failed ? 1 : 0;
}
