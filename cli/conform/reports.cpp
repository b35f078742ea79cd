// Section 5 of docs/protocol.md: continuous identification.
#include "checks.h"

#include "hex.h"

#include <cmath>

namespace cli::conform {

namespace {

using orvelink::Command;

Outcome immediateReport(Tester& t)
{
    // Reports from before would otherwise stand at the front of the list and be timed as the first
    // one after this A0.
    t.wire.clear();
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    const auto replyAt = t.lastReplyAt;
    // An empty field turns the check round: the reader must still accept A0 but stay quiet for all
    // of kQuietMs. This is why the check can run without a tag.
    if (!t.tag) {
        t.wire.listen(kQuietMs);
        if (!t.wire.reports().empty())
            return t.fail(kAuto + " with the field empty", "no report", shownFrame(t.wire.reports().front().body));
        return Tester::pass("the field is empty: no report in " + shownMs(kQuietMs));
    }
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail(kAuto, "a report right after " + ok(Command::AutoGet), "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    // Counted from A0+ to the report, so a negative time means that the report went ahead of its
    // A0+, which gets a message of its own. Being late is the other way to fail.
    const double after = msBetween(replyAt, first.at);
    if (after < 0)
        return t.fail(kAuto, "the report after " + ok(Command::AutoGet), "a report ahead of it: " + shownFrame(first.body));
    if (after > kImmediateMs)
        return t.fail(kAuto, "a report within " + shownMs(kImmediateMs) + " of " + ok(Command::AutoGet), "the first " + shownMs(after) + " after it");
    if (const std::string fault = reportFault(t); !fault.empty())
        return t.fail(kAuto, kAuto + orvelink::kReportMark + t.count + t.id, fault);
    return Tester::pass(shownFrame(first.body) + ", " + shownMs(after) + " after " + ok(Command::AutoGet));
}

Outcome repeatedAutoGet(Tester& t)
{
    // Right after a report, so that the period's next one is a whole period away.
    if (!t.expect(kAuto, ok(Command::AutoGet)) || !awaitReports(t, 2, kQuietMs))
        return t.fail(kAuto, "two reports", std::to_string(t.wire.reports().size()));
    // Drops the two reports just awaited, so that the front one below belongs to the repeated A0.
    // A reader that merely acknowledged the repeat would send its next report about a whole period
    // later, 200 ms at 5 a second.
    t.wire.clear();
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    const auto replyAt = t.lastReplyAt;
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail(kAuto + " again", "a report right after " + ok(Command::AutoGet), "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    const double after = msBetween(replyAt, first.at);
    if (after < 0 || after > kImmediateMs)
        return t.fail(kAuto + " again, right after a report", "a report within " + shownMs(kImmediateMs) + " of " + ok(Command::AutoGet), "the first " + shownMs(after) + " after it");
    return Tester::pass(shownFrame(first.body) + ", " + shownMs(after) + " after the repeated " + ok(Command::AutoGet));
}

Outcome period(Tester& t)
{
    // Seven reports enclose six periods. The wait allows ten, so a slow reader still delivers
    // enough to be measured and fails with its real figures.
    if (!t.expect(kAuto, ok(Command::AutoGet)) || !awaitReports(t, 7, 10 * static_cast<int>(kPeriodMs)))
        return t.fail(kAuto, "7 reports", std::to_string(t.wire.reports().size()));
    const auto& r = t.wire.reports();
    // From the report after A0+ on: the period counts from it.
    const double mean = msBetween(r.front().at, r.back().at) / static_cast<double>(r.size() - 1);
    double worst = 0;
    for (size_t i = 1; i < r.size(); ++i)
        worst = std::max(worst, std::fabs(msBetween(r[i - 1].at, r[i].at) - kPeriodMs));
    // The average may be 10% off and a single gap 25%: for a 200 ms period, 180 to 220 and 150 to
    // 250. One late report stretches its gap and shortens the next, which cancels out in the
    // average, so single gaps get more room.
    if (std::fabs(mean - kPeriodMs) > kPeriodMs * 0.1 || worst > kPeriodMs * 0.25)
        return t.fail(kAuto, "a report every " + shownMs(kPeriodMs) + " (5 a second)", "every " + shownMs(mean) + " on average, one off by " + shownMs(worst));
    return Tester::pass("6 periods of " + shownMs(mean) + " on average, at most " + shownMs(worst) + " off");
}

Outcome counter(Tester& t)
{
    // The counter is four hex digits, so -1 lies outside its range and stands for no report seen
    // yet. The same variable goes through both rounds, which is what ties the first report after a
    // stop to the last one before it.
    int last = -1;
    for (const std::string& stop : {kReset, kHello}) {
        if (!t.expect(kAuto, ok(Command::AutoGet)) || !awaitReports(t, 2, kQuietMs))
            return t.fail(kAuto, "two reports", std::to_string(t.wire.reports().size()));
        if (!t.expect(stop, stop + orvelink::kPositive))
            return t.failed();
        // Picks up a report that was already on its way when the stop was sent. Missed here, its
        // number would look like a gap in the next round.
        t.wire.listen(20);
        if (const std::string fault = reportFault(t, &last); !fault.empty())
            return t.fail(kAuto + ", " + stop + ", " + kAuto, "counters one apart", fault);
        // Only after the reports were checked. Left in the list, they would satisfy the next
        // round's wait for two at once and be checked a second time.
        t.wire.clear();
    }
    // The number is put together from its two bytes: 291 is 0123 in hex, printed as 01 and 23.
    return Tester::pass("counters one apart across " + kAuto + ", " + kReset + ", " + kAuto + ", " + kHello + ", up to " + hex2(last >> 8) + hex2(last & 0xFF));
}

Outcome underTraffic(Tester& t)
{
    const std::string data = t.readBlock(1);
    // The count of torn frames runs on over the whole connection, so only its growth from here on
    // is held against this check.
    const int tornBefore = t.wire.torn();
    if (data.empty() || !t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> exchanges;
    const auto until = Clock::now() + kTrafficTime;
    // Gaps of 0-7 ms between the exchanges: a line busy without a break would have every
    // report skipped, and with the gaps some reports start just as a request goes out.
    for (int i = 0; Clock::now() < until; ++i) {
        // Every read must bring back the same data as the first one, so a report that got mixed
        // into a reply shows at once.
        if (!t.expect(kRead + "01", ok(Command::ReadBlock, "01" + data)))
            return t.failed();
        exchanges.emplace_back(t.wire.sentEnd(), t.lastReplyAt);
        t.wire.listen(i % 8);
    }
    // Ends continuous mode before the counting, and the short listen after it takes in a last
    // report still under way.
    if (!t.hello())
        return t.failed();
    t.wire.listen(20);
    if (t.wire.torn() != tornBefore)
        return t.fail(kRead + "01 over and over in continuous mode", "whole frames", std::to_string(t.wire.torn() - tornBefore) + " torn");
    if (const std::string fault = reportFault(t); !fault.empty())
        return t.fail(kRead + "01 over and over in continuous mode", "reports in order", fault);
    // For the evidence only: no report has to fall between a request and its reply. The exchanges
    // follow one another without overlap, so a report is counted once at most, each true
    // comparison adding 1.
    int inside = 0;
    for (const RxFrame& r : t.wire.reports()) {
        for (const auto& [sent, replied] : exchanges)
            inside += r.at > sent && r.at < replied;
    }
    // With next to no reports the checks above would pass without having tested anything, so at
    // least three are asked for.
    if (t.wire.reports().size() < 3)
        return t.fail(kRead + "01 over and over in continuous mode", "reports among the replies",
                      std::to_string(t.wire.reports().size()));
    return Tester::pass(std::to_string(exchanges.size()) + " reads each answered in turn, " + std::to_string(t.wire.reports().size())
                        + " reports (" + std::to_string(inside) + " between a request and its reply), no gap, none torn");
}

Outcome helloStops(Tester& t)
{
    return stopsReports(t, kHello);
}

} // namespace

std::vector<Check> reportChecks()
{
    // The first check copes with an empty field by itself and so needs nothing. The one under
    // traffic needs a tag that opens, because its traffic is reads of block 01.
    return {
        {"5", "report right after " + ok(Command::AutoGet), "right after every A0+ ... a report when tags are there; the reports of the round never go ahead of that A0+", Needs::Nothing, Store::None, immediateReport},
        {"5", "report after a repeated " + kAuto, "right after every A0+, a repeated one too, a report when tags are there", Needs::Tag, Store::None, repeatedAutoGet},
        {"5", "report period", "while tags stay, a report every period", Needs::Tag, Store::None, period},
        {"5", "report counter", "one more for every report ... The counter goes on across A0, E0 and E2", Needs::Tag, Store::None, counter},
        {"5", "reports under traffic", "Other commands work as usual in continuous mode, and reports may arrive at any time, including between a request and its reply", Needs::OpenTag, Store::None, underTraffic},
        {"5", kHello + " stops reports", "After A0+ the reader reports tags unasked, until E0 or E2", Needs::Nothing, Store::None, helloStops},
    };
}

} // namespace cli::conform
