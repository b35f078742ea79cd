// Section 1 of docs/protocol.md, the line.
#include "checks.h"

#include "hex.h"

namespace cli::conform {

namespace {

using orvelink::Command;

Outcome line(Tester& t)
{
    // One hello is enough to prove the settings: at another rate or character format its frame
    // would not arrive whole, and a dropped frame gets no reply.
    return expectAll(t, {{kHello, ok(Command::Hello)}},
                     kHello + " answered " + ok(Command::Hello) + " on a line the tester set to 19200 8N1, no flow control");
}

} // namespace

std::vector<Check> lineChecks()
{
    return {
        {"1", "line", "Rate | 19200 bit/s, fixed in the factory ... Character | 8 data bits, no parity, 1 stop bit (8N1) ... Flow control | none", Needs::Nothing, Store::None, line},
    };
}

} // namespace cli::conform
