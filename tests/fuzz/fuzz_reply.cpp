// Fuzz target of one operation's reply handling, through the real library over the scripted line
// (fuzz_line.h). Built once per operation: FUZZ_OP names it. The input picks the argument, how the
// request's write goes, and what the line then carries, chunk by chunk: raw bytes, frames with
// the request's sequence or another, replies and reports of the right shape, frames torn across
// reads. Every outcome is checked against the protocol as written down, not against the code:
//  - nonzero only when the first frame with the request's sequence that is not a report is the
//    positive reply in its exact format, and then with the documented text;
//  - the sent and received texts as documented, inside their buffers, which are allocated to the
//    byte so that the sanitizer sees any overrun;
//  - exactly the request the operation stands for goes on the line;
//  - a poll afterwards shows the newest well-formed report the exchange saw, or nothing.
#include "fuzz_line.h"
#include "operations.h"

#include "frame.h"
#include "reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

#define KT904R_OP(name, fuzz) name,
enum class Op { KT904R_OPERATIONS(KT904R_OP) };
#undef KT904R_OP

constexpr Op kOp = Op::FUZZ_OP;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_reply: %s: %s\n", what, detail.c_str());
    std::abort();
}

void expect(bool ok, const char* what, const std::string& detail = {})
{
    if (!ok)
        fail(what, detail);
}

// ------------------------------------------------------------ the protocol, as documented

