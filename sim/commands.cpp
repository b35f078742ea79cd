// The operator's commands on stdin: reading a line into a command and its argument, and what the
// commands do that is more than a line of the table (command_table.h).
#include "commands.h"

#include "command_table.h"
#include "console.h"
#include "hex.h"
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

using namespace orvelink;

namespace sim {

namespace {

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool parseSwitch(const std::string& text, bool& out)
{
    if (text == "on" || text == "1") {
        out = true;
        return true;
    }
    if (text == "off" || text == "0") {
        out = false;
        return true;
    }
    return false;
}

// The bytes of pairs of hex digits, spaces between them passed over; false when they are not.
bool hexBytes(const std::string& text, std::string& bytes)
{
    std::string hex;
    for (const char c : text) {
        if (c != ' ')
            hex += c;
    }
    if (hex.size() % 2 != 0 || !isHex(hex, hex.size()))
        return false;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(*parseHex(hex.substr(i, 2)));
    return true;
}

} // namespace

std::string checkRaw(const std::string& text)
{
    std::string bytes;
    return hexBytes(text, bytes) ? std::string() : "raw takes pairs of hex digits";
}

std::string checkVersion(const std::string& text)
{
    const size_t most = kMaxPayload - positiveReply(Request{Command::Version, 0, {}}, "").size();
    if (text.size() > most || encodeFrame(0, text).empty())
        return "version takes printable ASCII, at most " + std::to_string(most) + " characters";
    return {};
}

// Only what can be framed: anything else would leave the request without a reply.
std::string checkReply(const std::string& text)
{
    if (text.empty() || encodeFrame(0, text).empty())
        return "reply takes printable ASCII, 1 to " + std::to_string(kMaxPayload) + " characters (drop 1 loses a reply)";
    return {};
}

bool parseNumber(const std::string& text, long low, long high, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= low && out <= high;
}

std::string numberError(const std::string& name, long low, long high)
{
    return name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool parseArgument(const ConsoleCommand& command, const std::string& text, Value& value, std::string& error)
{
    value.text = text;
    switch (command.argument) {
    case Argument::None:
        return true;
    case Argument::Text:
        error = command.check ? command.check(text) : std::string();
        return error.empty();
    case Argument::Switch:
        if (parseSwitch(text, value.on))
            return true;
        error = std::string(command.verb) + " takes on or off";
        return false;
    case Argument::Number:
        if (parseNumber(text, command.low, command.high, value.number))
            return true;
        error = numberError(command.verb, command.low, command.high);
        return false;
    }
    return false;
}

std::string helpLine(const std::string& label, std::string_view text, size_t column)
{
    std::string line = label;
    if (text.empty())
        return line;
    line.resize(std::max(column, label.size() + 1), ' ');
    // A text of several lines goes on under its first.
    for (const char c : text) {
        line += c;
        if (c == '\n')
            line.append(column, ' ');
    }
    return line;
}

std::span<const ConsoleCommand> Simulator::commands()
{
    return kCommands;
}

const ConsoleCommand* Simulator::findCommand(const std::string& verb)
{
    for (const ConsoleCommand& command : commands()) {
        if (verb == command.verb)
            return &command;
    }
    return nullptr;
}

void Simulator::putIn(const std::string& spec, std::string& error)
{
    Tag tag;
    error = applyTagSpec(spec, model_.known(), model_.factoryKey(), tag);
    if (!error.empty())
        return;
    const bool entering = !model_.inField(tag.id);
    if (!model_.addTag(tag)) {
        error = "at most " + std::to_string(Model::kMaxTags) + " tags are known; " + tag.id + " is not taken";
        return;
    }
    model_.putIn(tag.id);
    if (entering && model_.continuous() && line_.isOpen()) {
        sendReport(model_.reportFor(tag.id), Clock::now());
        nextReport_ = Clock::now() + reportPeriod();
    }
}

void Simulator::show(const std::string& arg, bool dump, std::string& error)
{
    const std::string id = !arg.empty() ? upperHex(arg) : model_.field().empty() ? std::string() : model_.field().front();
    const Tag* tag = model_.find(id);
    if (!tag) {
        error = arg.empty() ? "no tag in the field" : "no tag " + arg;
    } else if (dump) {
        std::string line = "dump " + tag->id;
        for (const std::string& block : tag->blocks)
            line += " " + block;
        say(line);
    } else {
        for (int s = 0; s < kSectors; ++s) {
            say("sector " + std::to_string(s) + " key " + tag->sectorKeys[static_cast<size_t>(s)]);
            for (int b = s * kBlocksPerSector; b < (s + 1) * kBlocksPerSector; ++b)
                say("  " + hexNumber(static_cast<uint32_t>(b), 2) + " " + tag->blocks[static_cast<size_t>(b)]);
        }
    }
}

void Simulator::sendRaw(const std::string& text)
{
    std::string bytes;
    if (line_.isOpen() && hexBytes(text, bytes))
        line_.send(bytes, Clock::now());
}

const ConsoleCommand* Simulator::parse(const std::string& line, Value& value, std::string& error)
{
    const std::string command = trim(line);
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : trim(command.substr(space + 1));
    const ConsoleCommand* found = findCommand(verb);
    if (!found) {
        error = "unknown command '" + verb + "' (try help)";
        return nullptr;
    }
    return parseArgument(*found, arg, value, error) ? found : nullptr;
}

void Simulator::addAfter(const std::string& text, std::string& error)
{
    if (text.empty()) {
        for (const After& after : afters_)
            say("after " + std::to_string(after.left) + " " + after.text);
        return;
    }
    if (text == "clear") {
        afters_.clear();
        return;
    }
    const size_t space = text.find(' ');
    long count = 0;
    constexpr long kMost = 1'000'000;
    if (space == std::string::npos || !parseNumber(text.substr(0, space), 1, kMost, count)) {
        error = "after takes a count from 1 to " + std::to_string(kMost) + " and a command: after N COMMAND";
        return;
    }
    After after{count, nullptr, {}, trim(text.substr(space + 1))};
    after.command = parse(after.text, after.value, error);
    if (!after.command)
        return;
    if (after.command->shows)
        error = "after runs a command that changes the reader; '" + std::string(after.command->verb) + "' does not";
    else if (afters_.size() >= kMaxAfters)
        error = "at most " + std::to_string(kMaxAfters) + " commands wait for a request";
    else
        afters_.push_back(std::move(after));
}

void Simulator::execute(const std::string& line)
{
    if (trim(line).empty())
        return;
    std::string error;
    Value value;
    if (const ConsoleCommand* found = parse(line, value, error))
        run(*found, value, error);
    say(error.empty() ? "ok" : "error: " + error);
}

} // namespace sim
