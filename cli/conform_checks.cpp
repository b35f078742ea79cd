// The checks, one per rule of docs/protocol.md, in its order. Each starts from a settled reader
// (continuous mode off, temporary keys cleared, slot 1) and puts back what it changes.
#include "conform_tester.h"

#include "frame.h"
#include "hex.h"

#include <cmath>
#include <initializer_list>

namespace cli::conform {

namespace {

const std::string kData = "[0-9A-F]{32}";
constexpr int kQuietMs = 3 * static_cast<int>(kPeriodMs);     // how long "no report" is watched
// At 5 reports a second the period is 200 ms, so this is 100 ms: a report that merely waited for
// the next period comes too late to pass as immediate, while the quiet time above is 600 ms.
constexpr double kImmediateMs = kPeriodMs / 2;                 // "right after": well before the period's next
constexpr auto kTrafficTime = std::chrono::milliseconds(1500); // continuous mode under reads
// One block of data, 32 digits for 16 bytes. Error checks use it as a well-formed argument, and
// drop its first digit to get one that is too short.
const std::string kZeros(32, '0');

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
    // Each digit d becomes 15 - d, so 0 turns into F and A (10) into 5. No digit maps to itself,
    // which makes the result differ from the input in every place. The input must be hex digits
    // only, because the parsed value is used without a test.
    std::string out = hex;
    for (char& c : out)
        c = orvelink::hexNumber(15 - *orvelink::parseHex(std::string(1, c)), 1)[0];
    return out;
}

Outcome noTag()
{
    return Tester::skip("no tag in the field");
}

std::string slot(const Tester& t)
{
    // The slot as the two hex digits that K2 and K3 take. A storeSlot of 0 means that no slot was
    // allowed, so callers test for that first.
    return hex2(t.storeSlot);
}

// Selects a slot whose temporary key is not the tag's.
bool selectWrongKey(Tester& t, const std::string& s)
{
    // The wrong key goes in before the slot is selected, and a failure there leaves the selection
    // alone. The checks use this to make authentication fail without touching a stored key.
    return t.setWrongTemporary(s) && t.expect("K2" + s, "K2+" + s);
}

// Reads on until `count` reports are there or ms pass.
bool awaitReports(Tester& t, size_t count, int ms)
{
    // The count is of all reports held since the last clear, not of new ones, so callers that need
    // fresh reports clear first. Listening goes in slices of 10 ms, and the final test still
    // counts a report that came in the last slice.
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (t.wire.reports().size() < count && Clock::now() < until)
        t.wire.listen(10);
    return t.wire.reports().size() >= count;
}

// What is wrong with the reports so far: a frame, the tag named, a counter gap.
std::string reportFault(Tester& t, int* last = nullptr)
{
    const std::string want = "A0*" + t.count + t.id;
    // The counter before the first report, or -1 when there is none to compare with. A caller that
    // passes `last` carries the sequence over from one batch of reports to the next.
    int previous = last ? *last : -1;
    for (const RxFrame& r : t.wire.reports()) {
        // The frame is judged before its payload and counter, so that a damaged report is named as
        // damaged and not as one with the wrong tag or number.
        if (const std::string fault = frameFault(r); !fault.empty())
            return "report " + shownFrame(r.body) + ": " + fault;
        if (r.payload() != want)
            return "report " + shownFrame(r.body) + ", expected " + want;
        const int counter = static_cast<int>(*orvelink::parseHex(r.seq()));
        // The counter has four hex digits and wraps: after FFFF (65535) the next must be 65536 %
        // 65536, which is 0000. A repeated number is a fault just like a skipped one.
        if (previous >= 0 && counter != (previous + 1) % 0x10000)
            return "report counter " + r.seq() + " after " + hex2(previous >> 8) + hex2(previous & 0xFF);
        previous = counter;
    }
    // Reached only when no fault was found, so after a fault the caller's value stays as it was.
    // With no reports at all it is written back unchanged.
    if (last)
        *last = previous;
    return {};
}

// Requests in turn, each with the reply it must get: the first that does not get it fails the check.
struct Exchange {
    std::string request;
    // Plain text, not a pattern: the + stands unescaped here, unlike in the patterns given to
    // expectLike and ask.
    std::string reply;
};

Outcome expectAll(Tester& t, std::initializer_list<Exchange> exchanges, const std::string& evidence)
{
    // Order matters, as a later request may rely on an earlier one or undo it. The first mismatch
    // ends the loop, and the requests after it are not sent.
    for (const Exchange& e : exchanges) {
        if (!t.expect(e.request, e.reply))
            return t.failed();
    }
    return Tester::pass(evidence);
}

// ---- 1, 2: the line and the frames

Outcome line(Tester& t)
{
    return expectAll(t, {{"E0", "E0+"}}, "E0 answered E0+ on a line the tester set to 19200 8N1, no flow control");
}

Outcome replyFrames(Tester& t)
{
    // ZZ is an unknown code, so the framing of an error reply is looked at too. K001 needs a tag
    // to give a reply with block data, and is added only then.
    std::vector<std::string> asks = {"E0", "E1", "K201", "ZZ"};
    if (t.tag)
        asks.push_back("K001");
    for (const std::string& payload : asks) {
        std::string seq;
        // Sent by hand and not through expect, because this check looks at the frame itself and
        // accepts whatever status the reply carries.
        t.wire.send(t.wire.frame(payload, &seq));
        const auto reply = t.wire.reply(kReplyWaitMs);
        if (!reply)
            return t.fail(seq + " " + payload, "a reply", "none");
        // The body comes without its STX and ETX, so both are put back to show the frame as it was
        // on the line.
        if (const std::string fault = frameFault(*reply); !fault.empty())
            return t.fail(seq + " " + payload, "a frame by section 2", shownBytes("\x02" + reply->body + "\x03") + ": " + fault);
    }
    return Tester::pass(std::to_string(asks.size()) + " replies with length, uppercase hex and CRC-16/CCITT-FALSE right");
}

Outcome noise(Tester& t)
{
    // The length 10 is given because the noise holds a zero byte, where a plain C string would
    // end. The literal is split after \x7F because the a, b and c that follow are hex digits and
    // would be taken into the escape.
    if (!t.expectLike("E0", "E0\\+", "E0+", std::string("\x55\xFF\x7F" "abc\x03\x00\r\n", 10)))
        return t.failed();
    return Tester::pass("10 bytes of noise before E0 in one write: answered E0+");
}

Outcome torn(Tester& t)
{
    // The literal is split after \x02 so that the digits 0401 are not read as part of the escape.
    // The torn frame is passed along as bytes to go ahead of the whole E0.
    if (!t.expectLike("E0", "E0\\+", "E0+", "\x02" "0401" "K0"))
        return t.failed();
    // The E0 has been answered by now. Listening on for the silence time catches a second reply,
    // which would mean that the torn piece was answered as well.
    if (const auto extra = t.wire.reply(kSilenceMs))
        return t.fail("a torn frame, then E0", "one reply", "another: " + shownFrame(extra->body));
    return Tester::pass("STX 0401K0 then a whole E0: only the E0 answered");
}

Outcome badCrc(Tester& t)
{
    std::string bytes = t.wire.frame("E0");
    // The last byte is the ETX, so the one before it is the last CRC digit. It becomes 1 if it was
    // 0 and 0 otherwise, which is a change in either case.
    char& digit = bytes[bytes.size() - 2];
    digit = digit == '0' ? '1' : '0';
    if (!t.expectSilence(bytes, "E0 with a wrong CRC"))
        return t.failed();
    return Tester::pass("E0 with a wrong CRC: no reply in " + std::to_string(kSilenceMs) + " ms");
}

Outcome badFields(Tester& t)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // E0 has two characters, so 02 is its right length, and 05 and 01 claim too many and too few.
    // Each case breaks one field, and each has its own sequence number to tell them apart. The
    // last is cut to 10 characters and ends in X, so its frame stays open.
    const Case cases[] = {
        {"length 05 for E0", rawFrame("05", "0201", "E0")},
        {"length 01 for E0", rawFrame("01", "0202", "E0")},
        {"a control byte in the payload", rawFrame("02", "0203", "E\x01")},
        {"a G in the sequence", rawFrame("02", "02G4", "E0")},
        {"no ETX", rawFrame("02", "0205", "E0").substr(0, 10) + "X"},
    };
    for (const Case& c : cases) {
        if (!t.expectSilence(c.bytes, c.what))
            return t.failed();
    }
    // Shows that the reader recovers: the frame without an ETX came just before, and must not
    // swallow this request.
    if (!t.expect("E0", "E0+"))
        return t.failed();
    return Tester::pass("5 broken frames not answered, the next E0 answered");
}

