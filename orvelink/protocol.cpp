#include "protocol.h"

#include "hex.h"

namespace orvelink {

namespace {

bool addressInRange(Address kind, int address)
{
    switch (kind) {
    case Address::Block: return address >= 0 && address < kBlocks;
    case Address::Slot: return address >= 1 && address <= kSlots;
    case Address::None: return true;
    }
    return true;
}

Reply malformed()
{
    return {ReplyKind::Malformed, 0, Reason::BadReply, {}};
}

Reply positive(std::string text)
{
    return {ReplyKind::Positive, 0, Reason::None, std::move(text)};
}

// A positive reply's text: prefix, then data with its hex digits uppercase, built in one buffer.
Reply positiveUpper(std::string_view prefix, std::string_view data)
{
    std::string text;
    text.reserve(prefix.size() + data.size());
    text.append(prefix);
    appendUpperHex(text, data);
    return positive(std::move(text));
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
    switch (info(request.command).reply) {
    case ReplyShape::Empty:
        return data.empty() ? positive("OK") : malformed();
    case ReplyShape::Echo:
        return echoes(data, request.address) ? positive("OK") : malformed();
    case ReplyShape::Identifier:
        if (data.size() == 1 + kIdDigits && data[0] >= '1' && data[0] <= '9' && isHex(data.substr(1), kIdDigits))
            return positiveUpper({}, data);
        return malformed();
    case ReplyShape::BlockData:
        if (data.size() == 2 + kBlockDigits && echoes(data.substr(0, 2), request.address) && isHex(data.substr(2), kBlockDigits))
            return positiveUpper(info(request.command).code, data);
        return malformed();
    case ReplyShape::Text:
        return positive(std::string(data));
    }
    return malformed();
}

} // namespace

const CommandInfo* infoForCode(std::string_view code)
{
    for (const auto& row : kCommands) {
        if (code == row.code)
            return &row;
    }
    return nullptr;
}

std::string_view commandCode(Command command)
{
    return info(command).code;
}

Reason validate(const Request& request)
{
    const CommandInfo& row = info(request.command);
    if (!addressInRange(row.address, request.address))
        return row.address == Address::Block ? Reason::BadBlock : Reason::BadSlot;
    if (row.dataDigits != 0 && !isHex(request.data, row.dataDigits))
        return row.secret ? Reason::BadKey : Reason::BadBlockData;
    return Reason::None;
}

std::string requestPayload(const Request& request)
{
    const CommandInfo& row = info(request.command);
    // One buffer of its final size, the data uppercased in place: no copy of a key elsewhere.
    std::string payload;
    payload.reserve(2 + addressDigits(row.address) + row.dataDigits);
    payload += row.code;
    if (row.address != Address::None)
        payload += hexNumber(static_cast<uint32_t>(request.address), 2);
    if (row.dataDigits != 0)
        appendUpperHex(payload, request.data);
    return payload;
}

std::string sentHeader(const Request& request)
{
    const CommandInfo& row = info(request.command);
    std::string header(row.code);
    if (row.address == Address::None)
        return header;
    header += ' ';
    header += request.address >= 0 && request.address <= 0xFF ? hexNumber(static_cast<uint32_t>(request.address), 2) : "??";
    return header;
}

ParsedRequest parseRequest(std::string_view payload)
{
    const CommandInfo* row = payload.size() < 2 ? nullptr : infoForCode(payload.substr(0, 2));
    if (!row)
        return {std::nullopt, kUnknownCommand};
    Request request;
    request.command = row->command;
    std::string_view rest = payload.substr(2);
    const size_t addressAt = addressDigits(row->address);
    if (rest.size() != addressAt + row->dataDigits)
        return {std::nullopt, kBadFormat};
    if (addressAt != 0) {
        const auto address = parseHex(rest.substr(0, addressAt));
        if (!address)
            return {std::nullopt, kBadFormat};
        request.address = static_cast<int>(*address);
        rest.remove_prefix(addressAt);
    }
    if (row->dataDigits != 0) {
        if (!isHex(rest, row->dataDigits))
            return {std::nullopt, kBadFormat};
        request.data = upperHex(rest);
    }
    if (!addressInRange(row->address, request.address))
        return {std::nullopt, kBadArgument};
    return {request, 0};
}

std::string positiveReply(const Request& request, std::string_view data)
{
    const CommandInfo& row = info(request.command);
    std::string reply(row.code);
    reply += kPositive;
    if (row.reply == ReplyShape::Echo || row.reply == ReplyShape::BlockData)
        reply += hexNumber(static_cast<uint32_t>(request.address), 2);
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
        return {ReplyKind::Negative, code, codeReason(code), {}};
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
