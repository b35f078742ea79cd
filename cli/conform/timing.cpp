// Section 6 of docs/protocol.md: timing.
#include "checks.h"

#include "hex.h"

namespace cli::conform {

namespace {

using orvelink::Command;

// The loop only gathers replies. The limit is tested once, after it, on the slowest start the
// Tester has recorded, so a slow reply does not end the run early.
Outcome replyStart(Tester& t)
{
    std::vector<std::string> asks = {kHello, kSelect + "01", kTemp + "02" + t.key, kVersion, kBeep, kAuto, kHello, kReset};
    if (t.tag)
        asks.insert(asks.end(), {kOnce, kRead + "01"});
    // Block 1 is read here, before the loop, and written with its own contents, so the write is
    // timed without changing the block.
    if (t.opens)
        asks.push_back(kWrite + "01" + t.readBlock(1));
    for (const std::string& payload : asks) {
        // An error status passes as well as a success, since only the timing matters here.
        if (!t.expectLike(payload, payload.substr(0, 2) + "[-+].*", payload.substr(0, 2) + "'s reply"))
            return t.failed();
    }
    if (t.worstStartMs > kReplyStartMs)
        return t.fail("every command", "each reply started within " + shownMs(kReplyStartMs) + " of the request's last byte",
                      shownMs(t.worstStartMs) + " for " + t.worstStartOf);
    return Tester::pass("worst " + shownMs(t.worstStartMs) + " (" + t.worstStartOf + ") over " + std::to_string(t.timedReplies)
                        + " replies, bound " + shownMs(kReplyStartMs));
}

} // namespace

std::vector<Check> timingChecks()
{
    return {
        {"6", "reply start", "It starts each reply at most 200 ms after the request's last byte", Needs::Nothing, Store::None, replyStart},
    };
}

} // namespace cli::conform