Outcome lowercaseRequest(Tester& t)
{
    // The CRC is taken over length, sequence and payload as sent, with the small a in K20a, and
    // without the STX. Only its own digits are made lowercase afterwards, which must not change
    // its value.
    std::string crc = orvelink::hexNumber(orvelink::crc16("040777K20a"), 4);
    for (char& c : crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The request is lowercase but the reply is expected in uppercase, K2+0A.
    if (!t.ask(rawFrame("04", "0777", "K20a", crc), "0777", "0777 K20a, CRC " + crc, "K2\\+0A", "K2+0A"))
        return t.failed();
    return Tester::pass("K20a with CRC " + crc + " answered K2+0A");
}

Outcome sequenceZero(Tester& t)
{
    if (!t.ask(rawFrame("02", "0000", "E0"), "0000", "0000 E0", "E0\\+", "E0+"))
        return t.failed();
    return Tester::pass("E0 with sequence 0000 answered with 0000");
}

// ---- 3: requests and replies

Outcome sequenceEcho(Tester& t)
{
    // The letters are the point: the sequence goes out as 00ab and must come back with the same
    // value in uppercase digits.
    if (!t.ask(rawFrame("02", "00ab", "E0"), "00AB", "00ab E0", "E0\\+", "E0+"))
        return t.failed();
    return Tester::pass("E0 with sequence 00ab answered with 00AB");
}

Outcome statusAsArgument(Tester& t)
{
    // Payloads that look like replies must be handled as requests. The status character and what
    // follows count as an argument, so a known code gives 05, while ZZ gives 04 because the code
    // is checked before the format.
    return expectAll(t, {{"E0+", "E0-05"}, {"ZZ*", "ZZ-04"}, {"A0*104A1B2C3D4E5F607", "A0-05"}, {"K0-02", "K0-05"}},
                     "E0+ answered E0-05, ZZ* ZZ-04, a report A0-05, K0-02 K0-05");
}

Outcome backToBack(Tester& t)
{
    const std::string payloads[] = {"E1", "K201", "E3", "E0"};
    const std::string wants[] = {"E1\\+[ -~]*", "K2\\+01", "E3\\+", "E0\\+"};
    // All four frames are joined before anything is sent, so that the later requests reach the
    // reader while it may still be busy with the first. Each frame's sequence number is kept to
    // match its reply.
    std::string bytes, seqs[4];
    for (int i = 0; i < 4; ++i)
        bytes += t.wire.frame(payloads[i], &seqs[i]);
    const std::string sent = seqs[0] + " E1, " + seqs[1] + " K201, " + seqs[2] + " E3, " + seqs[3] + " E0 in one write";
    t.wire.send(bytes);
    for (int i = 0; i < 4; ++i) {
        const auto reply = t.wire.reply(kReplyWaitMs);
        const std::string want = seqs[i] + " " + payloads[i] + "'s reply";
        // At this point i replies have been accepted, so the index is also the number to show.
        if (!reply)
            return t.fail(sent, want, "no more replies after " + std::to_string(i));
        // Both the sequence and the payload must fit request i, so replies that are right but
        // swapped fail. The pattern has to match the whole payload.
        if (reply->seq() != seqs[i] || !std::regex_match(reply->payload(), std::regex(wants[i])))
            return t.fail(sent, want, shownFrame(reply->body));
    }
    return Tester::pass("4 requests in one write, 4 replies in order");
}

// ---- 3.1: every command's success

Outcome hello(Tester& t)
{
    return expectAll(t, {{"E0", "E0+"}}, "E0+");
}

Outcome autoGet(Tester& t)
{
    // The E0 is also the clean-up: it ends the continuous mode that A0 has just started.
    return expectAll(t, {{"A0", "A0+"}, {"E0", "E0+"}}, "A0+, and E0+ after it");
}

Outcome onceGet(Tester& t)
{
    if (!t.tag)
        return noTag();
    if (!t.expect("A1", "A1+" + t.count + t.id))
        return t.failed();
    return Tester::pass(t.got());
}

Outcome readBlock(Tester& t)
{
    if (!t.tag)
        return noTag();
    // An empty string is how readBlock tells of a failed read. The checks below rely on the same
    // convention.
    if (t.readBlock(1).empty())
        return t.failed();
    return Tester::pass(t.got());
}

Outcome writeBlock(Tester& t)
{
    if (!t.tag)
        return noTag();
    const std::string before = t.readBlock(1);
    if (before.empty())
        return t.failed();
    // Differs from the old contents in every digit, so reading it back proves that the write took
    // place, whatever the block held before.
    const std::string other = complement(before);
    const bool written = t.expect("K101" + other, "K1+01") && t.expect("K001", "K0+01" + other);
    // Kept now, because the exchanges that restore the block may replace what failed() gives. A
    // failed restore is returned in preference to this one, as it means that the tag may not hold
    // its old data.
    Outcome failure = t.failed();
    // The block as it was, whatever happened.
    if (!t.expect("K101" + before, "K1+01") || !t.expect("K001", "K0+01" + before))
        return t.failed();
    if (!written)
        return failure;
    return Tester::pass("block 01 written, read back, and written back as it was");
}

Outcome selectKey(Tester& t)
{
    // Slot 20 is the highest that is accepted; errorArgument shows 21 refused. K201 comes last so
    // that slot 01 is selected again.
    return expectAll(t, {{"K220", "K2+20"}, {"K201", "K2+01"}}, "K2+20, K2+01");
}

Outcome loadKey(Tester& t)
{
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT: no stored key is changed");
    // Writes the key that the slot is expected to hold already, so the command is exercised
    // without leaving a different key behind.
    if (!t.expect("K3" + slot(t) + t.key, "K3+" + slot(t)))
        return t.failed();
    return Tester::pass("K3+" + slot(t) + " (the slot's key stored again)");
}

Outcome tempKey(Tester& t)
{
    return expectAll(t, {{"K402" + t.key, "K4+02"}}, "K4+02");
}

Outcome version(Tester& t)
{
    // The length field has two hex digits, so a payload has at most 255 characters. E1+ takes 3 of
    // them, which leaves 252 for the text.
    if (!t.expectLike("E1", "E1\\+[ -~]{0,252}", "E1+ and up to 252 printable characters"))
        return t.failed();
    return Tester::pass(shownBytes(t.got()));
}

Outcome reset(Tester& t)
{
    return expectAll(t, {{"E2", "E2+"}}, "E2+");
}

Outcome beep(Tester& t)
{
    return expectAll(t, {{"E3", "E3+"}}, "E3+");
}

// ---- 3.2: the error codes

Outcome errorNoTag(Tester& t)
{
    if (t.tag)
        return Tester::skip("a tag is in the field: run again with the field empty");
    // With the field empty even a wrong key must give 01. The last K001 shows this: 02 there would
    // mean that the key was tried before the tag was looked for.
    if (!t.expect("A1", "A1-01") || !t.expect("K001", "K0-01") || !t.expect("K101" + kZeros, "K1-01")
        || !selectWrongKey(t, "03") || !t.expect("K001", "K0-01"))
        return t.failed();
    return Tester::pass("A1-01, K0-01, K1-01, and K0-01 (not 02) with a wrong key selected");
}

Outcome errorAuth(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Read while the right key is still selected. It is the reference for the last step, which
    // returns to slot 01 and reads again. The refused write carried the complement, so a write
    // that went through in spite of its error code would show.
    const std::string before = t.readBlock(1);
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect("K001", "K0-02")
        || !t.expect("K101" + complement(before), "K1-02") || !t.expect("K201", "K2+01")
        || !t.expect("K001", "K0+01" + before))
        return t.failed();
    return Tester::pass("with a wrong temporary key in slot 03: K0-02, K1-02, and block 01 unchanged");
}

