// The checks, one per rule of docs/protocol.md, in its order. Each starts from a settled reader
// (continuous mode off, temporary keys cleared, slot 1) and puts back what it changes.
#include "conform_tester.h"

#include "program/args.h"
#include "frame.h"
#include "hex.h"

#include <cmath>
#include <initializer_list>
#include <optional>

namespace cli::conform {

namespace {

using orvelink::Command;

// The codes, from the library's table.
const std::string kHello = code(Command::Hello);
const std::string kAuto = code(Command::AutoGet);
const std::string kOnce = code(Command::OnceGet);
const std::string kRead = code(Command::ReadBlock);
const std::string kWrite = code(Command::WriteBlock);
const std::string kSelect = code(Command::SelectKey);
const std::string kStore = code(Command::LoadKey);
const std::string kTemp = code(Command::TempKey);
const std::string kVersion = code(Command::Version);
const std::string kReset = code(Command::Reset);
const std::string kBeep = code(Command::Beep);

// A negative reply to a code the table has not.
std::string refusedAs(const std::string& codeText, int error)
{
    // Needed beside refused(), which takes a Command and so cannot name a code outside the table.
    // An error number goes out as two hex digits, so ZZ with error 4 ends in 04.
    return codeText + orvelink::kNegative + hex2(error);
}

const std::string kData = "[0-9A-F]{32}";
// Three periods. At the 5 reports a second that period() asks for, that is 600 ms, so a reader
// still reporting would have about three chances to show itself.
constexpr int kQuietMs = 3 * static_cast<int>(kPeriodMs);     // how long "no report" is watched
// Half a period, 100 ms at 5 a second: a report sooner than this after a reply cannot be put down
// to the 200 ms rhythm alone.
constexpr double kImmediateMs = kPeriodMs / 2;                 // "right after": well before the period's next
// Room for about seven reports at 5 a second. underTraffic asks for only three, since a busy line
// may have some of them skipped.
constexpr auto kTrafficTime = std::chrono::milliseconds(1500); // continuous mode under reads
// One block of data, 16 bytes as 32 digits. It goes only into writes that must be refused, so it
// is not meant to reach a tag.
const std::string kZeros(32, '0');

// The result keeps its sign: it is negative when `to` is earlier than `from`, and the report
// checks use that to catch a report that came ahead of its reply.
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
    // Digit d becomes 15 - d, so 0 turns into F and A into 5. No digit maps to itself, as 15 is
    // odd. The parse result is used without a test, so the text must hold hex digits only.
    std::string out = hex;
    for (char& c : out)
        c = orvelink::hexNumber(15 - *orvelink::parseHex(std::string(1, c)), 1)[0];
    return out;
}

// The --allow-store slot as the two digits a request carries. A storeSlot of 0 means that none was
// given, and the callers skip the check before they get here.
std::string slot(const Tester& t)
{
    return hex2(t.storeSlot);
}

// Selects a slot whose temporary key is not the tag's.
bool selectWrongKey(Tester& t, const std::string& s)
{
    // The key is set before the slot is selected, and a failure of the first step leaves the
    // selection alone. On success the slot stays selected with the wrong key, so a caller that
    // needs the tag again must select another slot or replace the key.
    return t.setWrongTemporary(s) && t.expect(kSelect + s, ok(Command::SelectKey, s));
}

// Why a stored key may not be changed here, if it may: the slots' stored key must be known to
// be put back, and it is the key only when that opens the tag as slot 01's stored key (or, with
// the field empty, as assumed).
std::optional<std::string> storeUnknown(const Tester& t)
{
    // An empty result means the store may go ahead; a text is the reason the check gives for being
    // skipped.
    if (!t.tag || (t.opens && !t.temporaryOnly))
        return std::nullopt;
    // Reached with a tag in the field that the key does not open, or opens only as a temporary
    // key. In both cases the key at hand says nothing about what the slots have stored.
    return std::string("the slots' stored keys do not open the tag and are not known: a stored key changed could not be put back");
}

// Reads on until `count` reports are there or ms pass.
bool awaitReports(Tester& t, size_t count, int ms)
{
    // The count covers all reports the wire holds, those from before the call included, so a
    // caller that wants new ones clears the wire first. Listening goes in slices of 10 ms, which
    // keeps the return close to the moment the last report arrives.
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (t.wire.reports().size() < count && Clock::now() < until)
        t.wire.listen(10);
    return t.wire.reports().size() >= count;
}

// What is wrong with the reports so far: a frame, the tag named, a counter gap.
std::string reportFault(Tester& t, int* last = nullptr)
{
    // All reports held must carry the same payload, so the tag must stay in the field throughout.
    // `last` carries the counter from one call to the next; -1 means there is none yet, and the
    // first report then sets the start.
    const std::string want = kAuto + orvelink::kReportMark + t.count + t.id;
    int previous = last ? *last : -1;
    for (const RxFrame& r : t.wire.reports()) {
        if (const std::string fault = frameFault(r); !fault.empty())
            return "report " + shownFrame(r.body) + ": " + fault;
        if (r.payload() != want)
            return "report " + shownFrame(r.body) + ", expected " + want;
        // The sequence field can be parsed without a test here because frameFault has already
        // passed this frame.
        const int counter = static_cast<int>(*orvelink::parseHex(r.seq()));
        // The counter has 16 bits and wraps: after FFFF, (65535 + 1) % 65536 gives 0000 as the
        // next one. A repeated number fails just as a skipped one does.
        if (previous >= 0 && counter != (previous + 1) % 0x10000)
            return "report counter " + r.seq() + " after " + hex2(previous >> 8) + hex2(previous & 0xFF);
        previous = counter;
    }
    // Written only when no fault was found. With no reports held it hands back the value it was
    // given, so an empty batch does not break the chain.
    if (last)
        *last = previous;
    return {};
}

// Requests in turn, each with the reply it must get: the first that does not get it fails the check.
struct Exchange {
    std::string request;
    // Literal text, such as ok() and refused() build. Replies that can vary go through expectLike,
    // whose patterns have to escape the plus sign.
    std::string reply;
};

// It stops at the first wrong reply and sends nothing further, so a request that was to undo an
// earlier one may not go out. A list that changes something therefore counts on the settling
// before the next check.
Outcome expectAll(Tester& t, std::initializer_list<Exchange> exchanges, const std::string& evidence)
{
    for (const Exchange& e : exchanges) {
        if (!t.expect(e.request, e.reply))
            return t.failed();
    }
    return Tester::pass(evidence);
}

// ---- 1, 2: the line and the frames

Outcome line(Tester& t)
{
    // An answer at all is the proof: with the tester's side fixed at these settings, a reader at
    // another speed or format could neither read the request nor be read.
    return expectAll(t, {{kHello, ok(Command::Hello)}},
                     kHello + " answered " + ok(Command::Hello) + " on a line the tester set to 19200 8N1, no flow control");
}

Outcome replyFrames(Tester& t)
{
    // Only the shape of the frames is judged here, not what they say, so the refusal of ZZ serves
    // as well as a success. With a tag there, a read adds a reply that can carry a whole block.
    std::vector<std::string> asks = {kHello, kVersion, kSelect + "01", "ZZ"};
    if (t.tag)
        asks.push_back(kRead + "01");
    for (const std::string& payload : asks) {
        std::string seq;
        // The sequence that frame() picked comes back through the pointer, so that a failure can
        // name the request it belongs to.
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
    // The length 10 is given because the noise holds a zero byte, where a plain C string would
    // end. The literal is split before abc because those letters are hex digits and would be drawn
    // into the \x7F escape. The noise has an ETX in it but no STX, so no frame starts before the
    // real one.
    if (!t.expectLike(kHello, kHello + "\\+", ok(Command::Hello), std::string("\x55\xFF\x7F" "abc\x03\x00\r\n", 10)))
        return t.failed();
    return Tester::pass("10 bytes of noise before " + kHello + " in one write: answered " + ok(Command::Hello));
}

Outcome torn(Tester& t)
{
    // Read as a frame, this is the length 04 and then 01 with the read's two characters as the
    // sequence: it breaks off where the payload should start. The next byte on the line is the STX
    // of the whole request.
    if (!t.expectLike(kHello, kHello + "\\+", ok(Command::Hello), "\x02" "0401" + kRead))
        return t.failed();
    // The right reply alone is not enough: a reader might also answer the torn frame, and that
    // would show up as a second reply within this wait.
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
        // Names the field the receiver is in when the next STX arrives; it goes into the failure
        // text.
        const char* where;
        std::string partial;
    };
    // One cut for each state of a receiver: one of two length digits, two of four sequence digits,
    // two of the four payload characters that length 04 promises, two of four CRC digits, and a
    // frame complete but for its ETX.
    const Case cases[] = {
        {"the length", "\x02" "0"},
        {"the sequence", "\x02" "02" "04"},
        {"the payload", "\x02" "04" "0401" + kRead},
        {"the CRC", "\x02" "02" "0402" + kHello + "77"},
        {"where ETX belongs", whole.substr(0, whole.size() - 1)},
    };
    // The partial frame goes out directly ahead of the request, so the request's own STX is the
    // byte that cuts it off.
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
    // The last byte is the ETX, so the second from the end is the CRC's last digit. It is swapped
    // for another valid digit: the frame stays well formed and only the CRC's value is wrong.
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
    // Each is broken in a different way. Length 05 for two characters draws three CRC digits into
    // the payload, so the ETX comes where a CRC digit belongs; length 01 makes the second
    // character the CRC's first digit, and a CRC digit then stands in the ETX's place. The control
    // byte replaces one character, so length 02 still fits.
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
    // Silence would also come from a reader that had hung or was still waiting for the rest of the
    // last frame. An answered request rules out both.
    if (!t.hello())
        return t.failed();
    return Tester::pass("5 broken frames not answered, the next " + kHello + " answered");
}

Outcome lowercaseRequest(Tester& t)
{
    const std::string request = kSelect + "0a";
    // The CRC runs over the length 04, the sequence 0777 and the payload exactly as sent, with its
    // small a. Taken over the uppercase form, it would not match the bytes on the line.
    std::string crc = orvelink::hexNumber(orvelink::crc16("040777" + request), 4);
    // The CRC digits go out in lowercase too, so the check covers the CRC field as well as the
    // argument. The cast is there because tolower is undefined for a negative char.
    for (char& c : crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The reply must name the slot as 0A: the value is read in either case but written in
    // uppercase. Slot 0A stays selected afterwards.
    if (!t.ask(rawFrame("04", "0777", request, crc), "0777", "0777 " + request + ", CRC " + crc, kSelect + "\\+0A",
               ok(Command::SelectKey, "0A")))
        return t.failed();
    return Tester::pass(request + " with CRC " + crc + " answered " + ok(Command::SelectKey, "0A"));
}

Outcome sequenceZero(Tester& t)
{
    // frame() picks its own sequence numbers, so one that must be exactly 0000 is put in through
    // rawFrame.
    if (!t.ask(rawFrame("02", "0000", kHello), "0000", "0000 " + kHello, kHello + "\\+", ok(Command::Hello)))
        return t.failed();
    return Tester::pass(kHello + " with sequence 0000 answered with 0000");
}

// ---- 3: requests and replies

Outcome sequenceEcho(Tester& t)
{
    // Sent in lowercase and expected back as 00AB: the reply carries the same number in uppercase,
    // not a copy of the bytes received.
    if (!t.ask(rawFrame("02", "00ab", kHello), "00AB", "00ab " + kHello, kHello + "\\+", ok(Command::Hello)))
        return t.failed();
    return Tester::pass(kHello + " with sequence 00ab answered with 00AB");
}

Outcome statusAsArgument(Tester& t)
{
    // Made in the form of a real report, with one digit for the count and 16 for the identifier.
    // The values are samples, since no tag is needed for the refusal.
    const std::string report = kAuto + orvelink::kReportMark + "104A1B2C3D4E5F607";
    const std::string helloRefused = refused(Command::Hello, orvelink::kBadFormat);
    const std::string unknown = refusedAs("ZZ", orvelink::kUnknownCommand);
    const std::string readRefused = refused(Command::ReadBlock, orvelink::kBadFormat);
    // The reader gets reply texts as requests. After a known code the status character counts as
    // an argument that does not fit, hence the bad format; ZZ is unknown whatever follows it.
    return expectAll(t,
                     {{ok(Command::Hello), helloRefused}, {"ZZ*", unknown}, {report, refused(Command::AutoGet, orvelink::kBadFormat)},
                      {refused(Command::ReadBlock, orvelink::kAuthFailed), readRefused}},
                     ok(Command::Hello) + " answered " + helloRefused + ", ZZ* " + unknown + ", a report "
                         + refused(Command::AutoGet, orvelink::kBadFormat) + ", " + refused(Command::ReadBlock, orvelink::kAuthFailed)
                         + " " + readRefused);
}

// Requests that come together: in one write (gapMs 0), or each gapMs after the one before, while
// its reply may still be owed. Their replies must come in the order sent, one each.
Outcome inTurn(Tester& t, const std::vector<std::pair<std::string, std::string>>& asks, int gapMs, const std::string& evidence)
{
    // Sized before the loop, so that each frame can leave its sequence in its own place. The
    // replies are matched against these afterwards.
    std::vector<std::string> seqs(asks.size());
    std::vector<std::string> writes;
    std::string sent;
    for (size_t i = 0; i < asks.size(); ++i) {
        const std::string bytes = t.wire.frame(asks[i].first, &seqs[i]);
        // With no gap, the later frames are appended to the first, and the whole lot goes out as a
        // single write. With a gap, each frame stays a write of its own.
        if (gapMs == 0 && !writes.empty())
            writes.back() += bytes;
        else
            writes.push_back(bytes);
        sent += (i ? ", " : "") + seqs[i] + " " + asks[i].first;
    }
    sent += gapMs == 0 ? " in one write" : ", each " + std::to_string(gapMs) + " ms after the one before";
    for (const std::string& bytes : writes) {
        if (!t.wire.send(bytes))
            return t.fail(sent, "the line to take them", "it would not");
        // The gap is spent listening and not sleeping, so the line is still read while later
        // requests wait to go out.
        if (gapMs > 0)
            t.wire.listen(gapMs);
    }
    // Reply i must carry the sequence of request i, so an overtaking reply fails at the place it
    // took, even if the right one follows. On a missing reply, i is the number of requests
    // answered so far.
    for (size_t i = 0; i < asks.size(); ++i) {
        const auto reply = t.wire.reply(kReplyWaitMs);
        const std::string want = seqs[i] + " " + asks[i].first + "'s reply";
        if (!reply)
            return t.fail(sent, want, "no more replies after " + std::to_string(i));
        if (const std::string fault = frameFault(*reply); !fault.empty())
            return t.fail(sent, want, orvelink::shown("\x02" + reply->body + "\x03") + ": " + fault);
        // The second part of each pair is a pattern for the whole payload. The sequence alone
        // would not catch a reply numbered rightly but made for another command.
        if (reply->seq() != seqs[i] || !std::regex_match(reply->payload(), std::regex(asks[i].second)))
            return t.fail(sent, want, shownFrame(reply->body));
    }
    return Tester::pass(evidence);
}

Outcome backToBack(Tester& t)
{
    // Pairs of a request and the pattern its reply must match. None of the four needs a tag, so
    // the check runs with any field.
    return inTurn(t, {{kVersion, kVersion + "\\+[ -~]*"}, {kSelect + "01", kSelect + "\\+01"}, {kBeep, kBeep + "\\+"},
                      {kHello, kHello + "\\+"}},
                  0, "4 requests in one write, 4 replies in order");
}

Outcome slowFirst(Tester& t)
{
    // A read works the tag and an identify searches the field, so a reader that answered each
    // request when it was done would let the E0 and E3 after them overtake.
    const std::vector<std::pair<std::string, std::string>> asks = {
        {kRead + "01", kRead + "[-+].*"}, {kHello, kHello + "\\+"}, {kOnce, kOnce + "[-+].*"}, {kBeep, kBeep + "\\+"}};
    // The evidence is left empty because only a failure's outcome is handed on; a pass is dropped
    // and the text at the end stands for both runs. The read and identify patterns take a refusal
    // too, so an empty field is no obstacle.
    if (Outcome together = inTurn(t, asks, 0, ""); together.result == Result::Fail)
        return together;
    // Only the read and the E0 this time. After 2 ms the read's reply may still be owed, which
    // tests a request arriving during the work and not one already waiting in the input.
    if (Outcome apart = inTurn(t, {asks[0], asks[1]}, 2, ""); apart.result == Result::Fail)
        return apart;
    return Tester::pass(kRead + ", " + kHello + ", " + kOnce + ", " + kBeep + " in one write, and " + kHello + " 2 ms after a "
                        + kRead + ": every reply in the order of the requests");
}

// ---- 3.1: every command's success

Outcome hello(Tester& t)
{
    return expectAll(t, {{kHello, ok(Command::Hello)}}, ok(Command::Hello));
}

// The second request does two jobs: it shows that the reader still answers in continuous mode, and
// it ends that mode again, as helloStops checks.
Outcome autoGet(Tester& t)
{
    return expectAll(t, {{kAuto, ok(Command::AutoGet)}, {kHello, ok(Command::Hello)}},
                     ok(Command::AutoGet) + ", and " + ok(Command::Hello) + " after it");
}

Outcome onceGet(Tester& t)
{
    if (!t.expect(kOnce, ok(Command::OnceGet, t.count + t.id)))
        return t.failed();
    return Tester::pass(t.got());
}

Outcome readBlock(Tester& t)
{
    // readBlock gives the block's digits, or an empty text when the read did not succeed, and the
    // reason is then left for failed().
    if (t.readBlock(1).empty())
        return t.failed();
    return Tester::pass(t.got());
}

Outcome writeBlock(Tester& t)
{
    // Read first because the block has to be put back. Without its old contents the check ends
    // here, before anything is written.
    const std::string before = t.readBlock(1);
    if (before.empty())
        return t.failed();
    // Differs from the old data in all 32 digits, so a read that returned the old block, or a mix
    // of both, could not pass for the new one.
    const std::string other = complement(before);
    const bool written = t.expect(kWrite + "01" + other, ok(Command::WriteBlock, "01"))
        && t.expect(kRead + "01", ok(Command::ReadBlock, "01" + other));
    // Taken now, because the exchanges that restore the block would replace what failed() tells.
    // If the restoring fails, that failure is returned instead, as the tag is then not as it was
    // found.
    Outcome failure = t.failed();
    // The block as it was, whatever happened.
    if (!t.expect(kWrite + "01" + before, ok(Command::WriteBlock, "01")) || !t.expect(kRead + "01", ok(Command::ReadBlock, "01" + before)))
        return t.failed();
    if (!written)
        return failure;
    return Tester::pass("block 01 written, read back, and written back as it was");
}

Outcome selectKey(Tester& t)
{
    // 20 is hex for slot 32, the last one taken: errorArgument has 21 refused. Selecting 01
    // afterwards returns to the slot that checks start from.
    return expectAll(t, {{kSelect + "20", ok(Command::SelectKey, "20")}, {kSelect + "01", ok(Command::SelectKey, "01")}},
                     ok(Command::SelectKey, "20") + ", " + ok(Command::SelectKey, "01"));
}

Outcome loadKey(Tester& t)
{
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT: no stored key is changed");
    if (const auto why = storeUnknown(t))
        return Tester::skip(*why);
    // Stores the key the slot is taken to hold already, so a success leaves nothing to put back.
    // With a tag in the field that key has been shown to open it; with the field empty it is
    // assumed.
    if (!t.expect(kStore + slot(t) + t.key, ok(Command::LoadKey, slot(t))))
        return t.failed();
    return Tester::pass(ok(Command::LoadKey, slot(t)) + " (the slot's key stored again)");
}

Outcome tempKey(Tester& t)
{
    // Slot 02 gets the key but is not selected, so reads through slot 01 go on as before.
    return expectAll(t, {{kTemp + "02" + t.key, ok(Command::TempKey, "02")}}, ok(Command::TempKey, "02"));
}

Outcome version(Tester& t)
{
    // The length field has two hex digits, so a payload holds at most FF, 255 characters. Less two
    // for the code and one for the plus, 252 are left. An empty version text passes as well.
    if (!t.expectLike(kVersion, kVersion + "\\+[ -~]{0,252}", ok(Command::Version) + " and up to 252 printable characters"))
        return t.failed();
    return Tester::pass(orvelink::shown(t.got()));
}

Outcome reset(Tester& t)
{
    return expectAll(t, {{kReset, ok(Command::Reset)}}, ok(Command::Reset));
}

Outcome beep(Tester& t)
{
    return expectAll(t, {{kBeep, ok(Command::Beep)}}, ok(Command::Beep));
}

// ---- 3.2: the error codes

Outcome errorNoTag(Tester& t)
{
    // The last read has a wrong key selected as well. With no tag there is nothing to authenticate
    // to, so the missing tag must still be the error named.
    if (!t.expect(kOnce, refused(Command::OnceGet, orvelink::kNoTag))
        || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kNoTag))
        || !t.expect(kWrite + "01" + kZeros, refused(Command::WriteBlock, orvelink::kNoTag)) || !selectWrongKey(t, "03")
        || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kNoTag)))
        return t.failed();
    return Tester::pass(refused(Command::OnceGet, orvelink::kNoTag) + ", " + refused(Command::ReadBlock, orvelink::kNoTag) + ", "
                        + refused(Command::WriteBlock, orvelink::kNoTag) + ", and " + refused(Command::ReadBlock, orvelink::kNoTag)
                        + " (not 02) with a wrong key selected");
}

