// The reader's commands: building requests, parsing them (the reader's side) and parsing
// replies (the host's side). Pure functions over payload text, shared by library and simulator.
#pragma once

#include "reader.h"
#include "reasons.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace orvelink {

constexpr int kBaud = 19200;
constexpr int kReplyTimeoutMs = 400; // from the request's last byte written to the reply's last byte
constexpr int kWriteTimeoutMs = 100; // for handing the request to the line

// The numbers hosts rely on, named once in reader.h.
constexpr int kBlocks = READER_BLOCKS;
constexpr int kBlocksPerSector = READER_BLOCKS_PER_SECTOR;
constexpr int kSectors = kBlocks / kBlocksPerSector;
constexpr int kSlots = READER_SLOTS;
constexpr size_t kIdDigits = READER_ID_DIGITS;
constexpr size_t kBlockDigits = READER_BLOCK_DIGITS;
constexpr size_t kKeyDigits = READER_KEY_DIGITS;

// In the order of kCommands below: a new command is a value here and a row there.
enum class Command {
    Hello,
    AutoGet,
    OnceGet,
    ReadBlock,
    WriteBlock,
    SelectKey,
    LoadKey,
    TempKey,
    Version,
    Reset,
    Beep,
};

// What follows the code in a request: a block (00-3F), a slot (01-20), or nothing.
enum class Address { None, Block, Slot };

// What a positive reply carries after "<code>+", and what the host makes of it.
enum class ReplyShape {
    Empty,      // nothing; the host shows "OK"
    Echo,       // the address, echoed; "OK"
    Identifier, // the count of tags (1-9) and the identifier; both
    BlockData,  // the block echoed and its data; the code, the block and the data
    Text,       // any text (the version); as it is
};

struct CommandInfo {
    Command command;
    const char* code;
    Address address;
    size_t dataDigits; // hex digits after the address
    bool secret;       // the data is a key: never shown, never traced
    ReplyShape reply;
};

constexpr CommandInfo kCommands[] = {
    {Command::Hello, "E0", Address::None, 0, false, ReplyShape::Empty}, // stop continuous mode; is a reader there
    {Command::AutoGet, "A0", Address::None, 0, false, ReplyShape::Empty}, // continuous identification
    {Command::OnceGet, "A1", Address::None, 0, false, ReplyShape::Identifier},
    {Command::ReadBlock, "K0", Address::Block, 0, false, ReplyShape::BlockData},
    {Command::WriteBlock, "K1", Address::Block, kBlockDigits, false, ReplyShape::Echo},
    {Command::SelectKey, "K2", Address::Slot, 0, false, ReplyShape::Echo},
    {Command::LoadKey, "K3", Address::Slot, kKeyDigits, true, ReplyShape::Echo},
    {Command::TempKey, "K4", Address::Slot, kKeyDigits, true, ReplyShape::Echo},
    {Command::Version, "E1", Address::None, 0, false, ReplyShape::Text},
    {Command::Reset, "E2", Address::None, 0, false, ReplyShape::Empty},
    {Command::Beep, "E3", Address::None, 0, false, ReplyShape::Empty},
};

constexpr bool inEnumOrder()
{
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        if (static_cast<size_t>(kCommands[i].command) != i)
            return false;
    }
    return true;
}
static_assert(inEnumOrder() && std::size(kCommands) == static_cast<size_t>(Command::Beep) + 1,
              "one row of kCommands for each Command, in its order");

constexpr const CommandInfo& info(Command command)
{
    return kCommands[static_cast<size_t>(command)];
}
const CommandInfo* infoForCode(std::string_view code);
// The digits of the address in a request and its echo: two, or none.
constexpr size_t addressDigits(Address address)
{
    return address == Address::None ? 0 : 2;
}

// Reader error codes, carried as two hex digits after '-': the numbers are in reasons.h's list.
enum ReaderError : int {
    kNoTag = readerCode(Reason::NoTag),
    kAuthFailed = readerCode(Reason::AuthFailed),
    kBadArgument = readerCode(Reason::BadArgument),
    kUnknownCommand = readerCode(Reason::UnknownCommand),
    kBadFormat = readerCode(Reason::BadFormat),
    kReadOnly = readerCode(Reason::ReadOnly),
};

constexpr char kPositive = '+';
constexpr char kNegative = '-';
constexpr char kReportMark = '*';

std::string_view commandCode(Command command);

struct Request {
    Command command = Command::Hello;
    int address = 0;  // block for K0/K1, slot for K2-K4
    std::string data; // block data for K1, key for K3/K4
};

// Why the host must not send this request (Reason::None when it may): nothing goes on the line otherwise.
Reason validate(const Request& request);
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
// "<code>+", the address echoed when the command's reply echoes it, then data.
std::string positiveReply(const Request& request, std::string_view data);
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
    Reason reason = Reason::None; // why it failed, for Negative and Malformed
    std::string text;             // the result, for Positive (its hex digits uppercase)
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