Outcome errorArgument(Tester& t)
{
    // These values lie just outside the ranges: slots run from 01 to 20 in hex, so 00 and 21 are
    // the nearest bad ones. All other parts are well formed, so that 03 is the only error to
    // report.
    return expectAll(t,
                     {{"K040", "K0-03"}, {"K0FF", "K0-03"}, {"K140" + kZeros, "K1-03"}, {"K200", "K2-03"}, {"K221", "K2-03"},
                      {"K300" + t.key, "K3-03"}, {"K421" + t.key, "K4-03"}},
                     "blocks 40 and FF, slots 00 and 21: 03");
}

Outcome errorUnknown(Tester& t)
{
    // The reply to a payload too short to hold a code has two question marks in its place. The
    // literal is split because two question marks and a minus form a trigraph, which some
    // compilers turn into a tilde.
    return expectAll(t, {{"ZZ", "ZZ-04"}, {"E9", "E9-04"}, {"E", "?" "?-04"}, {"", "?" "?-04"}},
                     "ZZ-04, E9-04, and ?" "?-04 for E and for an empty payload");
}

Outcome errorFormat(Tester& t)
{
    // Each argument is off by little: a digit missing, one too many, or a G. The block and slot
    // numbers that can be read are in range, so that 05 cannot be confused with 03.
    return expectAll(t,
                     {{"K05", "K0-05"}, {"K00G", "K0-05"}, {"E0X", "E0-05"}, {"A1X", "A1-05"}, {"K101" + kZeros.substr(1), "K1-05"},
                      {"K402" + t.key.substr(1), "K4-05"}, {"K301" + t.key + "F", "K3-05"}, {"K2001", "K2-05"}},
                     "short, long and non-hex arguments: 05");
}