Outcome errorAuth(Tester& t)
{
    // The refused write carries the complement of the block, so a write that went through behind
    // the refusal would show in the last read. That read needs slot 01 selected again, because
    // slot 03 still has the wrong key.
    const std::string before = t.readBlock(1);
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed))
        || !t.expect(kWrite + "01" + complement(before), refused(Command::WriteBlock, orvelink::kAuthFailed))
        || !t.expect(kSelect + "01", ok(Command::SelectKey, "01")) || !t.expect(kRead + "01", ok(Command::ReadBlock, "01" + before)))
        return t.failed();
    return Tester::pass("with a wrong temporary key in slot 03: " + refused(Command::ReadBlock, orvelink::kAuthFailed) + ", "
                        + refused(Command::WriteBlock, orvelink::kAuthFailed) + ", and block 01 unchanged");
}

Outcome errorArgument(Tester& t)
{
    const int bad = orvelink::kBadArgument;
    // 00 and 21 are the neighbours of slots 01 and 20, both of which selectKey has accepted. The
    // store names slot 00 and must be refused, so no stored key is at stake and --allow-store is
    // not needed.
    return expectAll(t,
                     {{kRead + "40", refused(Command::ReadBlock, bad)}, {kRead + "FF", refused(Command::ReadBlock, bad)},
                      {kWrite + "40" + kZeros, refused(Command::WriteBlock, bad)}, {kSelect + "00", refused(Command::SelectKey, bad)},
                      {kSelect + "21", refused(Command::SelectKey, bad)}, {kStore + "00" + t.key, refused(Command::LoadKey, bad)},
                      {kTemp + "21" + t.key, refused(Command::TempKey, bad)}},
                     "blocks 40 and FF, slots 00 and 21: " + hex2(bad));
}

