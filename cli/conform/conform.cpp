#include "conform.h"

#include "commands/commands.h"
#include "conform_tester.h"
#include "device.h"
#include "frame.h"
#include "hex.h"
#include "program/key_input.h"
#include "trace.h"
#include "program/args.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

namespace cli::conform {

using orvelink::IoResult;

namespace {

constexpr auto kByteTime = std::chrono::nanoseconds(10'000'000'000LL / orvelink::kBaud); // 8N1: 10 bits
constexpr size_t kMaxBody = orvelink::kMaxFrame; // more without an ETX is not a frame

bool isUpperHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

std::string RxFrame::seq() const
{
    return body.size() >= 6 ? body.substr(2, 4) : std::string();
}

std::string RxFrame::payload() const
{
    return body.size() >= 10 ? body.substr(6, body.size() - 10) : std::string();
}

bool RxFrame::isReport() const
{
    const std::string p = payload();
    return p.size() >= 3 && p[2] == '*';
}

std::string frameFault(const RxFrame& frame)
{
    const std::string& b = frame.body;
    if (b.size() < 10)
        return "a frame of " + std::to_string(b.size()) + " characters between STX and ETX, at least 10 are needed";
    const std::string payload = frame.payload();
    const std::string length = b.substr(0, 2);
    const std::string crc = b.substr(b.size() - 4);
    if (!isUpperHex(length) || !isUpperHex(frame.seq()) || !isUpperHex(crc))
        return "length, sequence and CRC are not all uppercase hex digits (" + orvelink::shown(b) + ")";
    if (orvelink::parseHex(length) != payload.size())
        return "length " + length + " for a payload of " + std::to_string(payload.size()) + " characters";
    for (const char c : payload) {
        if (c < 0x20 || c > 0x7E)
            return "a byte outside printable ASCII in the payload (" + orvelink::shown(payload) + ")";
    }
    const uint16_t right = orvelink::crc16(std::string_view(b).substr(0, b.size() - 4));
    if (orvelink::parseHex(crc) != right)
        return "CRC " + crc + ", the payload's is " + orvelink::hexNumber(right, 4);
    return {};
}

std::string shownFrame(std::string_view body)
{
    RxFrame frame {std::string(body), {}};
    if (!frameFault(frame).empty())
        return orvelink::shown("\x02" + frame.body + "\x03");
    return frame.seq() + " " + orvelink::shown(orvelink::maskedPayload(frame.payload()));
}

std::string rawFrame(std::string_view length, std::string_view seq, std::string_view payload,
                     std::optional<std::string_view> crc)
{
    std::string inner = std::string(length) + std::string(seq) + std::string(payload);
    const std::string sum = crc ? std::string(*crc) : orvelink::hexNumber(orvelink::crc16(inner), 4);
    return orvelink::kStx + inner + sum + orvelink::kEtx;
}

Wire::Wire(std::unique_ptr<orvelink::Port> port) : port_(std::move(port)) {}

std::string Wire::frame(std::string_view payload, std::string* seqText)
{
    seq_ = static_cast<uint16_t>(seq_ % 0xFFFF + 1);
    if (seqText)
        *seqText = orvelink::hexNumber(seq_, 4);
    return orvelink::encodeFrame(seq_, payload);
}

bool Wire::send(const std::string& bytes, int frameBytes)
{
    // One right frame reads as "SEQ PAYLOAD"; anything else shows byte by byte.
    const bool oneFrame = bytes.size() >= orvelink::kFrameOverhead && bytes.front() == orvelink::kStx
        && bytes.back() == orvelink::kEtx && bytes.find(orvelink::kStx, 1) == std::string::npos;
    note("tx " + (oneFrame ? shownFrame(bytes.substr(1, bytes.size() - 2)) : orvelink::shown(bytes)));
    const IoResult result = port_->write(bytes, orvelink::kWriteTimeoutMs);
    // The request counts from its last byte on the wire, which on a real line leaves after
    // the write returns; a pseudo-terminal's reader counts the same way when it is paced.
    sentEnd_ = Clock::now() + kByteTime * (frameBytes < 0 ? static_cast<long>(bytes.size()) : frameBytes);
    if (result == IoResult::Lost)
        lost_ = true;
    return result == IoResult::Ok;
}

void Wire::take(char byte, Clock::time_point now)
{
    if (byte == orvelink::kStx) {
        if (inFrame_)
            ++torn_;
        inFrame_ = true;
        partial_ = RxFrame {{}, now};
        return;
    }
    if (!inFrame_)
        return; // noise
    if (byte != orvelink::kEtx) {
        partial_.body += byte;
        if (partial_.body.size() > kMaxBody) {
            ++torn_;
            inFrame_ = false;
        }
        return;
    }
    inFrame_ = false;
    note("rx " + shownFrame(partial_.body));
    if (partial_.isReport())
        reports_.push_back(std::move(partial_));
    else
        replies_.push_back(std::move(partial_));
}

void Wire::read(Clock::time_point until, bool stopAtReply)
{
    std::string bytes;
    for (;;) {
        if (stopAtReply && !replies_.empty())
            return;
        const int left = orvelink::remainingMs(until);
        if (left == 0 || lost_)
            return;
        const IoResult ready = port_->waitReadable(left);
        if (ready == IoResult::Timeout)
            continue;
        bytes.clear();
        if (ready == IoResult::Lost || port_->readAvailable(bytes, orvelink::Port::ReadUntil::ShortRead) == IoResult::Lost)
            lost_ = true;
        const auto now = Clock::now();
        for (const char c : bytes)
            take(c, now);
    }
}

std::optional<RxFrame> Wire::reply(int ms)
{
    read(Clock::now() + std::chrono::milliseconds(ms), true);
    if (replies_.empty())
        return std::nullopt;
    RxFrame first = std::move(replies_.front());
    replies_.pop_front();
    return first;
}

void Wire::listen(int ms)
{
    read(Clock::now() + std::chrono::milliseconds(ms), false);
}

void Wire::clear()
{
    replies_.clear();
    reports_.clear();
}

void Wire::note(std::string line)
{
    constexpr size_t kMaxLog = 200; // a check that keeps the line busy shows its start
    if (log_.size() < kMaxLog)
        log_.push_back(std::move(line));
    else
        ++logDropped_;
}

void Wire::restoreLog(std::vector<std::string> lines)
{
    log_ = std::move(lines);
}

std::vector<std::string> Wire::takeLog()
{
    if (logDropped_ > 0)
        log_.push_back("... and " + std::to_string(std::exchange(logDropped_, 0)) + " more frames");
    return std::exchange(log_, {});
}

std::string code(orvelink::Command command)
{
    return std::string(orvelink::commandCode(command));
}

std::string ok(orvelink::Command command, const std::string& rest)
{
    return code(command) + orvelink::kPositive + rest;
}

std::string refused(orvelink::Command command, int error)
{
    return code(command) + orvelink::kNegative + hex2(error);
}

using orvelink::Command;

Tester::Tester(Wire& w, std::string k, bool given, int slot)
    : wire(w), key(std::move(k)), wrongKey(key.substr(0, 11) + (key[11] == '0' ? '1' : '0')), keyGiven(given),
      storeSlot(slot)
{
}

void Tester::timed(const std::string& what, Clock::time_point replyAt)
{
    // On a pseudo-terminal a reply may come before the request would have left a real line.
    const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(replyAt - wire.sentEnd()).count());
    ++timedReplies;
    if (timedReplies == 1 || ms > worstStartMs) {
        worstStartMs = ms;
        worstStartOf = what;
    }
}

Outcome Tester::fail(const std::string& sent, const std::string& expected, const std::string& got)
{
    failure_ = "sent " + sent + ", expected " + expected + ", got " + got;
    return failed();
}

std::string Tester::shownPayload(const std::string& payload)
{
    return orvelink::shown(orvelink::maskedPayload(payload));
}

bool Tester::judge(const std::string& sent, const std::string& seq, const std::optional<RxFrame>& reply,
                   const std::function<bool(const std::string&)>& good, const std::string& want)
{
    got_.clear();
    if (!reply) {
        fail(sent, seq + " " + want, wire.lost() ? "the line lost" : "no reply within " + std::to_string(kReplyWaitMs) + " ms");
        return false;
    }
    // A reply is judged by its frame first: whatever it says, a frame out of the document is
    // one a host drops.
    if (const std::string fault = frameFault(*reply); !fault.empty()) {
        fail(sent, seq + " " + want, orvelink::shown("\x02" + reply->body + "\x03") + ": " + fault);
        return false;
    }
    timed(sent.substr(sent.find(' ') + 1), reply->at);
    lastReplyAt = reply->at;
    got_ = reply->payload();
    if (got_.rfind(ok(Command::WriteBlock), 0) == 0 && got_.size() >= 5)
        acknowledged_.insert(static_cast<int>(orvelink::parseHex(got_.substr(3, 2)).value_or(0xFF)));
    if (reply->seq() != seq || !good(got_)) {
        fail(sent, seq + " " + want, shownFrame(reply->body));
        return false;
    }
    return true;
}

void Tester::noteWrite(const std::string& payload)
{
    if (payload.rfind(code(Command::WriteBlock), 0) != 0 || payload.size() < 4)
        return;
    const auto block = orvelink::parseHex(payload.substr(2, 2));
    if (block && *block < static_cast<unsigned>(orvelink::kBlocks))
        written_.insert(static_cast<int>(*block));
}

bool Tester::expect(const std::string& payload, const std::string& want)
{
    std::string seq;
    const std::string bytes = wire.frame(payload, &seq);
    noteWrite(payload);
    return ask(bytes, seq, seq + " " + shownPayload(payload), [&want](const std::string& p) { return p == want; }, want);
}

bool Tester::expectLike(const std::string& payload, const std::string& pattern, const std::string& what,
                        const std::string& prefix)
{
    std::string seq;
    const std::string bytes = prefix + wire.frame(payload, &seq);
    noteWrite(payload);
    return ask(bytes, seq, seq + " " + shownPayload(payload), pattern, what);
}

bool Tester::ask(const std::string& bytes, const std::string& seq, const std::string& sent, const std::string& pattern,
                 const std::string& what)
{
    const std::regex re(pattern);
    return ask(bytes, seq, sent, [&re](const std::string& p) { return std::regex_match(p, re); }, what);
}

bool Tester::ask(const std::string& bytes, const std::string& seq, const std::string& sent,
                 const std::function<bool(const std::string&)>& good, const std::string& what)
{
    if (!wire.send(bytes)) {
        fail(sent, what, "the line would not take the request");
        return false;
    }
    auto reply = wire.reply(kReplyWaitMs);
    // As a host does: while settling, replies still owed to an earlier check are passed over.
    while (settling_ && reply && reply->seq() != seq)
        reply = wire.reply(kReplyWaitMs);
    return judge(sent, seq, reply, good, what);
}

bool Tester::expectSilence(const std::string& bytes, const std::string& what)
{
    wire.clear();
    if (!wire.send(bytes)) {
        fail(what, "no reply", "the line would not take it");
        return false;
    }
    if (const auto reply = wire.reply(kSilenceMs)) {
        fail(what + " (" + orvelink::shown(bytes) + ")", "no reply", shownFrame(reply->body));
        return false;
    }
    if (wire.lost()) {
        fail(what, "no reply", "the line lost");
        return false;
    }
    return true;
}

std::string Tester::readBlock(int block)
{
    const std::string read = code(Command::ReadBlock);
    if (!expectLike(read + hex2(block), read + "\\+" + hex2(block) + "[0-9A-F]{32}", ok(Command::ReadBlock, hex2(block)) + " and 32 hex digits"))
        return {};
    return got().substr(5);
}

bool Tester::setWrongTemporary(const std::string& s)
{
    wrongTemporary_.insert(s);
    return expect(code(Command::TempKey) + s + wrongKey, ok(Command::TempKey, s));
}

bool Tester::hello()
{
    return expect(code(Command::Hello), ok(Command::Hello));
}

bool Tester::settle()
{
    const bool outer = !std::exchange(settling_, true);
    wire.listen(20);
    wire.clear();
    // The wrong temporary keys made right before the reset that clears them: a reader whose
    // reset keeps them fails that check alone, not every check after it.
    bool done = hello();
    for (const std::string& s : std::exchange(wrongTemporary_, {}))
        done = done && expect(code(Command::TempKey) + s + key, ok(Command::TempKey, s));
    done = done && expect(code(Command::Reset), ok(Command::Reset));
    if (temporaryOnly)
        done = done && expect(code(Command::TempKey) + "01" + key, ok(Command::TempKey, "01"));
    wire.listen(20);
    wire.clear();
    if (outer)
        settling_ = false;
    return done;
}

void Tester::probe()
{
    const std::string identify = code(Command::OnceGet);
    const std::string noTag = refused(Command::OnceGet, orvelink::kNoTag);
    if (!expectLike(identify, identify + "\\+[1-9][0-9A-F]{16}|" + noTag, ok(Command::OnceGet, "n identifier") + " or " + noTag)) {
        fieldFault = failure_;
        return;
    }
    tag = got() != noTag;
    if (!tag)
        return;
    count = got().substr(3, 1);
    id = got().substr(4);
    const std::string authFailed = refused(Command::ReadBlock, orvelink::kAuthFailed);
    std::string data = readBlock(1);
    if (data.empty() && got() == authFailed) {
        // Not the stored key of slot 01: the key as its temporary key, then.
        if (!expect(code(Command::TempKey) + "01" + key, ok(Command::TempKey, "01"))) {
            fieldFault = failure_;
            return;
        }
        data = readBlock(1);
        temporaryOnly = !data.empty();
    }
    if (data.empty() && got() == authFailed) {
        closedWhy = "the tag does not open with " + (keyGiven ? std::string("the key of --key-file") : key)
            + " as slot 01's stored key or as its temporary key (" + authFailed + "): give its sector key with --key-file";
        return;
    }
    if (data.empty()) {
        fieldFault = failure_;
        return;
    }
    found_[1] = data;
    const std::string zero = readBlock(0);
    if (zero.empty()) {
        fieldFault = failure_;
        return;
    }
    found_[0] = zero;
    opens = true;
}

std::string Tester::putBackBlock(int block, bool& notBack)
{
    const std::string b = hex2(block);
    const auto as = found_.find(block);
    if (as == found_.end()) {
        // Nothing read before: only a write the reader said it did is known to have landed.
        if (!acknowledged_.count(block))
            return {};
        notBack = true;
        return "block " + b + " was written (" + ok(Command::WriteBlock, b) + ") and could not be read before: it is not put back";
    }
    const std::string write = code(Command::WriteBlock) + b + as->second;
    std::string now;
    if (!settle() || (now = readBlock(block)).empty()) {
        notBack = true;
        return "block " + b + " could not be read again to see it is as found (" + as->second + "): " + failure_;
    }
    if (now == as->second)
        return {};
    if (!expect(write, ok(Command::WriteBlock, b)) || readBlock(block) != as->second) {
        notBack = true;
        const std::string text = "block " + b + " held " + now + " after the check and could not be written back as found ("
            + as->second + "): " + failure_;
        // Said once: the checks after this one are judged against what it holds now.
        as->second = now;
        return text;
    }
    return "block " + b + " held " + now + " after the check: written back as found";
}

std::string Tester::putBack(bool& notBack)
{
    settling_ = true;
    std::string text;
    for (const int block : std::exchange(written_, {})) {
        if (const std::string done = putBackBlock(block, notBack); !done.empty())
            text += (text.empty() ? "" : "; ") + done;
    }
    // The write back is not a check's write.
    written_.clear();
    acknowledged_.clear();
    settling_ = false;
    return text;
}

namespace {

const char* resultWord(Result r)
{
    return r == Result::Pass ? "pass" : r == Result::Fail ? "fail" : "skip";
}

bool selected(const Check& check, const std::vector<std::string>& sections)
{
    if (sections.empty())
        return true;
    const std::string s = check.section;
    for (const std::string& want : sections) {
        if (s == want || s.rfind(want + ".", 0) == 0)
            return true;
    }
    return false;
}

std::string checkSection(const std::string& text)
{
    static const std::regex re("[1-9](\\.[1-9])?");
    return std::regex_match(text, re) ? std::string() : "a section is N or N.M, as 3 or 3.2";
}

std::string checkSeconds(const std::string& text)
{
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    return !text.empty() && !*end && std::isfinite(s) && s > 0 ? std::string() : "--take-out is a number of seconds, more than 0";
}

struct Settings {
    std::vector<std::string> sections;
    bool list = false;
    std::string storeSlot;
    std::string keyFile;
    double takeOut = 0;
};

bool print(Output& out, const Check& check, const Outcome& outcome, std::vector<std::string> frames)
{
    if (!out.json())
        return out.write(upper(resultWord(outcome.result)) + " " + check.section + " " + check.name + ": " + outcome.text + "\n");
    Record record = {{"section", check.section}, {"check", check.name}, {"result", resultWord(outcome.result)},
                     {outcome.result == Result::Skip ? "why" : "evidence", outcome.text}, {"frames", frames}};
    // The fields by name, as these lines have always had them.
    std::sort(record.begin(), record.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out.print(record);
}

// What the field probe says of a check before it runs, if anything: a field out of the
// document fails it, a field it cannot use skips it.
std::optional<Outcome> unmetField(const Check& check, const Tester& t)
{
    if (check.needs == Needs::Nothing)
        return std::nullopt;
    if (!t.fieldFault.empty())
        return Outcome {Result::Fail, "when the field was probed, " + t.fieldFault};
    if (check.needs == Needs::EmptyField) {
        if (t.tag && t.takeOutSeconds <= 0)
            return Tester::skip("a tag is in the field, and no request can take it out: run again with the field empty, "
                                "or with --take-out S to be asked to take it out");
        return std::nullopt;
    }
    if (!t.tag)
        return Tester::skip("no tag in the field");
    if (!t.tagAway.empty())
        return Tester::skip(t.tagAway);
    if (check.needs == Needs::OpenTag && !t.opens)
        return Tester::skip(t.closedWhy);
    return std::nullopt;
}

// What the field probe and --allow-store say of a check before it runs, if anything. A stored
// key may be changed only where it is known, to be put back: it is the tag's key only when that
// opens the tag as slot 01's stored key (or, with the field empty, as assumed).
std::optional<Outcome> unmet(const Check& check, const Tester& t)
{
    if (auto field = unmetField(check, t))
        return field;
    if (check.store == Store::None)
        return std::nullopt;
    if (!t.storeSlot)
        return Tester::skip("no --allow-store SLOT: no stored key is changed");
    if (t.tag && (!t.opens || t.temporaryOnly))
        return Tester::skip("the slots' stored keys do not open the tag and are not known: a stored key changed could not be put back");
    return std::nullopt;
}

std::string shownSeconds(double seconds)
{
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// Identifies the field every poll until it is empty (`empty`) or holds the tag found again, for
// up to --take-out's seconds. Nothing when it got there; else a skip saying why not, or the
// failure of a reply out of the document.
std::optional<Outcome> awaitField(Tester& t, bool empty)
{
    constexpr int kPollMs = 200;
    const std::string identify = code(Command::OnceGet);
    const std::string noTag = refused(Command::OnceGet, orvelink::kNoTag);
    const std::string found = ok(Command::OnceGet, t.count + t.id);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t.takeOutSeconds));
    for (;;) {
        if (!t.expectLike(identify, identify + "\\+[1-9][0-9A-F]{16}|" + noTag, ok(Command::OnceGet, "n identifier") + " or " + noTag))
            return t.failed();
        if (empty ? t.got() == noTag : t.got() == found)
            return std::nullopt;
        if (StopSignals::requested())
            return Tester::skip("stopped while waiting for the tag to be " + std::string(empty ? "taken out" : "put back"));
        if (Clock::now() >= end)
            return Tester::skip(empty ? "the tag was not taken out within " + shownSeconds(t.takeOutSeconds)
                                      : "the tag " + t.id + " was not put back within " + shownSeconds(t.takeOutSeconds) + " ("
                                            + identify + " answered " + t.got() + ")");
        t.wire.listen(kPollMs);
        t.wire.clear();
    }
}

// A check that needs the field empty, with the tag in it and --take-out given: the person at
// the reader is asked to take the tag out, the check runs once it is out, and the tag is asked
// back for the checks after it. The check's frames are its own, not the polls'.
Outcome withTagOut(Context& c, Tester& t, const Check& check)
{
    c.out.prompt("kt904r: take the tag out of the field for the check " + check.section + " " + check.name + " (waiting up to "
                 + shownSeconds(t.takeOutSeconds) + ")\n");
    const auto out = awaitField(t, true);
    t.wire.takeLog();
    if (out && out->result == Result::Skip)
        return *out; // the tag still in: the field is as it was
    Outcome outcome = out ? *out : check.run(t);
    // Its writes went to an empty field: there is nothing to put back.
    t.forgetWrites();
    std::vector<std::string> frames = t.wire.takeLog();
    if (StopSignals::requested()) {
        t.tagGone("the tag was taken out for the check " + check.section + " " + check.name);
        c.out.error("the tag " + t.id + " is out of the field");
    } else {
        t.settle(); // the check's wrong key made right before the tag is back
        c.out.prompt("kt904r: put the tag " + t.id + " back into the field (waiting up to " + shownSeconds(t.takeOutSeconds) + ")\n");
        if (const auto back = awaitField(t, false); back && back->result == Result::Fail) {
            t.fieldFault = "after the tag was asked back, " + back->text;
        } else if (back) {
            t.tagGone(back->text);
            c.out.error(back->text + ": the checks after it that need a tag are skipped");
        }
    }
    t.wire.takeLog();
    t.wire.restoreLog(std::move(frames));
    return outcome;
}

// One check, from a settled reader; the blocks it may have written are put back after it.
// Against a reader that does not answer the hello, only the first check run says anything:
// the line check runs and fails, any other fails on the hello.
Outcome runOne(Context& c, Tester& tester, const Check& check, const std::string& unanswered, bool first)
{
    const bool answers = unanswered.empty();
    if (!answers && !first)
        return Tester::skip("the reader did not answer E0 and E2 before it");
    if (!answers && &check != &checks().front())
        return {Result::Fail, "before the check, " + unanswered};
    if (answers && !tester.settle()) {
        Outcome before = tester.failed();
        before.text = "before the check, " + before.text;
        return before;
    }
    tester.wire.takeLog(); // the frames of the check itself
    if (auto outcome = unmet(check, tester))
        return *outcome;
    const bool takeOut = check.needs == Needs::EmptyField && tester.tag;
    Outcome outcome = takeOut ? withTagOut(c, tester, check) : check.run(tester);
    if (tester.wire.lost() && outcome.result == Result::Pass)
        return {Result::Fail, "the line was lost during the check (" + outcome.text + ")"};
    if (!tester.wrote())
        return outcome;
    if (tester.wire.lost()) {
        c.out.error("the line was lost after a write: a block may not be as found, and could not be put back");
        return outcome;
    }
    bool notBack = false;
    const std::string back = tester.putBack(notBack);
    if (back.empty())
        return outcome;
    if (notBack)
        c.out.error(back);
    // A block not as found after the check is a write that should not have landed.
    if (outcome.result == Result::Pass)
        return {Result::Fail, "after the check, expected every block as found, got: " + back};
    outcome.text += "; " + back;
    return outcome;
}

int run(Context& c, const Settings& s)
{
    const bool json = c.out.json();
    if (s.list) {
        for (const Check& check : checks()) {
            if (selected(check, s.sections) && !c.out.print({{"section", check.section}, {"check", check.name}}))
                return kReaderFailed;
        }
        return kSuccess;
    }
    std::string key = "FFFFFFFFFFFF";
    if (!s.keyFile.empty()) {
        Secret secret;
        std::string why = readKey(s.keyFile, secret, c.out);
        if (why.empty())
            why = checkKey(secret.text());
        if (!why.empty()) {
            c.out.error(why);
            return kUsage;
        }
        key = orvelink::upperHex(secret.text());
    }
    // The device as every command opens it, --wait and the words of a failure too; then the
    // line as it is, without the library's hello.
    const int n = comNumber(c.where);
    std::unique_ptr<orvelink::Port> port;
    const int opened = openWaiting(c.where, c.out, [&port, n] {
        orvelink::PortError error;
        if (const auto path = orvelink::comDevice(n, error))
            port = orvelink::openDevice(*path, "COM" + std::to_string(n), error);
        if (port)
            return std::string();
        orvelink::complain(error.message);
        return std::string(orvelink::reasonText(error.reason));
    });
    if (opened != kSuccess)
        return opened;
    Wire wire(std::move(port));
    Tester tester(wire, key, !s.keyFile.empty(), s.storeSlot.empty() ? 0 : slotNumber(s.storeSlot));
    tester.takeOutSeconds = s.takeOut;
    c.out.note("conform needs one tag in the field whose sector keys are " + (s.keyFile.empty() ? key : "the key of --key-file")
               + "; K3 is sent only to the slot that --allow-store names");
    // A reader that does not answer the hello would only make every check wait for nothing.
    const bool answers = tester.hello();
    const std::string unanswered = answers ? std::string() : tester.failed().text;
    if (!answers)
        c.out.error("the reader does not answer E0: only the line is checked");
    // The field as found: checks that need a tag skip without one.
    if (answers && !tester.settle())
        tester.fieldFault = "before it, " + tester.failed().text;
    else if (answers)
        tester.probe();
    if (!tester.fieldFault.empty())
        c.out.error("the reader's replies when the field was probed are out of the document: the checks that need the field "
                    "as found fail");
    else if (answers && !tester.tag)
        c.out.note("no tag answers A1: the checks that need one are skipped");
    else if (!tester.closedWhy.empty())
        c.out.note(tester.closedWhy + "; the checks that read or write it are skipped");
    else if (tester.temporaryOnly)
        c.out.note("the key opens the tag only as a temporary key: slot 01's stored key does not; "
                   "the checks that change a stored key are skipped");
    tester.timedReplies = 0;
    tester.worstStartMs = -1;
    int counts[3] = {0, 0, 0};
    // Ctrl-C (main holds the signals while a job runs) ends the run between checks: each check
    // has put back what it changed by then.
    for (const Check& check : checks()) {
        if (StopSignals::requested())
            break;
        if (!selected(check, s.sections))
            continue;
        wire.takeLog();
        const Outcome outcome = runOne(c, tester, check, unanswered, counts[0] + counts[1] + counts[2] == 0);
        ++counts[static_cast<int>(outcome.result)];
        if (!print(c.out, check, outcome, wire.takeLog()) || wire.lost())
            break;
    }
    tester.settle(); // temporary keys cleared, continuous mode off
    const int total = counts[0] + counts[1] + counts[2];
    if (json)
        c.out.print({{"checks", total}, {"failed", counts[1]}, {"passed", counts[0]}, {"skipped", counts[2]}});
    else
        c.out.write(std::to_string(total) + " checks: " + std::to_string(counts[0]) + " passed, " + std::to_string(counts[1])
                    + " failed, " + std::to_string(counts[2]) + " skipped\n");
    if (wire.lost()) {
        c.out.error("the line was lost");
        return kReaderFailed;
    }
    if (c.out.failed())
        return kReaderFailed;
    if (StopSignals::requested()) {
        c.out.error("stopped: the checks after the last line were not run");
        return kInterrupted;
    }
    return counts[1] == 0 ? kSuccess : kReaderFailed;
}

} // namespace

} // namespace cli::conform

namespace cli {

void addConform(CLI::App& app, std::function<int(Context&)>& job)
{
    auto settings = std::make_shared<conform::Settings>();
    CLI::App* conform = app.add_subcommand("conform", "check the reader against the protocol document, on the wire itself; "
                                                      "one line per check");
    conform->add_option("--section", settings->sections, "only this part of the document (N or N.M; repeatable)")
        ->check(CLI::Validator([](std::string& v) { return conform::checkSection(v); }, "N[.M]"));
    conform->add_flag("--list", settings->list, "print the checks without running them");
    conform->add_option("--allow-store", settings->storeSlot, "the one slot (01-20) whose stored key may be changed")
        ->check(CLI::Validator([](std::string& v) { return checkSlot(v); }, "SLOT"));
    conform->add_option("--key-file", settings->keyFile, "the file holding the tag's sector key (default FFFFFFFFFFFF)");
    conform->add_option("--take-out", settings->takeOut,
                        "for the check that needs the field empty, ask on stderr for the tag to be taken out and then put "
                        "back, waiting up to S seconds for each")
        ->check(CLI::Validator([](std::string& v) { return conform::checkSeconds(v); }, "S"));
    // The options every command shares come before the command; its usage line shows only its own.
    conform->footer("In full: kt904r [--port COMn | --device PATH] [--wait S] [--json] [--quiet] conform [OPTIONS]\n\n"
                    + conform->get_footer());
    conform->callback([&job, settings] { job = [settings](Context& c) { return conform::run(c, *settings); }; });
}

} // namespace cli