Outcome errorReadOnly(Tester& t)
{
    if (!t.tag)
        return noTag();
    const std::string before = t.readBlock(0);
    // Block 00 is sent its own contents, so a reader that wrongly accepts the write still leaves
    // the same data in it.
    if (before.empty() || !t.expect("K100" + before, "K1-06") || !t.expect("K000", "K0+00" + before))
        return t.failed();
    return Tester::pass("K1 to block 00: K1-06, the block unchanged");
}

// ---- 3.3: the order of the checks

Outcome codeFirst(Tester& t)
{
    return expectAll(t, {{"ZZ0G", "ZZ-04"}, {"K9XYZ", "K9-04"}}, "unknown codes with bad arguments: 04");
}

Outcome formatBeforeRange(Tester& t)
{
    // Each request breaks two rules at once, the format (05) and the range (03), so the code that
    // comes back tells which is checked first. K140 with 31 digits, for example, has both a bad
    // block and short data.
    return expectAll(t, {{"K400" + t.key.substr(1), "K4-05"}, {"K300GGGGGGGGGGGG", "K3-05"}, {"K140" + kZeros.substr(1), "K1-05"}},
                     "slot 00 with a short key, slot 00 with a non-hex key, block 40 with short data: 05");
}

Outcome rangeBeforeTagAndKey(Tester& t)
{
    // Needs no tag, unlike most checks with a wrong key. An empty field could only give 01 and a
    // tag with this key 02, so 03 shows that the range is checked ahead of both.
    if (!selectWrongKey(t, "03") || !t.expect("K040", "K0-03") || !t.expect("K140" + kZeros, "K1-03"))
        return t.failed();
    return Tester::pass("block 40 with a wrong key selected: 03");
}

