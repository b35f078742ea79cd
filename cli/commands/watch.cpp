// watch: continuous identification, one line per report.
#include "commands.h"

#include "orvelink.h"
#include "orvelink/hex.h"
#include "reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

struct WatchOptions {
    long count = 0;
    double seconds = 0;
    PublishOptions publish;
};

// What watch has shown so far.
struct Reports {
    long shown = 0;
    long last = -1; // the counter of the last report shown
};

// A line lost while the field is empty shows in no report: after this long without one, watch
// asks once who is there, which changes nothing on the reader.
constexpr auto kQuiet = std::chrono::seconds(1);
// The longest wait on the line for a report: a stop request (a signal's flag, which does not cut
// the library's wait short) is seen within it.
constexpr auto kStopLatency = std::chrono::milliseconds(50);

// A reader that does not answer is gone as surely as a line that went.
bool lineAlive()
{
    char buf[READER_DATABUF_SIZE] = {};
    if (CommTagIDGet(0, buf, 1))
        return true;
    const std::string why = lastTexts().received;
    return why != READER_PORT_NOT_OPEN && why != READER_LINE_LOST && why != READER_NO_REPLY;
}

// Says at once what a report's counter tells against the last one's: reports never shown, or a
// reader that started again, its counter back at the start (0001), which is no report missed.
// The counter wraps from FFFF to 0000, so a step forward is taken modulo 2^16; one of half the
// range or more is a step back.
void noteCounter(const Context& c, Reports& seen, long seq)
{
    const long last = std::exchange(seen.last, seq);
    if (last < 0)
        return;
    const long ahead = (seq - last) & 0xFFFF;
    const std::string from = " from " + orvelink::hexNumber(static_cast<uint32_t>(last), 4) + " to "
                             + orvelink::hexNumber(static_cast<uint32_t>(seq), 4);
    if (ahead >= 0x8000)
        c.out.note("the reader restarted: its report counter went back" + from);
    else if (ahead > 1)
        c.out.note(std::to_string(ahead - 1) + (ahead == 2 ? " report" : " reports") + " missed: the report counter jumped" + from);
}

void showReport(const Context& c, Reports& seen, const orvelink_report& report, bool& written)
{
    noteCounter(c, seen, report.counter);
    ++seen.shown;
    written = c.out.print({{"report", orvelink::hexNumber(report.counter, 4)}, {"uid", std::string(report.uid)}, {"tags", report.tags}});
}

// How long to wait on the line for the next report: until a stop request must be looked at, the
// end of --seconds or the next check of a quiet line, whichever comes first.
int waitMs(Clock::time_point end, Clock::time_point quietCheck)
{
    const auto now = Clock::now();
    const auto until = std::min({now + kStopLatency, end, quietCheck});
    return until <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

int watchReports(Context& c, const WatchOptions& o)
{
    // main's StopSignals hold from before continuous mode starts: no signal can leave it on.
    return withReader(c, [&](OpenReader& opened) -> int {
        if (!CommTagIDAutoGet(0)) {
            const int code = failed(c, "watch");
            // The reader may have started before its reply was lost.
            opened.endContinuous(c.out);
            return code;
        }
        const auto end = o.seconds > 0
                             ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds))
                             : Clock::time_point::max();
        Reports seen;
        auto quietSince = Clock::now();
        bool written = true;
        // The library waits on the line and wakes when bytes come: a report is shown as soon as it
        // is whole, and an idle watch sleeps.
        orvelink_reader* reader = orvelink_default_reader();
        while (written && !StopSignals::requested() && (o.count == 0 || seen.shown < o.count) && Clock::now() < end) {
            orvelink_report report {};
            int got = 0;
            const orvelink_result r = orvelink_next_report(reader, waitMs(end, quietSince + kQuiet), &report, &got);
            if (r != ORVELINK_OK) {
                const std::string why = orvelink_result_text(r);
                c.out.error("watch: " + why, why);
                return kReaderFailed;
            }
            if (got) {
                showReport(c, seen, report, written);
                quietSince = Clock::now();
                continue;
            }
            if (Clock::now() - quietSince >= kQuiet) {
                if (!lineAlive())
                    return failed(c, "watch");
                quietSince = Clock::now();
            }
        }
        if (!opened.endContinuous(c.out))
            return kReaderFailed;
        if (!written)
            return kReaderFailed;
        // A count not reached in the time given is a station's timeout, not its success.
        if (o.count > 0 && seen.shown < o.count && !StopSignals::requested()) {
            c.out.error("watch: " + std::to_string(seen.shown) + " of " + std::to_string(o.count)
                        + " reports before the time ran out");
            return kReaderFailed;
        }
        return kSuccess;
    });
}

int watch(Context& c, const WatchOptions& o)
{
    return publishing(c, o.publish, Stream::Reports, [&o](Context& context) { return watchReports(context, o); });
}

std::string checkCount(const std::string& text)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1)
        return "--count is a whole number, at least 1";
    return {};
}

std::string checkSeconds(const std::string& text)
{
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(s) || s <= 0 || s > 1e9)
        return "--seconds is a number of seconds above 0, at most 1e9";
    return {};
}

} // namespace

void addWatch(CLI::App& app, Job& job)
{
    auto o = std::make_shared<WatchOptions>();
    CLI::App* watch = app.add_subcommand("watch", "one line per report of continuous identification, until N reports, "
                                                  "S seconds or Ctrl-C; continuous mode off again at the end");
    watch->add_option("--count", o->count, "stop after N reports")->check(check(checkCount, "N"));
    watch->add_option("--seconds", o->seconds, "stop after S seconds (with --count: exit 1 if the time ends first)")
        ->check(check(checkSeconds, "S"));
    addPublishOptions(watch, o->publish);
    onParsed(watch, job, o, cli::watch);
}

} // namespace cli