Outcome errorUnknown(Tester& t)
{
    const int unknown = orvelink::kUnknownCommand;
    // E and the empty payload are too short to hold a code, so the reply has two question marks in
    // its place. They are written as two literals because a pair of question marks in the source
    // can begin a trigraph.
    return expectAll(t, {{"ZZ", refusedAs("ZZ", unknown)}, {"E9", refusedAs("E9", unknown)}, {"E", refusedAs("?" "?", unknown)},
                         {"", refusedAs("?" "?", unknown)}},
                     refusedAs("ZZ", unknown) + ", " + refusedAs("E9", unknown) + ", and " + refusedAs("?" "?", unknown)
                         + " for E and for an empty payload");
}

Outcome errorFormat(Tester& t)
{
    const int bad = orvelink::kBadFormat;
    // One thing is wrong at a time: a block number of one digit, a G, an argument where none
    // belongs, 31 data digits, a key one digit short, a key one too long. 001 would be slot 01 if
    // leading zeros were allowed, so it shows that the width is fixed. The overlong store must be
    // refused and changes no key.
    return expectAll(t,
                     {{kRead + "5", refused(Command::ReadBlock, bad)}, {kRead + "0G", refused(Command::ReadBlock, bad)},
                      {kHello + "X", refused(Command::Hello, bad)}, {kOnce + "X", refused(Command::OnceGet, bad)},
                      {kWrite + "01" + kZeros.substr(1), refused(Command::WriteBlock, bad)},
                      {kTemp + "02" + t.key.substr(1), refused(Command::TempKey, bad)},
                      {kStore + "01" + t.key + "F", refused(Command::LoadKey, bad)}, {kSelect + "001", refused(Command::SelectKey, bad)}},
                     "short, long and non-hex arguments: " + hex2(bad));
}

