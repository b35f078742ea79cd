#include "checks.h"

#include "hex.h"

#include <cstdio>

namespace cli::conform {

using orvelink::Command;

// A negative reply to a code the table has not.
std::string refusedAs(const std::string& codeText, int error)
{
    return codeText + orvelink::kNegative + hex2(error);
}


double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string shownMs(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

// Every hex digit changed, so that a write is seen to change the block.
std::string complement(const std::string& hex)
{
    std::string out = hex;
    for (char& c : out)
        c = orvelink::hexNumber(15 - *orvelink::parseHex(std::string(1, c)), 1)[0];
    return out;
}

std::string slot(const Tester& t)
{
    return hex2(t.storeSlot);
}

// Selects a slot whose temporary key is not the tag's.
bool selectWrongKey(Tester& t, const std::string& s)
{
    return t.setWrongTemporary(s) && t.expect(kSelect + s, ok(Command::SelectKey, s));
}

// Reads on until `count` reports are there or ms pass.
bool awaitReports(Tester& t, size_t count, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (t.wire.reports().size() < count && Clock::now() < until)
        t.wire.listen(10);
    return t.wire.reports().size() >= count;
}

// What is wrong with the reports so far: a frame, the tag named, a counter gap.
std::string reportFault(Tester& t, int* last)
{
    const std::string want = kAuto + orvelink::kReportMark + t.count + t.id;
    int previous = last ? *last : -1;
    for (const RxFrame& r : t.wire.reports()) {
        if (const std::string fault = frameFault(r); !fault.empty())
            return "report " + shownFrame(r.body) + ": " + fault;
        if (r.payload() != want)
            return "report " + shownFrame(r.body) + ", expected " + want;
        const int counter = static_cast<int>(*orvelink::parseHex(r.seq()));
        if (previous >= 0 && counter != (previous + 1) % 0x10000)
            return "report counter " + r.seq() + " after " + hex2(previous >> 8) + hex2(previous & 0xFF);
        previous = counter;
    }
    if (last)
        *last = previous;
    return {};
}

Outcome expectAll(Tester& t, std::initializer_list<Exchange> exchanges, const std::string& evidence)
{
    for (const Exchange& e : exchanges) {
        if (!t.expect(e.request, e.reply))
            return t.failed();
    }
    return Tester::pass(evidence);
}

// Continuous mode on, then `stop`: no report may follow its reply.
Outcome stopsReports(Tester& t, const std::string& stop)
{
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    if (t.tag)
        awaitReports(t, 1, 300);
    if (!t.expect(stop, stop + orvelink::kPositive))
        return t.failed();
    t.wire.clear();
    t.wire.listen(kQuietMs);
    if (!t.wire.reports().empty())
        return t.fail(kAuto + ", " + stop, "no report after " + stop + orvelink::kPositive, shownFrame(t.wire.reports().front().body));
    return Tester::pass("no report in " + shownMs(kQuietMs) + " after " + stop + orvelink::kPositive + (t.tag ? "" : " (the field is empty)"));
}

std::vector<Check> checksInOrder()
{
    std::vector<Check> all;
    for (auto section : {lineChecks, frameChecks, requestChecks, keyChecks, reportChecks, timingChecks}) {
        for (Check& check : section())
            all.push_back(std::move(check));
    }
    return all;
}

const std::vector<Check>& checks()
{
    static const std::vector<Check> all = checksInOrder();
    return all;
}

} // namespace cli::conform
