// The reader's commands: building requests, parsing them (the reader's side) and parsing
// replies (the host's side). Pure functions over payload text, shared by library and simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelink {

constexpr int kBaud = 19200;
constexpr int kReplyTimeoutMs = 400; // from the request's last byte written to the reply's last byte
constexpr int kWriteTimeoutMs = 100; // for handing the request to the line

constexpr int kBlocks = 64;
constexpr int kBlocksPerSector = 4;
constexpr int kSectors = kBlocks / kBlocksPerSector;
constexpr int kSlots = 32;
constexpr size_t kIdDigits = 16;
constexpr size_t kBlockDigits = 32;
constexpr size_t kKeyDigits = 12;

enum class Command {
    Hello,      // E0: stop continuous identification, check that a reader answers
    AutoGet,    // A0: continuous identification
    OnceGet,    // A1: identify once
    ReadBlock,  // K0
    WriteBlock, // K1
    SelectKey,  // K2
    LoadKey,    // K3
    TempKey,    // K4
    Version,    // E1
    Reset,      // E2
    Beep,       // E3
};

// Reader error codes, carried as two hex digits after '-'.
enum ReaderError : int {
    kNoTag = 0x01,
    kAuthFailed = 0x02,
    kBadArgument = 0x03,
    kUnknownCommand = 0x04,
    kBadFormat = 0x05,
    kReadOnly = 0x06,
};

constexpr char kPositive = '+';
constexpr char kNegative = '-';
constexpr char kReportMark = '*';

std::string_view commandCode(Command command);
std::optional<Command> commandFromCode(std::string_view code);
std::string_view errorText(int error); // short words for DataBuf

struct Request {
    Command command = Command::Hello;
    int address = 0;  // block for K0/K1, slot for K2-K4
    std::string data; // block data for K1, key for K3/K4
};

// Why the host must not send this request (empty when it may): nothing goes on the line otherwise.
std::string_view validate(const Request& request);
// Wire payload of a valid request; hex is sent uppercase.
std::string requestPayload(const Request& request);
// What the host shows as sent: code and address, never data or key; at most 9 characters.
std::string sentHeader(const Request& request);

// The reader's side: a request payload, or the error code to answer with.
struct ParsedRequest {
    std::optional<Request> request;
    int error = 0;
};
ParsedRequest parseRequest(std::string_view payload);
std::string positiveReply(Command command, std::string_view data);
std::string negativeReply(std::string_view code, int error);

// The host's side of one exchange: a payload that came with the request's sequence.
enum class ReplyKind {
    NotMine,   // a report: keep waiting
    Positive,
    Negative,
    Malformed, // the reply, but not in this command's format
};
struct Reply {
    ReplyKind kind = ReplyKind::NotMine;
    int error = 0;
    std::string text; // DataBuf text: the result (its hex digits uppercase), or the reason
};
Reply parseReply(const Request& request, std::string_view payload);

// Unsolicited tag reports in continuous mode: "A0*" + count digit + identifier.
struct Report {
    char count = '1';
    std::string id;
};
bool isReport(std::string_view payload);
std::optional<Report> parseReport(std::string_view payload);
std::string reportPayload(int tagsInField, std::string_view id);
std::string reportHeader(uint16_t seq); // CmdBuf text of a report: "A0 " + sequence
std::string reportText(const Report& report); // DataBuf text: count digit + identifier, 17 characters

} // namespace orvelink
