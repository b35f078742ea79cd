// Command texts without a line: what the host sends, refuses and makes of each reply.
#include "check.h"
#include "frame.h"
#include "protocol.h"
#include "trace.h"

#include <cctype>
#include <string>

using namespace orvelink;

namespace {

// 32 hex digits for a block and 16 for an identifier, both in upper case, the form the parsers
// must produce whatever case comes in.
const std::string kData = "00112233445566778899AABBCCDDEEFF";
const std::string kId = "04A1B2C3D4E5F607";

std::string lower(std::string text)
{
    // The cast matters because tolower is undefined for a negative char other than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Turns a kind into a word, so that a failed comparison prints "Malformed" and not a bare number.
// A new kind needs a case here, or it shows up as "?".
std::string kindName(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::NotMine: return "NotMine";
    case ReplyKind::Positive: return "Positive";
    case ReplyKind::Negative: return "Negative";
    case ReplyKind::Malformed: return "Malformed";
    }
    return "?";
}

} // namespace

TEST_CASE("protocol.validate")
{
    // The rows sit on both sides of each limit: blocks 0 to 63, slots 1 to 32, 32 hex digits of
    // block data and 12 of a key, in either case. Two of the bad data texts have the right length
    // and fail on one character, a final G and a leading space. No row breaks both address and
    // data, so the order of those two checks is not fixed here.
    const struct {
        Command command;
        int address;
        std::string data;
        Reason reason;
    } rows[] = {
        {Command::ReadBlock, 0, "", Reason::None},
        {Command::ReadBlock, 63, "", Reason::None},
        {Command::ReadBlock, 64, "", Reason::BadBlock},
        {Command::ReadBlock, -1, "", Reason::BadBlock},
        {Command::WriteBlock, 5, kData, Reason::None},
        {Command::WriteBlock, 5, "00112233445566778899aabbccddeeff", Reason::None},
        {Command::WriteBlock, 64, kData, Reason::BadBlock},
        {Command::WriteBlock, 5, kData.substr(1), Reason::BadBlockData},
        {Command::WriteBlock, 5, kData + "0", Reason::BadBlockData},
        {Command::WriteBlock, 5, "0011223344556677889900AABBCCDDEG", Reason::BadBlockData},
        {Command::WriteBlock, 5, "", Reason::BadBlockData},
        {Command::WriteBlock, 5, " 0112233445566778899AABBCCDDEEFF", Reason::BadBlockData},
        {Command::SelectKey, 0, "", Reason::BadSlot},
        {Command::SelectKey, 1, "", Reason::None},
        {Command::SelectKey, 32, "", Reason::None},
        {Command::SelectKey, 33, "", Reason::BadSlot},
        {Command::LoadKey, 1, "FFFFFFFFFFFF", Reason::None},
        {Command::LoadKey, 0, "FFFFFFFFFFFF", Reason::BadSlot},
        {Command::LoadKey, 1, "FFFFFFFFFFF", Reason::BadKey},
        {Command::LoadKey, 1, "FFFFFFFFFFFFF", Reason::BadKey},
        {Command::TempKey, 32, "a0a1a2a3a4a5", Reason::None},
        {Command::TempKey, 33, "A0A1A2A3A4A5", Reason::BadSlot},
        {Command::TempKey, 2, "A0A1A2A3A4AZ", Reason::BadKey},
        {Command::TempKey, 2, "", Reason::BadKey},
    };
    for (const auto& row : rows) {
        // The label names the command, address and data of the row, since one check line serves
        // them all.
        check::With with(std::string(commandCode(row.command)) + " " + std::to_string(row.address) + " '" + row.data
                         + "'");
        CHECK_EQ(static_cast<int>(validate({row.command, row.address, row.data})), static_cast<int>(row.reason));
    }
}