Outcome errorReadOnly(Tester& t)
{
    // Block 00 is offered its own contents, so that even a write wrongly carried out would leave
    // the tag as it was.
    const std::string before = t.readBlock(0);
    if (before.empty() || !t.expect(kWrite + "00" + before, refused(Command::WriteBlock, orvelink::kReadOnly))
        || !t.expect(kRead + "00", ok(Command::ReadBlock, "00" + before)))
        return t.failed();
    return Tester::pass(kWrite + " to block 00: " + refused(Command::WriteBlock, orvelink::kReadOnly) + ", the block unchanged");
}

// ---- 3.3: the order of the checks

Outcome codeFirst(Tester& t)
{
    const int unknown = orvelink::kUnknownCommand;
    // 0G and XYZ would be a bad format after a known code. The unknown code must win, so the
    // argument may not be judged before the code is found.
    return expectAll(t, {{"ZZ0G", refusedAs("ZZ", unknown)}, {"K9XYZ", refusedAs("K9", unknown)}},
                     "unknown codes with bad arguments: " + hex2(unknown));
}

Outcome formatBeforeRange(Tester& t)
{
    const int bad = orvelink::kBadFormat;
    // Each request is wrong twice. Slot 00 and block 40 with well-formed data get the bad argument
    // in errorArgument; with the data malformed too, the format error must come first.
    return expectAll(t,
                     {{kTemp + "00" + t.key.substr(1), refused(Command::TempKey, bad)},
                      {kStore + "00" + "GGGGGGGGGGGG", refused(Command::LoadKey, bad)},
                      {kWrite + "40" + kZeros.substr(1), refused(Command::WriteBlock, bad)}},
                     "slot 00 with a short key, slot 00 with a non-hex key, block 40 with short data: " + hex2(bad));
}

