#include "protocol.h"

#include "hex.h"

namespace orvelink {

namespace {

struct CommandInfo {
    Command command;
    const char* code;
};

constexpr CommandInfo kCommands[] = {
    {Command::Hello, "E0"},     {Command::AutoGet, "A0"},   {Command::OnceGet, "A1"},
    {Command::ReadBlock, "K0"}, {Command::WriteBlock, "K1"}, {Command::SelectKey, "K2"},
    {Command::LoadKey, "K3"},   {Command::TempKey, "K4"},   {Command::Version, "E1"},
    {Command::Reset, "E2"},     {Command::Beep, "E3"},
};

bool takesBlock(Command c)
{
    return c == Command::ReadBlock || c == Command::WriteBlock;
}

bool takesSlot(Command c)
{
    return c == Command::SelectKey || c == Command::LoadKey || c == Command::TempKey;
}

bool takesKey(Command c)
{
    return c == Command::LoadKey || c == Command::TempKey;
}

bool hasAddress(Command c)
{
    return takesBlock(c) || takesSlot(c);
}

bool addressInRange(Command c, int address)
{
    if (takesBlock(c))
        return address >= 0 && address < kBlocks;
    if (takesSlot(c))
        return address >= 1 && address <= kSlots;
    return true;
}

size_t dataDigits(Command c)
{
    if (c == Command::WriteBlock)
        return kBlockDigits;
    return takesKey(c) ? kKeyDigits : 0;
}

Reply malformed()
{
    return {ReplyKind::Malformed, 0, "Bad reply"};
}

Reply positive(std::string text)
{
    return {ReplyKind::Positive, 0, std::move(text)};
}

// The block or slot a reply echoes: two hex digits, in either case.
bool echoes(std::string_view digits, int address)
{
    const auto value = digits.size() == 2 ? parseHex(digits) : std::nullopt;
    return value && static_cast<int>(*value) == address;
}

// The positive reply's data after "<code>+", checked against what this command returns.
Reply parsePositive(const Request& request, std::string_view data)
{
    switch (request.command) {
    case Command::Hello:
    case Command::AutoGet:
    case Command::Reset:
    case Command::Beep:
        return data.empty() ? positive("OK") : malformed();
    case Command::OnceGet:
        if (data.size() == 1 + kIdDigits && data[0] >= '1' && data[0] <= '9' && isHex(data.substr(1), kIdDigits))
            return positive(upperHex(data));
        return malformed();
    case Command::ReadBlock:
        if (data.size() == 2 + kBlockDigits && echoes(data.substr(0, 2), request.address) && isHex(data.substr(2), kBlockDigits))
            return positive(std::string(commandCode(request.command)) + upperHex(data));
        return malformed();
    case Command::WriteBlock:
    case Command::SelectKey:
    case Command::LoadKey:
    case Command::TempKey:
        return echoes(data, request.address) ? positive("OK") : malformed();
    case Command::Version:
        return positive(std::string(data));
    }
    return malformed();
}

} // namespace

std::string_view commandCode(Command command)
{
    for (const auto& info : kCommands) {
        if (info.command == command)
            return info.code;
    }
    return "??";
}

std::optional<Command> commandFromCode(std::string_view code)
{
    for (const auto& info : kCommands) {
        if (code == info.code)
            return info.command;
    }
    return std::nullopt;
}

std::string_view errorText(int error)
{
    switch (error) {
    case kNoTag:
        return "No tag";
    case kAuthFailed:
        return "Auth failed";
    case kBadArgument:
        return "Bad argument";
    case kUnknownCommand:
        return "Unknown command";
    case kBadFormat:
        return "Bad format";
    case kReadOnly:
        return "Read-only block";
    default:
        return "Reader error";
    }
}

std::string_view validate(const Request& request)
{
    const Command c = request.command;
    if (takesBlock(c) && !addressInRange(c, request.address))
        return "Bad block";
    if (takesSlot(c) && !addressInRange(c, request.address))
        return "Bad slot";
    const size_t digits = dataDigits(c);
    if (digits != 0 && !isHex(request.data, digits))
        return c == Command::WriteBlock ? "Bad block data" : "Bad key";
    return {};
}

std::string requestPayload(const Request& request)
{
    std::string payload(commandCode(request.command));
    if (hasAddress(request.command))
        payload += hexNumber(static_cast<uint32_t>(request.address), 2);
    if (dataDigits(request.command) != 0)
        payload += upperHex(request.data);
    return payload;
}

std::string sentHeader(const Request& request)
{
    std::string header(commandCode(request.command));
    if (hasAddress(request.command) && request.address >= 0 && request.address <= 0xFF)
        header += " " + hexNumber(static_cast<uint32_t>(request.address), 2);
    else if (hasAddress(request.command))
        header += " ??";
    return header;
}

ParsedRequest parseRequest(std::string_view payload)
{
    const auto command = commandFromCode(payload.substr(0, 2));
    if (payload.size() < 2 || !command)
        return {std::nullopt, kUnknownCommand};
    Request request;
    request.command = *command;
    std::string_view rest = payload.substr(2);
    const size_t digits = dataDigits(*command);
    const size_t expected = (hasAddress(*command) ? 2 : 0) + digits;
    if (rest.size() != expected)
        return {std::nullopt, kBadFormat};
    if (hasAddress(*command)) {
        const auto address = parseHex(rest.substr(0, 2));
        if (!address)
            return {std::nullopt, kBadFormat};
        request.address = static_cast<int>(*address);
        rest.remove_prefix(2);
    }
    if (digits != 0) {
        if (!isHex(rest, digits))
            return {std::nullopt, kBadFormat};
        request.data = upperHex(rest);
    }
    if (!addressInRange(*command, request.address))
        return {std::nullopt, kBadArgument};
    return {request, 0};
}

std::string positiveReply(Command command, std::string_view data)
{
    std::string reply(commandCode(command));
    reply += kPositive;
    reply += data;
    return reply;
}

std::string negativeReply(std::string_view code, int error)
{
    std::string reply(code);
    reply += kNegative;
    reply += hexNumber(static_cast<uint32_t>(error), 2);
    return reply;
}

Reply parseReply(const Request& request, std::string_view payload)
{
    // The sequence has chosen this frame: unless it is a report, it is the reply, well formed or not.
    if (isReport(payload))
        return {};
    if (payload.size() < 3 || payload.substr(0, 2) != commandCode(request.command))
        return malformed();
    const char status = payload[2];
    const std::string_view data = payload.substr(3);
    if (status == kNegative) {
        const auto error = parseHex(data);
        if (data.size() != 2 || !error)
            return malformed();
        const int code = static_cast<int>(*error);
        return {ReplyKind::Negative, code, std::string(errorText(code))};
    }
    if (status == kPositive)
        return parsePositive(request, data);
    return malformed();
}

bool isReport(std::string_view payload)
{
    return payload.size() >= 3 && payload[2] == kReportMark;
}

std::optional<Report> parseReport(std::string_view payload)
{
    if (payload.size() != 4 + kIdDigits || payload.substr(0, 3) != "A0*")
        return std::nullopt;
    const char count = payload[3];
    if (count < '1' || count > '9' || !isHex(payload.substr(4), kIdDigits))
        return std::nullopt;
    return Report{count, upperHex(payload.substr(4))};
}

std::string reportPayload(int tagsInField, std::string_view id)
{
    const int count = tagsInField < 1 ? 1 : (tagsInField > 9 ? 9 : tagsInField);
    std::string payload = "A0*";
    payload += static_cast<char>('0' + count);
    payload += id;
    return payload;
}

std::string reportHeader(uint16_t seq)
{
    return "A0 " + hexNumber(seq, 4);
}

std::string reportText(const Report& report)
{
    return std::string(1, report.count) + report.id;
}

} // namespace orvelink
