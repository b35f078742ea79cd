// Section 2 of docs/protocol.md: frames, receiving them, sequence numbers.
#include "checks.h"

#include "hex.h"

namespace cli::conform {

namespace {

using orvelink::Command;

// Each request goes out alone and its reply is taken before the next one, so a fault is reported
// with the request that drew it. Only the framing is judged: ZZ, a code the reader refuses, counts
// as well as long as the refusal is framed right.
Outcome replyFrames(Tester& t)
{
    std::vector<std::string> asks = {kHello, kVersion, kSelect + "01", "ZZ"};
    if (t.tag)
        asks.push_back(kRead + "01");
    for (const std::string& payload : asks) {
        std::string seq;
        t.wire.send(t.wire.frame(payload, &seq));
        const auto reply = t.wire.reply(kReplyWaitMs);
        if (!reply)
            return t.fail(seq + " " + payload, "a reply", "none");
        if (const std::string fault = frameFault(*reply); !fault.empty())
            return t.fail(seq + " " + payload, "a frame by section 2", orvelink::shown("\x02" + reply->body + "\x03") + ": " + fault);
    }
    return Tester::pass(std::to_string(asks.size()) + " replies with length, uppercase hex and CRC-16/CCITT-FALSE right");
}

Outcome noise(Tester& t)
{
    // The length 10 is given because the noise holds a zero byte: built from the bare literal, the
    // string would end there and lose the CR and LF. The literal is split after 7F since the
    // escape would otherwise take a, b and c as further hex digits.
    if (!t.expectLike(kHello, kHello + "\\+", ok(Command::Hello), std::string("\x55\xFF\x7F" "abc\x03\x00\r\n", 10)))
        return t.failed();
    return Tester::pass("10 bytes of noise before " + kHello + " in one write: answered " + ok(Command::Hello));
}

Outcome torn(Tester& t)
{
    if (!t.expectLike(kHello, kHello + "\\+", ok(Command::Hello), "\x02" "0401" + kRead))
        return t.failed();
    // The whole request has its answer by now, so another reply within kSilenceMs means the torn
    // piece was answered too.
    if (const auto extra = t.wire.reply(kSilenceMs))
        return t.fail("a torn frame, then " + kHello, "one reply", "another: " + shownFrame(extra->body));
    return Tester::pass("STX 0401" + kRead + " then a whole " + kHello + ": only the " + kHello + " answered");
}

Outcome stxInFrame(Tester& t)
{
    // A frame cut off in each of its fields: a receiver that drops it at the STX and then hunts
    // for the next one misses the E0 that STX starts.
    const std::string whole = rawFrame("02", "0403", kHello);
    struct Case {
        const char* where;
        std::string partial;
    };
    // Each partial gets one field further than the one before, up to a frame complete but for its
    // ETX; the CRC case has two of its four digits. STX stands in a literal of its own because the
    // hex escape would run on into the digits after it.
    const Case cases[] = {
        {"the length", "\x02" "0"},
        {"the sequence", "\x02" "02" "04"},
        {"the payload", "\x02" "04" "0401" + kRead},
        {"the CRC", "\x02" "02" "0402" + kHello + "77"},
        {"where ETX belongs", whole.substr(0, whole.size() - 1)},
    };
    for (const Case& c : cases) {
        if (!t.expectLike(kHello, kHello + "\\+", ok(Command::Hello) + " after a frame cut off by its STX in " + c.where, c.partial))
            return t.failed();
    }
    if (const auto extra = t.wire.reply(kSilenceMs))
        return t.fail("frames cut off by an STX, each before a whole " + kHello, "one reply to each", "another: " + shownFrame(extra->body));
    return Tester::pass("a frame cut off by an STX in its length, sequence, payload, CRC and where ETX belongs: each time only the "
                        + kHello + " that STX starts answered");
}

Outcome badCrc(Tester& t)
{
    std::string bytes = t.wire.frame(kHello);
    // The frame ends in four CRC digits and ETX, so size - 2 is the last CRC digit. The swap
    // always changes it and keeps it a hex digit: a CRC of 12A0 becomes 12A1, and 12A7 becomes
    // 12A0. The mismatch is then the one thing wrong with the frame.
    char& digit = bytes[bytes.size() - 2];
    digit = digit == '0' ? '1' : '0';
    if (!t.expectSilence(bytes, kHello + " with a wrong CRC"))
        return t.failed();
    return Tester::pass(kHello + " with a wrong CRC: no reply in " + std::to_string(kSilenceMs) + " ms");
}

Outcome badFields(Tester& t)
{
    struct Case {
        std::string what;
        std::string bytes;
    };
    // With length 05 a receiver takes E0 and three CRC digits as the payload, the fourth as the
    // start of the CRC, and then meets ETX where a hex digit belongs. With 01 the payload is E,
    // the CRC starts at the 0, and the real last CRC digit lands where ETX belongs.
    const Case cases[] = {
        {"length 05 for " + kHello, rawFrame("05", "0201", kHello)},
        {"length 01 for " + kHello, rawFrame("01", "0202", kHello)},
        {"a control byte in the payload", rawFrame("02", "0203", kHello.substr(0, 1) + "\x01")},
        {"a G in the sequence", rawFrame("02", "02G4", kHello)},
        {"no ETX", rawFrame("02", "0205", kHello).substr(0, 10) + "X"},
    };
    for (const Case& c : cases) {
        if (!t.expectSilence(c.bytes, c.what))
            return t.failed();
    }
    // The cases above ask for silence, which a reader that had stopped answering altogether would
    // give too. This hello tells the two apart.
    if (!t.hello())
        return t.failed();
    return Tester::pass("5 broken frames not answered, the next " + kHello + " answered");
}

Outcome lowercaseRequest(Tester& t)
{
    const std::string request = kSelect + "0a";
    // The CRC covers the characters as they are sent, so it is computed over the lowercase 0a and
    // then lowercased itself. The expected reply still has 0A.
    std::string crc = orvelink::hexNumber(orvelink::crc16("040777" + request), 4);
    for (char& c : crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!t.ask(rawFrame("04", "0777", request, crc), "0777", "0777 " + request + ", CRC " + crc, kSelect + "\\+0A",
               ok(Command::SelectKey, "0A")))
        return t.failed();
    return Tester::pass(request + " with CRC " + crc + " answered " + ok(Command::SelectKey, "0A"));
}

Outcome sequenceZero(Tester& t)
{
    if (!t.ask(rawFrame("02", "0000", kHello), "0000", "0000 " + kHello, kHello + "\\+", ok(Command::Hello)))
        return t.failed();
    return Tester::pass(kHello + " with sequence 0000 answered with 0000");
}

} // namespace

std::vector<Check> frameChecks()
{
    return {
        {"2", "reply frames", "Every message in either direction is one frame ... CRC | 4 | CRC-16 over length, sequence and payload (the ASCII characters), 4 hex digits ... The CRC is CRC-16/CCITT-FALSE", Needs::Nothing, Store::None, replyFrames},
        {"2.1", "noise before a request", "outside a frame, every byte but STX is dropped (noise)", Needs::Nothing, Store::None, noise},
        {"2.1", "torn frame before a request", "an STX always starts a new frame; a partial frame before it is dropped (torn)", Needs::Nothing, Store::None, torn},
        {"2.1", "STX inside a frame", "STX never occurs inside a frame ... an STX always starts a new frame", Needs::Nothing, Store::None, stxInFrame},
        {"2.1", "wrong CRC", "at ETX the CRC is checked; a mismatch drops the frame ... A dropped frame is never answered", Needs::Nothing, Store::None, badCrc},
        {"2.1", "broken fields", "a byte that cannot stand where it is (a non-hex digit in length, sequence or CRC, a control byte in the payload, anything but ETX where ETX belongs) drops the frame", Needs::Nothing, Store::None, badFields},
        {"2.1", "lowercase hex", "Hex digits are sent uppercase; a receiver also accepts a-f", Needs::Nothing, Store::None, lowercaseRequest},
        {"2.2", "sequence 0000", "The reply carries the request's sequence number, whatever it is (0000 too)", Needs::Nothing, Store::None, sequenceZero},
    };
}

} // namespace cli::conform