Outcome rangeBeforeTagAndKey(Tester& t)
{
    const int bad = orvelink::kBadArgument;
    // It runs with or without a tag. With one, the wrong key would give 02, and with the field
    // empty the error would be 01, so 03 in either case shows that the range is checked before
    // both.
    if (!selectWrongKey(t, "03") || !t.expect(kRead + "40", refused(Command::ReadBlock, bad))
        || !t.expect(kWrite + "40" + kZeros, refused(Command::WriteBlock, bad)))
        return t.failed();
    return Tester::pass("block 40 with a wrong key selected: " + hex2(bad));
}

Outcome keyBeforeReadOnly(Tester& t)
{
    const std::string before = t.readBlock(0);
    // A write to block 00 is refused as read-only under the right key, as errorReadOnly shows.
    // Under a wrong one the key must be the error named. The data are again the block's own.
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect(kWrite + "00" + before, refused(Command::WriteBlock, orvelink::kAuthFailed)))
        return t.failed();
    return Tester::pass(kWrite + " to block 00 with a wrong key selected: " + refused(Command::WriteBlock, orvelink::kAuthFailed));
}

// ---- 4: block 00, keys, reset

Outcome blockZero(Tester& t)
{
    // The first half of the block must be the tag's identifier; the 16 digits after it may hold
    // anything.
    if (!t.expectLike(kRead + "00", kRead + "\\+00" + t.id + "[0-9A-F]{16}",
                      ok(Command::ReadBlock, "00") + ", the identifier " + t.id + " and 16 digits"))
        return t.failed();
    return Tester::pass(t.got());
}