Outcome keyBeforeReadOnly(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Read first, since a wrong key is selected next and the block could not be read after that.
    // The write then breaks two rules, and 02 instead of 06 shows that the key is checked first.
    const std::string before = t.readBlock(0);
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect("K100" + before, "K1-02"))
        return t.failed();
    return Tester::pass("K1 to block 00 with a wrong key selected: K1-02");
}

// ---- 4: block 00, keys, reset

Outcome blockZero(Tester& t)
{
    if (!t.tag)
        return noTag();
    if (!t.expectLike("K000", "K0\\+00" + t.id + "[0-9A-F]{16}", "K0+00, the identifier " + t.id + " and 16 digits"))
        return t.failed();
    return Tester::pass(t.got());
}

Outcome everyAccess(Tester& t)
{
    if (!t.tag)
        return noTag();
    // The slot is not selected again between the two reads. Only its key changes, so a reader that
    // remembered the first successful authentication would still answer K0+01 and fail here.
    if (t.readBlock(1).empty() || !t.setWrongTemporary("01") || !t.expect("K001", "K0-02"))
        return t.failed();
    return Tester::pass("K0+01 with slot 01, then K0-02 once its temporary key is wrong");
}

Outcome temporaryFirst(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Slot 03 stays selected throughout. K403 replaces its temporary key with the right one, and
    // the read that failed before must then succeed.
    if (!selectWrongKey(t, "03") || !t.expect("K001", "K0-02") || !t.expect("K403" + t.key, "K4+03")
        || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 03's temporary key decides: wrong K0-02, right K0+01");
}

Outcome storedKey(Tester& t)
{
    if (!t.tag)
        return noTag();
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT");
    const std::string s = slot(t);
    // Relies on the slot having no temporary key, as that one would be used before the stored key
    // and hide the change.
    const bool ok = t.expect("K3" + s + t.wrongKey, "K3+" + s) && t.expect("K2" + s, "K2+" + s) && t.expect("K001", "K0-02");
    Outcome failure = t.failed();
    // Runs whether or not the steps above passed, so the wrong key does not stay in the slot. If
    // K2 went through, the slot is still selected, and the read proves that the restored key
    // works.
    if (!t.expect("K3" + s + t.key, "K3+" + s) || t.readBlock(1).empty())
        return t.failed();
    if (!ok)
        return failure;
    return Tester::pass("slot " + s + " stored wrong: K0-02; stored right again: K0+01");
}

Outcome resetClearsTemporary(Tester& t)
{
    if (!t.tag)
        return noTag();
    // K202 is sent again after E2 because the reset selects slot 01. The read then uses the stored
    // key of slot 02, so this check needs that key to be the tag's.
    if (!selectWrongKey(t, "02") || !t.expect("K001", "K0-02") || !t.expect("E2", "E2+") || !t.expect("K202", "K2+02")
        || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 02 with a wrong temporary key: K0-02; after E2: K0+01");
}

// A stored key that differs from the power-on key in the --allow-store slot, and put back.
Outcome withWrongStored(Tester& t, const std::function<bool(const std::string&)>& body, const std::string& evidence)
{
    if (!t.tag)
        return noTag();
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT");
    const std::string s = slot(t);
    // The body runs only if the wrong key was stored, and receives the slot as two hex digits. It
    // may leave any slot selected, as the restore below selects 01 again.
    const bool ok = t.expect("K3" + s + t.wrongKey, "K3+" + s) && body(s);
    // Saved before the restore, whose own exchanges may replace it. If the restore fails, that is
    // what the caller gets, since the slot may then still hold the wrong key.
    Outcome failure = t.failed();
    if (!t.expect("K3" + s + t.key, "K3+" + s) || !t.expect("K201", "K2+01"))
        return t.failed();
    return ok ? Tester::pass(evidence) : failure;
}

Outcome resetSelectsOne(Tester& t)
{
    // No K2 follows the E2. The read can succeed only if the reset itself moved away from the slot
    // with the wrong key.
    return withWrongStored(
        t, [&t](const std::string& s) { return t.expect("K2" + s, "K2+" + s) && t.expect("E2", "E2+") && !t.readBlock(1).empty(); },
        "a wrong stored key selected, then E2: K0+01 (slot 01 selected)");
}

Outcome resetKeepsStored(Tester& t)
{
    // Here the slot has to be selected again, as E2 went back to 01. The failure K0-02 is the
    // wanted result: it shows that the wrong key outlived the reset.
    return withWrongStored(
        t, [&t](const std::string& s) { return t.expect("E2", "E2+") && t.expect("K2" + s, "K2+" + s) && t.expect("K001", "K0-02"); },
        "a stored key that differs from the power-on key, E2, then K0-02: it is still used");
}

// Continuous mode on, then `stop`: no report may follow its reply.
Outcome stopsReports(Tester& t, const std::string& stop)
{
    if (!t.expect("A0", "A0+"))
        return t.failed();
    // Gives the mode time to get going, so that there is something to stop. The result is not
    // used: whether reports arrive at all is the concern of immediateReport.
    if (t.tag)
        awaitReports(t, 1, 300);
    if (!t.expect(stop, stop + "+"))
        return t.failed();
    // Drops the reports that came before the stop was answered, which are allowed. What is
    // listened for next covers three periods, so a mode still running would show.
    t.wire.clear();
    t.wire.listen(kQuietMs);
    if (!t.wire.reports().empty())
        return t.fail("A0, " + stop, "no report after " + stop + "+", shownFrame(t.wire.reports().front().body));
    return Tester::pass("no report in " + shownMs(kQuietMs) + " after " + stop + "+" + (t.tag ? "" : " (the field is empty)"));
}

Outcome resetStopsReports(Tester& t)
{
    return stopsReports(t, "E2");
}

// ---- 5: continuous identification

Outcome immediateReport(Tester& t)
{
    // Cleared before A0, so that the first report in the list belongs to this run and a report
    // sent ahead of the reply is still seen.
    t.wire.clear();
    if (!t.expect("A0", "A0+"))
        return t.failed();
    const auto replyAt = t.lastReplyAt;
    if (!t.tag) {
        t.wire.listen(kQuietMs);
        if (!t.wire.reports().empty())
            return t.fail("A0 with the field empty", "no report", shownFrame(t.wire.reports().front().body));
        return Tester::pass("the field is empty: no report in " + shownMs(kQuietMs));
    }
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail("A0", "a report right after A0+", "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    const double after = msBetween(replyAt, first.at);
    // A negative time means that the report arrived before A0+, which is the wrong order even
    // though it is early enough.
    if (after < 0)
        return t.fail("A0", "the report after A0+", "a report ahead of it: " + shownFrame(first.body));
    if (after > kImmediateMs)
        return t.fail("A0", "a report within " + shownMs(kImmediateMs) + " of A0+", "the first " + shownMs(after) + " after it");
    if (const std::string fault = reportFault(t); !fault.empty())
        return t.fail("A0", "A0*" + t.count + t.id, fault);
    return Tester::pass(shownFrame(first.body) + ", " + shownMs(after) + " after A0+");
}

Outcome repeatedAutoGet(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Right after a report, so that the period's next one is a whole period away.
    if (!t.expect("A0", "A0+") || !awaitReports(t, 2, kQuietMs))
        return t.fail("A0", "two reports", std::to_string(t.wire.reports().size()));
    t.wire.clear();
    if (!t.expect("A0", "A0+"))
        return t.failed();
    const auto replyAt = t.lastReplyAt;
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail("A0 again", "a report right after A0+", "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    const double after = msBetween(replyAt, first.at);
    // The next regular report would be due about 200 ms after the last one, so one within 100 ms
    // must come from the repeated A0 and not from the period.
    if (after < 0 || after > kImmediateMs)
        return t.fail("A0 again, right after a report", "a report within " + shownMs(kImmediateMs) + " of A0+", "the first " + shownMs(after) + " after it");
    return Tester::pass(shownFrame(first.body) + ", " + shownMs(after) + " after the repeated A0+");
}

Outcome period(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Seven reports enclose six periods, about 1200 ms at 200 ms each. The wait of ten periods
    // leaves room for a slow reader, whose timing is then judged below instead of ending as
    // missing reports.
    if (!t.expect("A0", "A0+") || !awaitReports(t, 7, 10 * static_cast<int>(kPeriodMs)))
        return t.fail("A0", "7 reports", std::to_string(t.wire.reports().size()));
    const auto& r = t.wire.reports();
    // From the report after A0+ on: the period counts from it.
    const double mean = msBetween(r.front().at, r.back().at) / static_cast<double>(r.size() - 1);
    double worst = 0;
    for (size_t i = 1; i < r.size(); ++i)
        worst = std::max(worst, std::fabs(msBetween(r[i - 1].at, r[i].at) - kPeriodMs));
    // The mean may be off by 10% (180 to 220 ms) and a single gap by 25% (50 ms). The mean can be
    // held tighter because it depends only on the first and last arrival, so delays in between
    // cancel out.
    if (std::fabs(mean - kPeriodMs) > kPeriodMs * 0.1 || worst > kPeriodMs * 0.25)
        return t.fail("A0", "a report every " + shownMs(kPeriodMs) + " (5 a second)", "every " + shownMs(mean) + " on average, one off by " + shownMs(worst));
    return Tester::pass("6 periods of " + shownMs(mean) + " on average, at most " + shownMs(worst) + " off");
}

Outcome counter(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Kept across both rounds, so the first report after the second A0 must follow the last one
    // before it. That is how a counter restarted by E2 is found.
    int last = -1;
    const char* stops[] = {"E2", "E0"};
    for (const char* stop : stops) {
        if (!t.expect("A0", "A0+") || !awaitReports(t, 2, kQuietMs))
            return t.fail("A0", "two reports", std::to_string(t.wire.reports().size()));
        if (!t.expect(stop, std::string(stop) + "+"))
            return t.failed();
        // Picks up a report that was already on its way when the stop was answered. Missing it
        // would look like a gap in the next round.
        t.wire.listen(20);
        if (const std::string fault = reportFault(t, &last); !fault.empty())
            return t.fail(std::string("A0, ") + stop + ", A0", "counters one apart", fault);
        // The reports just checked must go, or the next round would compare them again with their
        // own last counter and see a fault.
        t.wire.clear();
    }
    return Tester::pass("counters one apart across A0, E2, A0, E0, up to " + hex2(last >> 8) + hex2(last & 0xFF));
}

Outcome underTraffic(Tester& t)
{
    if (!t.tag)
        return noTag();
    // Read before continuous mode starts. Each reply under traffic is compared with this data, so
    // a report mixed into a reply would show as a mismatch.
    const std::string data = t.readBlock(1);
    // The count of torn frames is not reset here, so only the increase during this check is held
    // against the reader.
    const int tornBefore = t.wire.torn();
    if (data.empty() || !t.expect("A0", "A0+"))
        return t.failed();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> exchanges;
    const auto until = Clock::now() + kTrafficTime;
    // Gaps of 0-7 ms between the exchanges: a line busy without a break would have every
    // report skipped, and with the gaps some reports start just as a request goes out.
    for (int i = 0; Clock::now() < until; ++i) {
        if (!t.expect("K001", "K0+01" + data))
            return t.failed();
        exchanges.emplace_back(t.wire.sentEnd(), t.lastReplyAt);
        t.wire.listen(i % 8);
    }
    if (!t.expect("E0", "E0+"))
        return t.failed();
    t.wire.listen(20);
    if (t.wire.torn() != tornBefore)
        return t.fail("K001 over and over in continuous mode", "whole frames", std::to_string(t.wire.torn() - tornBefore) + " torn");
    if (const std::string fault = reportFault(t); !fault.empty())
        return t.fail("K001 over and over in continuous mode", "reports in order", fault);
    int inside = 0;
    for (const RxFrame& r : t.wire.reports()) {
        // Adds 1 for a report that arrived after a request had gone out and before its reply. The
        // number is only shown as evidence: whether a report falls there is a matter of chance, so
        // none is required.
        for (const auto& [sent, replied] : exchanges)
            inside += r.at > sent && r.at < replied;
    }
    // 1500 ms hold about seven periods of 200 ms. Asking for only three allows for reports skipped
    // while the line is busy, yet still fails a reader that stops reporting under load.
    if (t.wire.reports().size() < 3)
        return t.fail("K001 over and over in continuous mode", "reports among the replies",
                      std::to_string(t.wire.reports().size()));
    return Tester::pass(std::to_string(exchanges.size()) + " reads each answered in turn, " + std::to_string(t.wire.reports().size())
                        + " reports (" + std::to_string(inside) + " between a request and its reply), no gap, none torn");
}

Outcome helloStops(Tester& t)
{
    return stopsReports(t, "E0");
}

// ---- 6: timing

Outcome replyStart(Tester& t)
{
    std::vector<std::string> asks = {"E0", "K201", "K402" + t.key, "E1", "E3", "A0", "E0", "E2"};
    // These come after E2, so they run with slot 01 selected again. K1 writes back what was just
    // read, leaving the block unchanged.
    if (t.tag)
        asks.insert(asks.end(), {"A1", "K001", "K101" + t.readBlock(1)});
    for (const std::string& payload : asks) {
        // Either status is accepted, as only the start time counts. The limit is tested after the
        // loop, on the slowest start recorded.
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

const std::vector<Check>& checks()
{
    // Built on the first call and kept for the rest of the program, so the reference stays valid.
    // Each entry holds the section, the name and the function; a new check needs an entry here, at
    // its place in the protocol's order.
    static const std::vector<Check> all = {
        {"1", "line", line},
        {"2", "reply frames", replyFrames},
        {"2.1", "noise before a request", noise},
        {"2.1", "torn frame before a request", torn},
        {"2.1", "wrong CRC", badCrc},
        {"2.1", "broken fields", badFields},
        {"2.1", "lowercase hex", lowercaseRequest},
        {"2.2", "sequence 0000", sequenceZero},
        {"3", "sequence echo", sequenceEcho},
        {"3", "status character as argument", statusAsArgument},
        {"3", "requests back to back", backToBack},
        {"3.1", "E0 hello", hello},
        {"3.1", "A0 continuous", autoGet},
        {"3.1", "A1 identify", onceGet},
        {"3.1", "K0 read", readBlock},
        {"3.1", "K1 write", writeBlock},
        {"3.1", "K2 select", selectKey},
        {"3.1", "K3 store", loadKey},
        {"3.1", "K4 temporary key", tempKey},
        {"3.1", "E1 version", version},
        {"3.1", "E2 reset", reset},
        {"3.1", "E3 buzzer", beep},
        {"3.2", "01 no tag", errorNoTag},
        {"3.2", "02 authentication failed", errorAuth},
        {"3.2", "03 bad argument", errorArgument},
        {"3.2", "04 unknown command", errorUnknown},
        {"3.2", "05 bad format", errorFormat},
        {"3.2", "06 read-only", errorReadOnly},
        {"3.3", "code first", codeFirst},
        {"3.3", "format before range", formatBeforeRange},
        {"3.3", "range before tag and key", rangeBeforeTagAndKey},
        {"3.3", "key before read-only", keyBeforeReadOnly},
        {"4.1", "block 00", blockZero},
        {"4.2", "key on every access", everyAccess},
        {"4.2", "temporary key first", temporaryFirst},
        {"4.2", "stored key", storedKey},
        {"4.3", "reset clears temporary keys", resetClearsTemporary},
        {"4.3", "reset selects slot 01", resetSelectsOne},
        {"4.3", "reset keeps stored keys", resetKeepsStored},
        {"4.3", "reset stops reports", resetStopsReports},
        {"5", "report right after A0+", immediateReport},
        {"5", "report after a repeated A0", repeatedAutoGet},
        {"5", "report period", period},
        {"5", "report counter", counter},
        {"5", "reports under traffic", underTraffic},
        {"5", "E0 stops reports", helloStops},
        {"6", "reply start", replyStart},
    };
    return all;
}

} // namespace cli::conform