TEST_CASE("protocol.request_texts")
{
    // Addresses go out as two upper-case hex digits, so block 63 becomes 3F, slot 32 becomes 20
    // and slot 10 becomes 0A. Data is raised to upper case as well. The header puts a space
    // between code and address and leaves the data out, so key digits do not appear in it.
    const struct {
        Request request;
        std::string payload;
        std::string header;
    } rows[] = {
        {{Command::Hello, 0, ""}, "E0", "E0"},
        {{Command::AutoGet, 0, ""}, "A0", "A0"},
        {{Command::OnceGet, 0, ""}, "A1", "A1"},
        {{Command::ReadBlock, 63, ""}, "K03F", "K0 3F"},
        {{Command::WriteBlock, 5, "00112233445566778899aabbccddeeff"}, "K105" + kData, "K1 05"},
        {{Command::SelectKey, 32, ""}, "K220", "K2 20"},
        {{Command::LoadKey, 1, "a0a1a2a3a4a5"}, "K301A0A1A2A3A4A5", "K3 01"},
        {{Command::TempKey, 10, "FFFFFFFFFFFF"}, "K40AFFFFFFFFFFFF", "K4 0A"},
        {{Command::Version, 0, ""}, "E1", "E1"},
        {{Command::Reset, 0, ""}, "E2", "E2"},
        {{Command::Beep, 0, ""}, "E3", "E3"},
    };
    for (const auto& row : rows) {
        check::With with(row.payload);
        CHECK_EQ(requestPayload(row.request), row.payload);
        CHECK_EQ(sentHeader(row.request), row.header);
    }
    // Refused requests still get a header, and it must fit CmdBuf whatever the console passed.
    for (const int address : {-2147483647 - 1, -1, 64, 1000, 2147483647}) {
        // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, and
        // negating it would give the list a second, wider type.
        check::With with("address " + std::to_string(address));
        // Printed in full as hex, 2147483647 would give "K1 7FFFFFFF", which is 11 characters.
        // Nine plus the terminator is what the buffer takes.
        CHECK(sentHeader({Command::WriteBlock, address, ""}).size() <= 9);
        CHECK(sentHeader({Command::TempKey, address, ""}).size() <= 9);
    }
}