Outcome everyAccess(Tester& t)
{
    // Slot 01 is selected throughout and only its temporary key changes between the two reads. A
    // reader that kept the first read's authentication would answer the second one too.
    if (t.readBlock(1).empty() || !t.setWrongTemporary("01") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed)))
        return t.failed();
    return Tester::pass(ok(Command::ReadBlock, "01") + " with slot 01, then " + refused(Command::ReadBlock, orvelink::kAuthFailed)
                        + " once its temporary key is wrong");
}

Outcome temporaryFirst(Tester& t)
{
    // Slot 03 stays selected when its temporary key is replaced, so the right key must take effect
    // without a new select, and the last read goes through slot 03.
    if (!selectWrongKey(t, "03") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed))
        || !t.expect(kTemp + "03" + t.key, ok(Command::TempKey, "03")) || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 03's temporary key decides: wrong " + refused(Command::ReadBlock, orvelink::kAuthFailed) + ", right "
                        + ok(Command::ReadBlock, "01"));
}

Outcome storedKey(Tester& t)
{
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT");
    if (const auto why = storeUnknown(t))
        return Tester::skip(*why);
    const std::string s = slot(t);
    // If the store itself seems to fail, the key is still put back below: the reader may have
    // stored the wrong key and only its reply been lost.
    const bool stored = t.expect(kStore + s + t.wrongKey, ok(Command::LoadKey, s)) && t.expect(kSelect + s, ok(Command::SelectKey, s))
        && t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed));
    Outcome failure = t.failed();
    // Slot s should still be selected at this point, so the read opens the tag only if the key put
    // back is really the one in use. A failure here is returned before the earlier one, since it
    // may leave the slot with a wrong key.
    if (!t.expect(kStore + s + t.key, ok(Command::LoadKey, s)) || t.readBlock(1).empty())
        return t.failed();
    if (!stored)
        return failure;
    return Tester::pass("slot " + s + " stored wrong: " + refused(Command::ReadBlock, orvelink::kAuthFailed) + "; stored right again: "
                        + ok(Command::ReadBlock, "01"));
}