bool isHex(std::string_view s)
{
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

char upper(char c)
{
    return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Hex in DataBuf is uppercase whatever case the reader sent.
std::string upperText(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += upper(c);
    return out;
}

bool sameHex(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

std::string hex2(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string hex4(unsigned value)
{
    return hex2(value >> 8) + hex2(value & 0xFF);
}

const char* codeOf(Op op)
{
    switch (op) {
    case Op::CommOpen: return "E0";
    case Op::CommRead: return "A0";
    case Op::CommTagIDAutoGet: return "A0";
    case Op::CommTagIDGet: return "A1";
    case Op::CommReadBlock: return "K0";
    case Op::CommWriteBlock: return "K1";
    case Op::CommSelectKey: return "K2";
    case Op::CommLoadKey: return "K3";
    case Op::CommTempKey: return "K4";
    case Op::CommVersion: return "E1";
    case Op::CommReset: return "E2";
    case Op::CommBuzzerBeep: return "E3";
    case Op::CommClose: // no request of its own, so no fuzz target
    case Op::CommGetReturnData: break;
    }
    return "??";
}

bool takesBlock(Op op) { return op == Op::CommReadBlock || op == Op::CommWriteBlock; }
bool takesSlot(Op op) { return op == Op::CommSelectKey || op == Op::CommLoadKey || op == Op::CommTempKey; }
size_t dataDigits(Op op) { return op == Op::CommWriteBlock ? 32 : (op == Op::CommLoadKey || op == Op::CommTempKey) ? 12 : 0; }

std::string errorName(std::string_view code)
{
    const std::string c{upper(code[0]), upper(code[1])};
    if (c == "01") return "No tag";
    if (c == "02") return "Auth failed";
    if (c == "03") return "Bad argument";
    if (c == "04") return "Unknown command";
    if (c == "05") return "Bad format";
    if (c == "06") return "Read-only block";
    return "Reader error";
}

struct Outcome {
    bool success = false;
    std::string text; // DataBuf, before the cut to the buffer
};

// What the host makes of the reply it takes (any payload but a report's).
Outcome judge(Op op, const std::string& address, std::string_view payload)
{
    if (payload.size() < 3 || payload.substr(0, 2) != codeOf(op))
        return {false, "Bad reply"};
    const char status = payload[2];
    const std::string_view data = payload.substr(3);
    if (status == '-') {
        if (data.size() == 2 && isHex(data))
            return {false, errorName(data)};
        return {false, "Bad reply"};
    }
    if (status != '+')
        return {false, "Bad reply"};
    switch (op) {
    case Op::CommOpen:
    case Op::CommTagIDAutoGet:
    case Op::CommReset:
    case Op::CommBuzzerBeep:
        if (data.empty())
            return {true, "OK"};
        break;
    case Op::CommTagIDGet:
        if (data.size() == 17 && data[0] >= '1' && data[0] <= '9' && isHex(data.substr(1)))
            return {true, upperText(data)};
        break;
    case Op::CommReadBlock:
        if (data.size() == 34 && sameHex(data.substr(0, 2), address) && isHex(data.substr(2)))
            return {true, "K0" + upperText(data)};
        break;
    case Op::CommWriteBlock:
    case Op::CommSelectKey:
    case Op::CommLoadKey:
    case Op::CommTempKey:
        if (data.size() == 2 && sameHex(data, address))
            return {true, "OK"};
        break;
    case Op::CommVersion:
        return {true, std::string(data)};
    case Op::CommRead:
    case Op::CommClose:
    case Op::CommGetReturnData:
        break;
    }
    return {false, "Bad reply"};
}

bool isWellFormedReport(std::string_view p)
{
    return p.size() == 20 && p.substr(0, 3) == "A0*" && p[3] >= '1' && p[3] <= '9' && isHex(p.substr(4));
}

const orvelink::Frame* newestReport(const std::vector<orvelink::Frame>& frames)
{
    const orvelink::Frame* newest = nullptr;
    for (const orvelink::Frame& f : frames) {
        if (isWellFormedReport(f.payload))
            newest = &f;
    }
    return newest;
}

std::string cut(const std::string& text, size_t size)
{
    return text.substr(0, size - 1);
}

// ------------------------------------------------------------ reading the input

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Frame payloads are printable; the input's bytes are folded into that range.
std::string printable(std::string bytes)
{
    for (char& c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b > 0x7E)
            c = static_cast<char>(0x20 + b % 95);
    }
    return bytes;
}

// A reply or report of the right shape, so that the fuzzer starts from the paths that matter.
std::string shapedPayload(Op op, const std::string& address, uint8_t variant, Input& in)
{
    const std::string code = codeOf(op);
    std::string payload;
    switch (variant % 4) {
    case 0: { // positive, in the format the operation expects
        std::string data;
        if (op == Op::CommTagIDGet)
            data = std::string(1, static_cast<char>('1' + in.byte() % 9)) + "0123456789ABCDEF";
        else if (op == Op::CommReadBlock)
            data = address + "00112233445566778899AABBCCDDEEFF";
        else if (takesBlock(op) || takesSlot(op))
            data = address;
        else if (op == Op::CommVersion)
            data = printable(in.bytes(in.byte()));
        if ((variant & 4) && op != Op::CommVersion) { // a reader may send its hex digits in lowercase
            for (char& c : data)
                c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        payload = code + "+" + data;
        break;
    }
    case 1: // negative, with any code
        payload = code + "-" + hex2(in.byte());
        break;
    case 2: // a report, as continuous mode interleaves them
        payload = "A0*" + std::string(1, static_cast<char>('1' + in.byte() % 9)) + "E004000000000001";
        break;
    case 3: // the code and status of a reply, then anything
        payload = code + ((variant & 4) ? "+" : "-") + printable(in.bytes(in.byte() % 40));
        break;
    }
    return payload.substr(0, orvelink::kMaxPayload);
}

// The line's chunks: each is what one read returns.
std::vector<std::string> buildScript(Input& in, uint16_t seq, const std::string& address)
{
    std::vector<std::string> script;
    while (!in.empty()) {
        const uint8_t head = in.byte();
        std::string chunk;
        switch (head & 3) {
        case 0:
            chunk = in.bytes(in.byte());
            break;
        case 1:
            chunk = orvelink::encodeFrame(seq, printable(in.bytes(in.byte())));
            break;
        case 2: {
            const uint16_t other = static_cast<uint16_t>(in.byte() << 8 | in.byte());
            chunk = orvelink::encodeFrame(other, printable(in.bytes(in.byte())));
            break;
        }
        case 3: {
            const uint8_t variant = in.byte();
            const uint16_t s = (variant % 4 == 2) ? static_cast<uint16_t>(variant) : seq;
            chunk = orvelink::encodeFrame(s, shapedPayload(kOp, address, variant, in));
            break;
        }
        }
        if ((head & 4) && chunk.size() > 1) {
            const size_t at = 1 + (head >> 3) % (chunk.size() - 1); // torn across two reads
            script.push_back(chunk.substr(0, at));
            script.push_back(chunk.substr(at));
        } else {
            script.push_back(chunk);
        }
    }
    return script;
}

// ------------------------------------------------------------ the library's side

uint16_t lastSeq = 0; // the library's sequence survives from one input to the next; see learnSeq

uint16_t nextSeq()
{
    return static_cast<uint16_t>(lastSeq % 0xFFFF + 1);
}

void noteRequests()
{
    if (!fuzzline::line().requests.empty())
        lastSeq = fuzzline::line().requests.back().seq;
}

// A buffer of exactly the size the library is told about, so that one byte more is caught.
struct Buffer {
    explicit Buffer(size_t size) : bytes(new char[size]), size(size) { std::memset(bytes.get(), '#', size); }
    std::unique_ptr<char[]> bytes;
    size_t size;
    char* get() { return bytes.get(); }
    std::string text() const
    {
        const void* end = std::memchr(bytes.get(), '\0', size);
        expect(end != nullptr, "buffer not terminated", std::string(bytes.get(), size));
        return std::string(bytes.get());
    }
};

struct Texts {
    std::string sent;
    std::string received;
};

Texts returnData()
{
    Buffer cmd(READER_CMDBUF_SIZE);
    Buffer data(READER_DATABUF_SIZE);
    int32_t scratch = 0;
    CommGetReturnData(0, &scratch, cmd.get(), data.get());
    return {cmd.text(), data.text()};
}

// A poll, checked against the newest well-formed report among the frames seen before it and
// those in what it reads itself; the decoder has been fed everything before.
void checkPoll(orvelink::Decoder& decoder, std::vector<orvelink::Frame> seen)
{
    Buffer cmd(READER_CMDBUF_SIZE);
    Buffer data(READER_DATABUF_SIZE);
    std::strcpy(cmd.get(), "untouched");
    std::strcpy(data.get(), "untouched");
    const std::string& delivered = fuzzline::line().delivered;
    const size_t before = delivered.size();
    const int32_t status = CommRead(0, nullptr, cmd.get(), data.get());
    decoder.feed(delivered.data() + before, delivered.size() - before, seen);
    const orvelink::Frame* report = newestReport(seen);
    if (!report) {
        expect(status == 0, "poll shows a report that never came", cmd.text() + " " + data.text());
        expect(cmd.text() == "untouched" && data.text() == "untouched", "an empty poll wrote its buffers");
        return;
    }
    expect(status != 0, "poll lost a report", report->payload);
    expect(cmd.text() == "A0 " + hex4(report->seq), "poll header", cmd.text());
    expect(data.text() == upperText(report->payload.substr(3)), "poll data", data.text());
}

int32_t call(Op op, int32_t address, char* text, Buffer& out)
{
    switch (op) {
    case Op::CommOpen: return CommOpen(0, 1);
    case Op::CommRead: return CommRead(0, nullptr, nullptr, nullptr);
    case Op::CommTagIDAutoGet: return CommTagIDAutoGet(0);
    case Op::CommTagIDGet: return CommTagIDGet(0, out.get(), 1);
    case Op::CommReadBlock: return CommReadBlock(0, address, out.get());
    case Op::CommWriteBlock: return CommWriteBlock(0, address, text);
    case Op::CommSelectKey: return CommSelectKey(0, address);
    case Op::CommLoadKey: return CommLoadKey(0, address, text);
    case Op::CommTempKey: return CommTempKey(0, address, text);
    case Op::CommVersion: return CommVersion(0, out.get());
    case Op::CommReset: return CommReset(0);
    case Op::CommBuzzerBeep: return CommBuzzerBeep(0);
    case Op::CommClose:
    case Op::CommGetReturnData: break;
    }
    return 0;
}

bool fillsBuffer(Op op)
{
    return op == Op::CommTagIDGet || op == Op::CommReadBlock || op == Op::CommVersion;
}

// Polls only: every chunk is one poll's worth of line.
void fuzzPolls(Input& in)
{
    fuzzline::line().flowing = true;
    std::vector<std::string> script = buildScript(in, 1, "00");
    orvelink::Decoder decoder;
    for (const std::string& chunk : script) {
        fuzzline::line().script.assign(1, chunk);
        checkPoll(decoder, {});
    }
}

void fuzzExchange(Input& in)
{
    fuzzline::Line& line = fuzzline::line();
    const uint8_t argument = in.byte();
    const uint8_t flags = in.byte();

    int32_t address = 0;
    if (takesBlock(kOp))
        address = argument % 64;
    else if (takesSlot(kOp))
        address = 1 + argument % 32;
    const std::string addressHex = hex2(static_cast<unsigned>(address));

    std::string data;
    if (const size_t digits = dataDigits(kOp)) {
        static const char kDigits[] = "0123456789abcdefABCDEF";
        const std::string raw = (flags & 4) ? in.bytes(digits) : std::string();
        for (size_t i = 0; i < digits; ++i)
            data += kDigits[i < raw.size() ? static_cast<uint8_t>(raw[i]) % 22 : (i * 7) % 22];
    }
    std::vector<char> text(data.begin(), data.end());
    text.push_back('\0');

    if (kOp != Op::CommOpen) {
        expect(CommOpen(0, 1) != 0, "the scripted open failed", returnData().received);
        noteRequests();
        line.requests.clear();
    } else {
        line.answerHello = false;
    }
    const orvelink::IoResult writes[] = {orvelink::IoResult::Ok, orvelink::IoResult::Ok, orvelink::IoResult::Timeout,
                                         orvelink::IoResult::Lost};
    line.writeResult = writes[flags & 3];

    const uint16_t seq = nextSeq();
    const std::vector<std::string> script = buildScript(in, seq, addressHex);
    line.script.assign(script.begin(), script.end());

    Buffer out(READER_DATABUF_SIZE);
    const int32_t status = call(kOp, address, text.data(), out);
    const size_t deliveredByCall = line.delivered.size();
    noteRequests();

    // Exactly this operation's request went out, with the sequence after the last one.
    std::string request = codeOf(kOp);
    if (takesBlock(kOp) || takesSlot(kOp))
        request += addressHex;
    for (const char c : data)
        request += upper(c);
    expect(line.requests.size() == 1, "requests sent", std::to_string(line.requests.size()));
    expect(line.requests[0].payload == request, "request payload", line.requests[0].payload);
    expect(line.requests[0].seq == seq, "request sequence", std::to_string(line.requests[0].seq));

    // The reply the host must take.
    std::vector<orvelink::Frame> frames = orvelink::decodeFrames(line.delivered.data(), line.delivered.size());
    std::optional<Outcome> expected;
    for (const orvelink::Frame& f : frames) {
        if (f.seq == seq && !(f.payload.size() >= 3 && f.payload[2] == '*')) {
            expected = judge(kOp, addressHex, f.payload);
            break;
        }
    }
    std::string reason;
    if (line.writeResult == orvelink::IoResult::Timeout)
        reason = "Line busy";
    else if (line.writeResult == orvelink::IoResult::Lost || !expected)
        reason = "Line lost";
    if (!reason.empty())
        expected = Outcome{false, reason};
    bool lost = reason == "Line lost";

    std::string received = expected->text;
    if (kOp == Op::CommOpen) {
        lost = lost || !expected->success; // a failed open keeps no port
        received = expected->success ? "Open fuzz1" : (expected->text == "No reply" ? "No reader" : expected->text);
    }
    const Texts texts = returnData();
    expect((status != 0) == expected->success, "status", std::to_string(status) + " for " + expected->text);
    expect(texts.received == cut(received, READER_DATABUF_SIZE), "received text", texts.received + " / " + received);
    const std::string sent = kOp == Op::CommOpen ? "COM1"
        : std::string(codeOf(kOp)) + ((takesBlock(kOp) || takesSlot(kOp)) ? " " + addressHex : "");
    expect(texts.sent == sent, "sent text", texts.sent);
    if (fillsBuffer(kOp))
        expect(out.text() == texts.received, "the operation's own buffer", out.text());
    expect(line.open == !lost, "port state after", lost ? "should be closed" : "should be open");

    // The poll that follows: reports seen during the exchange, and in what it reads itself.
    std::vector<orvelink::Frame> seen;
    orvelink::Decoder decoder;
    decoder.feed(line.delivered.data(), deliveredByCall, seen);
    // Reports that came with the hello's reply are a previous session's; a lost line keeps none.
    if (kOp == Op::CommOpen || lost)
        seen.clear();
    checkPoll(decoder, seen);
}

} // namespace

// A process starts its sequence at a random number: one open before the first input shows it.
void learnSeq()
{
    static const bool learnt = [] {
        fuzzline::line().clear();
        CommOpen(0, 1);
        noteRequests();
        CommClose(0);
        return true;
    }();
    (void)learnt;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    learnSeq();
    fuzzline::line().clear();
    Input in(data, size);
    if (kOp == Op::CommRead) {
        if (CommOpen(0, 1) == 0)
            fail("the scripted open failed", "");
        noteRequests();
        fuzzPolls(in);
    } else {
        fuzzExchange(in);
    }
    CommClose(0);
    expect(!fuzzline::line().open, "CommClose left the port open");
    return 0;
}