TEST_CASE("protocol.reply_parsing")
{
    // A reply is judged against the request it should answer, so the same payload can be good for
    // one of these and malformed for another. The numbers 5 and 3 are the echoes that the replies
    // must repeat.
    const Request once{Command::OnceGet, 0, ""};
    const Request read5{Command::ReadBlock, 5, ""};
    const Request write5{Command::WriteBlock, 5, kData};
    const Request select3{Command::SelectKey, 3, ""};
    const Request version{Command::Version, 0, ""};
    const Request reset{Command::Reset, 0, ""};
    const struct {
        const char* what;
        Request request;
        std::string payload;
        ReplyKind kind;
        std::string text;
        Reason reason;
    } rows[] = {
        {"once", once, "A1+1" + kId, ReplyKind::Positive, "1" + kId, Reason::None},
        {"once, three tags", once, "A1+3" + kId, ReplyKind::Positive, "3" + kId, Reason::None},
        {"once, lowercase", once, "A1+1" + lower(kId), ReplyKind::Positive, "1" + kId, Reason::None},
        {"once, no tag", once, "A1-01", ReplyKind::Negative, {}, Reason::NoTag},
        {"once, count 0", once, "A1+0" + kId, ReplyKind::Malformed, {}, Reason::BadReply},
        {"once, short identifier", once, "A1+1" + kId.substr(1), ReplyKind::Malformed, {}, Reason::BadReply},
        {"once, a report is not the reply", once, "A0*1" + kId, ReplyKind::NotMine, "", Reason::None},
        {"read", read5, "K0+05" + kData, ReplyKind::Positive, "K005" + kData, Reason::None},
        {"read, lowercase", read5, "K0+05" + lower(kData), ReplyKind::Positive, "K005" + kData, Reason::None},
        {"read, lowercase echo", Request{Command::ReadBlock, 10, ""}, "K0+0a" + kData, ReplyKind::Positive, "K00A" + kData, Reason::None},
        {"read, another block's data", read5, "K0+06" + kData, ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, short data", read5, "K0+05" + kData.substr(2), ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, auth failed", read5, "K0-02", ReplyKind::Negative, {}, Reason::AuthFailed},
        {"read, unknown error", read5, "K0-7F", ReplyKind::Negative, {}, Reason::ReaderError},
        {"read, error not two digits", read5, "K0-2", ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, another command's reply", read5, "K1+05", ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, the hello's reply", read5, "E0+", ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, the answer to a short request", read5, "?\?-04", ReplyKind::Malformed, {}, Reason::BadReply},
        {"read, a report", read5, "A0*1" + kId, ReplyKind::NotMine, "", Reason::None},
        {"read, a report of another shape", read5, "K0*", ReplyKind::NotMine, "", Reason::None},
        {"write", write5, "K1+05", ReplyKind::Positive, "OK", Reason::None},
        {"write, other block", write5, "K1+06", ReplyKind::Malformed, {}, Reason::BadReply},
        {"write, read-only", write5, "K1-06", ReplyKind::Negative, {}, Reason::ReadOnly},
        {"select", select3, "K2+03", ReplyKind::Positive, "OK", Reason::None},
        {"select, no slot echo", select3, "K2+", ReplyKind::Malformed, {}, Reason::BadReply},
        {"version", version, "E1+KT-904R 2.3", ReplyKind::Positive, "KT-904R 2.3", Reason::None},
        {"reset", reset, "E2+", ReplyKind::Positive, "OK", Reason::None},
        {"reset with data", reset, "E2+X", ReplyKind::Malformed, {}, Reason::BadReply},
        {"unknown status", reset, "E2?", ReplyKind::Malformed, {}, Reason::BadReply},
        {"no status", reset, "E2", ReplyKind::Malformed, {}, Reason::BadReply},
        {"empty", reset, "", ReplyKind::Malformed, {}, Reason::BadReply},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        const Reply reply = parseReply(row.request, row.payload);
        CHECK_EQ(kindName(reply.kind), kindName(row.kind));
        // A report answers no request, so its text and reason are not compared and those two
        // columns have no effect in NotMine rows.
        if (row.kind != ReplyKind::NotMine) {
            CHECK_EQ(reply.text, row.text);
            CHECK_EQ(static_cast<int>(reply.reason), static_cast<int>(row.reason));
        }
    }
}

TEST_CASE("protocol.request_parsing")
{
    // Three errors are kept apart. A wrong number of digits or a non-hex digit is a bad format. A
    // well-formed number out of range is a bad argument: K040 is block 64, K200 slot 0 and K221
    // slot 33. A text that does not begin with a known code, which includes one shorter than two
    // characters, is an unknown command.
    const struct {
        std::string payload;
        int error;
        std::string normalised; // the request built back from what was parsed
    } rows[] = {
        {"K005", 0, "K005"},
        {"K03f", 0, "K03F"},
        {"K040", kBadArgument, ""},
        {"K0", kBadFormat, ""},
        {"K0ZZ", kBadFormat, ""},
        {"K105" + kData, 0, "K105" + kData},
        {"K105" + kData.substr(1), kBadFormat, ""},
        {"K200", kBadArgument, ""},
        {"K221", kBadArgument, ""},
        {"K301a0a1a2a3a4a5", 0, "K301A0A1A2A3A4A5"},
        {"E1", 0, "E1"},
        {"E1X", kBadFormat, ""},
        {"ZZ", kUnknownCommand, ""},
        {"E", kUnknownCommand, ""},
        {"", kUnknownCommand, ""},
    };
    for (const auto& row : rows) {
        check::With with("'" + row.payload + "'");
        const ParsedRequest parsed = parseRequest(row.payload);
        CHECK_EQ(parsed.error, row.error);
        // The request is present exactly when the error is 0, so a caller may test either one.
        CHECK_EQ(parsed.request.has_value(), row.error == 0);
        // Building the payload again shows that command, address and data all survived parsing. It
        // also shows the change of case: "K03f" comes back as "K03F".
        if (parsed.request)
            CHECK_EQ(requestPayload(*parsed.request), row.normalised);
    }
}