Outcome resetClearsTemporary(Tester& t)
{
    const std::string authFailed = refused(Command::ReadBlock, orvelink::kAuthFailed);
    if (t.temporaryOnly) {
        // Only a temporary key opens the tag: slot 02's opens it until E2, then its stored key is used.
        if (!t.expect(kTemp + "02" + t.key, ok(Command::TempKey, "02")) || !t.expect(kSelect + "02", ok(Command::SelectKey, "02"))
            || t.readBlock(1).empty() || !t.expect(kReset, ok(Command::Reset)) || !t.expect(kSelect + "02", ok(Command::SelectKey, "02"))
            || !t.expect(kRead + "01", authFailed))
            return t.failed();
        return Tester::pass("slot 02 with the tag's key as its temporary key: " + ok(Command::ReadBlock, "01") + "; after " + kReset
                            + ": " + authFailed + " (its stored key)");
    }
    // The other way round when the stored key opens the tag: a wrong temporary key hides it until
    // the reset. Slot 02 has to be selected again because reset selects slot 01, and a read
    // through that slot would prove nothing about slot 02.
    if (!selectWrongKey(t, "02") || !t.expect(kRead + "01", authFailed) || !t.expect(kReset, ok(Command::Reset))
        || !t.expect(kSelect + "02", ok(Command::SelectKey, "02")) || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 02 with a wrong temporary key: " + authFailed + "; after " + kReset + ": " + ok(Command::ReadBlock, "01"));
}

// A stored key that differs from the power-on key in the --allow-store slot, and put back.
Outcome withWrongStored(Tester& t, const std::function<bool(const std::string&)>& body, const std::string& evidence)
{
    // The frame for checks that need a wrong key stored. `body` gets the slot as two digits and
    // runs only if the store was confirmed; it answers whether its exchanges went as expected and
    // may leave any slot selected.
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT");
    if (const auto why = storeUnknown(t))
        return Tester::skip(*why);
    const std::string s = slot(t);
    const bool done = t.expect(kStore + s + t.wrongKey, ok(Command::LoadKey, s)) && body(s);
    // Kept before the key is put back, because those exchanges replace what failed() reports. The
    // restoring is done whether or not the body passed, and slot 01 is selected as the body may
    // have left the changed slot in use.
    Outcome failure = t.failed();
    if (!t.expect(kStore + s + t.key, ok(Command::LoadKey, s)) || !t.expect(kSelect + "01", ok(Command::SelectKey, "01")))
        return t.failed();
    return done ? Tester::pass(evidence) : failure;
}

Outcome resetSelectsOne(Tester& t)
{
    return withWrongStored(
        t,
        [&t](const std::string& s) {
            // Were slot s still selected after the reset, its wrong stored key would refuse the
            // read, so a block that can be read shows that the selection has moved.
            return t.expect(kSelect + s, ok(Command::SelectKey, s)) && t.expect(kReset, ok(Command::Reset)) && !t.readBlock(1).empty();
        },
        "a wrong stored key selected, then " + kReset + ": " + ok(Command::ReadBlock, "01") + " (slot 01 selected)");
}

Outcome resetKeepsStored(Tester& t)
{
    const std::string authFailed = refused(Command::ReadBlock, orvelink::kAuthFailed);
    return withWrongStored(
        t,
        [&t, authFailed](const std::string& s) {
            // The slot is selected again after the reset, which moves the selection to 01. A reset
            // that put a default key back into the slot would have removed the wrong one, so the
            // refusal shows that it was kept.
            return t.expect(kReset, ok(Command::Reset)) && t.expect(kSelect + s, ok(Command::SelectKey, s))
                && t.expect(kRead + "01", authFailed);
        },
        "a stored key that differs from the power-on key, " + kReset + ", then " + authFailed + ": it is still used");
}

// Continuous mode on, then `stop`: no report may follow its reply.
Outcome stopsReports(Tester& t, const std::string& stop)
{
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    // Waits so that continuous mode is seen at work before it is stopped. The result is not
    // tested, as a missing report is for immediateReport to judge.
    if (t.tag)
        awaitReports(t, 1, 300);
    if (!t.expect(stop, stop + orvelink::kPositive))
        return t.failed();
    // Reports from before the stop's reply are allowed and are dropped here, so whatever the wire
    // holds after the listening came too late.
    t.wire.clear();
    t.wire.listen(kQuietMs);
    if (!t.wire.reports().empty())
        return t.fail(kAuto + ", " + stop, "no report after " + stop + orvelink::kPositive, shownFrame(t.wire.reports().front().body));
    return Tester::pass("no report in " + shownMs(kQuietMs) + " after " + stop + orvelink::kPositive + (t.tag ? "" : " (the field is empty)"));
}

Outcome resetStopsReports(Tester& t)
{
    return stopsReports(t, kReset);
}

// ---- 5: continuous identification

Outcome immediateReport(Tester& t)
{
    // Emptied first, so that the front report belongs to this request and not to an earlier one.
    t.wire.clear();
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    // Copied at once, since a later exchange would move lastReplyAt on.
    const auto replyAt = t.lastReplyAt;
    if (!t.tag) {
        t.wire.listen(kQuietMs);
        if (!t.wire.reports().empty())
            return t.fail(kAuto + " with the field empty", "no report", shownFrame(t.wire.reports().front().body));
        return Tester::pass("the field is empty: no report in " + shownMs(kQuietMs));
    }
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail(kAuto, "a report right after " + ok(Command::AutoGet), "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    const double after = msBetween(replyAt, first.at);
    // A negative time means that the report was on the line before the reply. It has its own test
    // because it would pass the upper limit below.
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
    // The two reports awaited above are dropped, so the next one in front can only have come after
    // this point.
    t.wire.clear();
    if (!t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    const auto replyAt = t.lastReplyAt;
    if (!awaitReports(t, 1, kQuietMs))
        return t.fail(kAuto + " again", "a report right after " + ok(Command::AutoGet), "none in " + shownMs(kQuietMs));
    const RxFrame& first = t.wire.reports().front();
    const double after = msBetween(replyAt, first.at);
    // The last periodic report has only just gone by, so the next would be nearly 200 ms off. One
    // within 100 ms must come from the repeated request.
    if (after < 0 || after > kImmediateMs)
        return t.fail(kAuto + " again, right after a report", "a report within " + shownMs(kImmediateMs) + " of " + ok(Command::AutoGet), "the first " + shownMs(after) + " after it");
    return Tester::pass(shownFrame(first.body) + ", " + shownMs(after) + " after the repeated " + ok(Command::AutoGet));
}

Outcome period(Tester& t)
{
    // Seven reports enclose six periods. The wait is ten periods, 2 s, so a slow reader still
    // delivers enough to be measured and fails on its period and not for want of reports.
    if (!t.expect(kAuto, ok(Command::AutoGet)) || !awaitReports(t, 7, 10 * static_cast<int>(kPeriodMs)))
        return t.fail(kAuto, "7 reports", std::to_string(t.wire.reports().size()));
    const auto& r = t.wire.reports();
    // From the report after A0+ on: the period counts from it.
    const double mean = msBetween(r.front().at, r.back().at) / static_cast<double>(r.size() - 1);
    double worst = 0;
    // Each gap is held against the nominal period and not against the mean, so a steady drift
    // counts here too.
    for (size_t i = 1; i < r.size(); ++i)
        worst = std::max(worst, std::fabs(msBetween(r[i - 1].at, r[i].at) - kPeriodMs));
    // At 200 ms the mean may lie between 180 and 220 ms and a single gap between 150 and 250 ms.
    // The mean is held tighter because jitter of single reports evens out in it.
    if (std::fabs(mean - kPeriodMs) > kPeriodMs * 0.1 || worst > kPeriodMs * 0.25)
        return t.fail(kAuto, "a report every " + shownMs(kPeriodMs) + " (5 a second)", "every " + shownMs(mean) + " on average, one off by " + shownMs(worst));
    return Tester::pass("6 periods of " + shownMs(mean) + " on average, at most " + shownMs(worst) + " off");
}

Outcome counter(Tester& t)
{
    // Lives across both rounds, so that the first report after a restart is compared with the last
    // one before the stop. A counter that a reset or an E0 set back to zero would fail there.
    int last = -1;
    for (const std::string& stop : {kReset, kHello}) {
        if (!t.expect(kAuto, ok(Command::AutoGet)) || !awaitReports(t, 2, kQuietMs))
            return t.fail(kAuto, "two reports", std::to_string(t.wire.reports().size()));
        if (!t.expect(stop, stop + orvelink::kPositive))
            return t.failed();
        // Gives a report already under way at the stop the time to come in, so that it is counted
        // in this round.
        t.wire.listen(20);
        if (const std::string fault = reportFault(t, &last); !fault.empty())
            return t.fail(kAuto + ", " + stop + ", " + kAuto, "counters one apart", fault);
        // The reports just checked must go: the next call starts from `last`, and the old counters
        // would look like a step backwards.
        t.wire.clear();
    }
    return Tester::pass("counters one apart across " + kAuto + ", " + kReset + ", " + kAuto + ", " + kHello + ", up to " + hex2(last >> 8) + hex2(last & 0xFF));
}

Outcome underTraffic(Tester& t)
{
    const std::string data = t.readBlock(1);
    // torn() counts on from earlier checks, so only the difference belongs to this one.
    const int tornBefore = t.wire.torn();
    if (data.empty() || !t.expect(kAuto, ok(Command::AutoGet)))
        return t.failed();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> exchanges;
    const auto until = Clock::now() + kTrafficTime;
    // Gaps of 0-7 ms between the exchanges: a line busy without a break would have every
    // report skipped, and with the gaps some reports start just as a request goes out.
    for (int i = 0; Clock::now() < until; ++i) {
        if (!t.expect(kRead + "01", ok(Command::ReadBlock, "01" + data)))
            return t.failed();
        // Keeps the stretch in which the reader owed a reply, from the end of the request to its
        // answer, to be compared with the report times afterwards.
        exchanges.emplace_back(t.wire.sentEnd(), t.lastReplyAt);
        t.wire.listen(i % 8);
    }
    // Ends continuous mode, so that the set of reports stays fixed while it is examined.
    if (!t.hello())
        return t.failed();
    t.wire.listen(20);
    if (t.wire.torn() != tornBefore)
        return t.fail(kRead + "01 over and over in continuous mode", "whole frames", std::to_string(t.wire.torn() - tornBefore) + " torn");
    if (const std::string fault = reportFault(t); !fault.empty())
        return t.fail(kRead + "01 over and over in continuous mode", "reports in order", fault);
    int inside = 0;
    for (const RxFrame& r : t.wire.reports()) {
        // Requests go out one at a time, so the stretches do not overlap and a report counts at
        // most once. The number is only shown in the evidence; it does not decide the result.
        for (const auto& [sent, replied] : exchanges)
            inside += r.at > sent && r.at < replied;
    }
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

// ---- 6: timing

Outcome replyStart(Tester& t)
{
    // E0 follows A0 to end continuous mode again. The tag requests are added after the reset, so
    // they go through slot 01 with no temporary key set.
    std::vector<std::string> asks = {kHello, kSelect + "01", kTemp + "02" + t.key, kVersion, kBeep, kAuto, kHello, kReset};
    if (t.tag)
        asks.insert(asks.end(), {kOnce, kRead + "01"});
    // Writes block 01 with its own contents, read at this moment, so the timing of a write is
    // measured without changing the tag.
    if (t.opens)
        asks.push_back(kWrite + "01" + t.readBlock(1));
    for (const std::string& payload : asks) {
        // A refusal does as well as a success, since only the start of the reply matters here. The
        // first two characters of the payload are the code that the reply must repeat.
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
    const Needs tag = Needs::Tag, open = Needs::OpenTag;
    // Built at the first call and then kept, so the reference stays valid. The names are joined
    // from the constants at the top of the file, so a call from another file's static initialiser
    // could come before those are set. A row that names no need sets no condition on the field,
    // and its function must cope with a tag or none.
    static const std::vector<Check> all = {
        {"1", "line", line},
        {"2", "reply frames", replyFrames},
        {"2.1", "noise before a request", noise},
        {"2.1", "torn frame before a request", torn},
        {"2.1", "STX inside a frame", stxInFrame},
        {"2.1", "wrong CRC", badCrc},
        {"2.1", "broken fields", badFields},
        {"2.1", "lowercase hex", lowercaseRequest},
        {"2.2", "sequence 0000", sequenceZero},
        {"3", "sequence echo", sequenceEcho},
        {"3", "status character as argument", statusAsArgument},
        {"3", "requests back to back", backToBack},
        {"3", "requests in order, a slow one first", slowFirst},
        {"3.1", kHello + " hello", hello},
        {"3.1", kAuto + " continuous", autoGet},
        {"3.1", kOnce + " identify", onceGet, tag},
        {"3.1", kRead + " read", readBlock, open},
        {"3.1", kWrite + " write", writeBlock, open},
        {"3.1", kSelect + " select", selectKey},
        {"3.1", kStore + " store", loadKey},
        {"3.1", kTemp + " temporary key", tempKey},
        {"3.1", kVersion + " version", version},
        {"3.1", kReset + " reset", reset},
        {"3.1", kBeep + " buzzer", beep},
        {"3.2", "01 no tag", errorNoTag, Needs::EmptyField},
        {"3.2", "02 authentication failed", errorAuth, open},
        {"3.2", "03 bad argument", errorArgument},
        {"3.2", "04 unknown command", errorUnknown},
        {"3.2", "05 bad format", errorFormat},
        {"3.2", "06 read-only", errorReadOnly, open},
        {"3.3", "code first", codeFirst},
        {"3.3", "format before range", formatBeforeRange},
        {"3.3", "range before tag and key", rangeBeforeTagAndKey},
        {"3.3", "key before read-only", keyBeforeReadOnly, open},
        {"4.1", "block 00", blockZero, open},
        {"4.2", "key on every access", everyAccess, open},
        {"4.2", "temporary key first", temporaryFirst, open},
        {"4.2", "stored key", storedKey, open},
        {"4.3", "reset clears temporary keys", resetClearsTemporary, open},
        {"4.3", "reset selects slot 01", resetSelectsOne, open},
        {"4.3", "reset keeps stored keys", resetKeepsStored, open},
        {"4.3", "reset stops reports", resetStopsReports},
        {"5", "report right after " + ok(Command::AutoGet), immediateReport},
        {"5", "report after a repeated " + kAuto, repeatedAutoGet, tag},
        {"5", "report period", period, tag},
        {"5", "report counter", counter, tag},
        {"5", "reports under traffic", underTraffic, open},
        {"5", kHello + " stops reports", helloStops},
        {"6", "reply start", replyStart},
    };
    return all;
}

} // namespace cli::conform
