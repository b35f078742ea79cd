// The checks of kt904r conform and what they share: the wire, the tag found, the key, the worst
// reply start seen.
#pragma once

#include "conform_wire.h"

#include "protocol.h"

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace cli::conform {

enum class Result { Pass, Fail, Skip };

struct Outcome {
    Result result;
    std::string text; // evidence, "sent ..., expected ..., got ...", or why it was skipped
};

constexpr int kReplyWaitMs = 1000;   // longer than any bound, so that a late reply shows as late
constexpr int kSilenceMs = 500;      // a reply timeout and more: what the reader must not answer
constexpr double kReplyStartMs = 200; // the reader's own time before a reply starts
constexpr double kPeriodMs = 200;     // 5 reports a second

// A command's code, from the library's table.
std::string code(orvelink::Command command);
// "<code>+" and what follows: a positive reply.
std::string ok(orvelink::Command command, const std::string& rest = {});
// "<code>-NN": a negative reply.
std::string refused(orvelink::Command command, int error);

class Tester {
public:
    Tester(Wire& wire, std::string key, bool keyGiven, int storeSlot);

    Wire& wire;
    const std::string key;      // the sector keys of the tag, and as far as known the slots' key
    const std::string wrongKey; // a key that is not
    const bool keyGiven;        // key came from --key-file: never shown
    const int storeSlot;        // 0: K3 is not to be sent
    bool tag = false;           // a tag answered A1
    std::string count;          // A1's n
    std::string id;             // A1's identifier
    bool opens = false;         // key opens the tag
    bool temporaryOnly = false; // only as a temporary key: the slots' stored keys are not the tag's
    std::string fieldFault;     // what the reader answered out of the document when the field was probed
    std::string closedWhy;      // why the tag does not open
    double takeOutSeconds = 0;  // --take-out: how long to wait for the tag to go, and to come back
    std::string tagAway;        // why the tag found is not in the field for the checks left

    // The field as found: a tag or none (A1), whether key opens it as slot 01's stored key or
    // only as its temporary key, and blocks 00 and 01 as found, to be put back after a write.
    void probe();
    // After a check: each block a K1 of it may have written, read again and, when it is not
    // as found, written back. Empty when every block is as found; else what was found and done,
    // with `notBack` set when a block could not be put back.
    std::string putBack(bool& notBack);
    // Blocks a K1 was sent to since the last putBack.
    bool wrote() const { return !written_.empty(); }
    // The writes so far went where no tag was: none is to be put back.
    void forgetWrites() { written_.clear(); acknowledged_.clear(); }
    // The tag found is out of the field for the checks left, and why: their writes find no tag
    // to change, nor blocks to put back.
    void tagGone(const std::string& why) { tagAway = why; found_.clear(); }

    // Sends payload in a right frame and reads the reply; true when its payload is `want`
    // and its sequence the request's. Otherwise failure() tells what was sent and what came.
    bool expect(const std::string& payload, const std::string& want);
    // The same, with the reply's payload matched against a pattern described by `what`; prefix
    // goes out in the same write just before the request.
    bool expectLike(const std::string& payload, const std::string& pattern, const std::string& what,
                    const std::string& prefix = {});
    // Bytes as given, the reply expected with sequence seq and a payload matching pattern.
    bool ask(const std::string& bytes, const std::string& seq, const std::string& sent, const std::string& pattern,
             const std::string& what);
    bool ask(const std::string& bytes, const std::string& seq, const std::string& sent,
             const std::function<bool(const std::string&)>& good, const std::string& what);
    // Sends bytes as given and checks that nothing answers within kSilenceMs.
    bool expectSilence(const std::string& bytes, const std::string& what);
    // The reply payload of the last expectLike.
    const std::string& got() const { return got_; }
    // When the last reply's STX came.
    Clock::time_point lastReplyAt {};

    Outcome failed() const { return {Result::Fail, failure_}; }
    Outcome fail(const std::string& sent, const std::string& expected, const std::string& got);
    static Outcome pass(const std::string& evidence) { return {Result::Pass, evidence}; }
    static Outcome skip(const std::string& why) { return {Result::Skip, why}; }

    // Gives slot s a temporary key that is not the tag's, to be made right again by settle().
    bool setWrongTemporary(const std::string& s);
    // Reads a block with slot 1 selected; empty on failure (then failure() says why).
    std::string readBlock(int block);
    // Back to the state every check starts from: continuous mode off, temporary keys cleared,
    // slot 1 selected (with key as its temporary key when only that opens the tag), nothing
    // waiting on the line. False when the reader would not go there (then failure() says why).
    bool settle();
    // E0 answered E0+.
    bool hello();
    // The payload as it may be shown: a key masked.
    static std::string shownPayload(const std::string& payload);

    // The reply start of every exchange, worst first.
    void timed(const std::string& what, Clock::time_point replyAt);
    double worstStartMs = -1;
    std::string worstStartOf;
    int timedReplies = 0;

private:
    bool judge(const std::string& sent, const std::string& seq, const std::optional<RxFrame>& reply,
               const std::function<bool(const std::string&)>& good, const std::string& want);
    // Notes the block of a K1 request before it goes out.
    void noteWrite(const std::string& payload);
    std::string putBackBlock(int block, bool& notBack);

    std::string failure_;
    std::string got_;
    bool settling_ = false;              // replies with another sequence passed over
    std::set<std::string> wrongTemporary_;
    std::map<int, std::string> found_;   // block data as found
    std::set<int> written_;              // blocks a K1 went to
    std::set<int> acknowledged_;         // ... and those answered K1+
};

// What a check needs before it can say anything: from the field probe, before it runs.
enum class Needs {
    Nothing,
    Tag,        // a tag in the field
    OpenTag,    // a tag that key opens
    EmptyField, // no tag
};

// Whether a check changes a stored key: only in the slot --allow-store names, and only while
// the stored keys are known (so that it can be put back).
enum class Store { None, Slot };

// One rule of docs/protocol.md and how it is checked: a new rule is a new row of its section's file.
struct Check {
    std::string section;
    std::string name;
    std::string rule; // in the document's words
    Needs needs = Needs::Nothing;
    Store store = Store::None;
    std::function<Outcome(Tester&)> run; // its exchanges, from a settled reader
};

// Every check, in the document's order.
const std::vector<Check>& checks();

} // namespace cli::conform