TEST_CASE("protocol.reports")
{
    // Built and parsed by the two ends of the same format: the payload is "A0*2" followed by the
    // identifier, and the text drops the code and the star.
    const auto report = parseReport(reportPayload(2, kId));
    REQUIRE(report.has_value());
    CHECK_EQ(reportText(*report), "2" + kId);
    // One count digit and 16 identifier digits.
    CHECK_EQ(reportText(*report).size(), size_t{17});
    CHECK_EQ(reportText(*parseReport("A0*1" + lower(kId))), "1" + kId);
    CHECK_EQ(reportHeader(0xBEEF), std::string("A0 BEEF"));
    // The count has a single digit, so 42 tags are reported as 9. A second digit would shift the
    // identifier and break the fixed length.
    CHECK_EQ(reportPayload(42, kId).substr(0, 4), std::string("A0*9"));
    // Each text breaks one rule: a count of 0, an identifier of 15 digits, a + in place of the
    // star, another command's code, and an identifier of 17 digits.
    for (const std::string& bad : {"A0*0" + kId, "A0*1" + kId.substr(1), "A0+1" + kId, "A1*1" + kId,
                                   "A0*1" + kId + "0"}) {
        check::With with(bad);
        CHECK(!parseReport(bad));
    }
}

TEST_CASE("protocol.every_command")
{
    // Each row of the command table, as the host sends it and the reader takes and answers it;
    // what the table marks secret never shows in a trace, nor the CRC that would give it away.
    const std::string digits = "0123456789ABCDEF0123456789ABCDEF";
    // The loop runs over the table itself, so a command added there is tested without a new row
    // here, provided its address kind and reply shape are among those handled below.
    for (const CommandInfo& row : kCommands) {
        check::With with(row.code);
        // Any address within range would do; a command that takes none gets 0, as in the request
        // texts above.
        const int address = row.address == Address::Block ? 5 : (row.address == Address::Slot ? 3 : 0);
        // The digits are cut to the length the table asks for, and 32 is enough for the longest
        // data, a block. They are already upper case, so the search in the trace below can look
        // for them unchanged.
        const Request request{row.command, address, digits.substr(0, row.dataDigits)};
        CHECK(validate(request) == Reason::None);
        const std::string payload = requestPayload(request);
        const ParsedRequest parsed = parseRequest(payload);
        REQUIRE(parsed.request.has_value());
        // What the reader understood must rebuild the very payload the host sent.
        CHECK_EQ(requestPayload(*parsed.request), payload);

        const std::string frame = encodeFrame(0x1234, payload);
        const std::string traced = traceLine("tx", frame);
        // A command without data has nothing to hide and counts as clear, so the next check also
        // fails if the table marks such a command secret.
        const bool clear = row.dataDigits == 0 || traced.find(request.data) != std::string::npos;
        CHECK_EQ(clear, !row.secret);
        // These are the four CRC characters, which stand just before the frame's last character.
        // The check works both ways: they must be missing for a secret command and visible for the
        // others.
        CHECK_EQ(traced.find(frame.substr(frame.size() - 5, 4)) == std::string::npos, row.secret);

        // Stays empty for the remaining reply shapes, whose positive reply carries no data of its
        // own. An identifier needs its count digit in front, as in "A1+1" and the identifier.
        std::string data;
        if (row.reply == ReplyShape::Identifier)
            data = "1" + kId;
        else if (row.reply == ReplyShape::BlockData)
            data = kData;
        else if (row.reply == ReplyShape::Text)
            data = "text";
        // The reply is built by the reader's side and parsed by the host's, so a change to the
        // format on one side alone fails here.
        const Reply reply = parseReply(request, positiveReply(request, data));
        CHECK_EQ(kindName(reply.kind), kindName(ReplyKind::Positive));
    }
}
