// The operator's commands on stdin, as one table; the command-line options that set the same
// things are read from it too (main.cpp).
#include "commands.h"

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

} // namespace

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

std::string helpLine(const std::string& label, const char* text, size_t column)
{
    std::string line = label;
    if (!text || !*text)
        return line;
    line.resize(std::max(column, label.size() + 1), ' ');
    // A text of several lines goes on under its first.
    for (const char* c = text; *c; ++c) {
        line += *c;
        if (*c == '\n')
            line.append(column, ' ');
    }
    return line;
}

const std::vector<ConsoleCommand>& Simulator::commands()
{
    using S = Simulator;
    using V = const Value&;
    using E = std::string&;
    static const std::vector<ConsoleCommand> table = {
        {"in", Argument::Text, "SPEC", 0, 0, "put a tag into the field; SPEC is ID[:key=K][:sN=K][:bN=DATA]", nullptr,
         [](S& s, V v, E e) { s.putIn(v.text, e); }},
        {"out", Argument::Text, "[ID]", 0, 0, "take a tag (or every tag) out of the field", nullptr,
         [](S& s, V v, E e) {
             if (v.text.empty())
                 s.model_.takeAllOut();
             else if (!s.model_.takeOut(upperHex(v.text)))
                 e = "no tag " + v.text + " in the field";
         }},
        {"tags", Argument::None, "", 0, 0, "the tags known, in the field or not", nullptr,
         [](S& s, V, E) {
             for (const auto& [id, tag] : s.model_.known())
                 say("tag " + id + (s.model_.inField(id) ? " in" : " out"));
         },
         nullptr, true},
        {"show", Argument::Text, "[ID]", 0, 0, "a tag's blocks and sector keys", nullptr,
         [](S& s, V v, E e) { s.show(v.text, false, e); }, nullptr, true},
        {"dump", Argument::Text, "[ID]", 0, 0, "one line: dump ID BLOCK0 ... BLOCK63", nullptr,
         [](S& s, V v, E e) { s.show(v.text, true, e); }, nullptr, true},
        {"slots", Argument::None, "", 0, 0, "the key slots: slot NN stored=K temp=K|- [selected]", nullptr,
         [](S& s, V, E) {
             for (int i = 0; i < kSlots; ++i) {
                 const Slot& slot = s.model_.slots()[static_cast<size_t>(i)];
                 say("slot " + hexNumber(static_cast<uint32_t>(i + 1), 2) + " stored=" + slot.stored
                     + " temp=" + (slot.temp.empty() ? "-" : slot.temp)
                     + (s.model_.selectedSlot() == i + 1 ? " selected" : ""));
             }
         },
         nullptr, true},
        {"version", Argument::Text, "TEXT", 0, 0, "the reader's version text (none: an empty one)",
         "the reader's version text (\"\": an empty one)",
         [](S& s, V v, E) { s.model_.version = v.text; }, "version [TEXT]", false, checkVersion},
        {"rate", Argument::Number, "N", 0, 10'000, "continuous reports per second (0: only when a tag enters)",
         "continuous reports per second (default 5; 0: only when a tag enters)",
         [](S& s, V v, E) {
             s.options_.rate = static_cast<double>(v.number);
             s.nextReport_ = Clock::now();
         }},
        {"pace", Argument::Switch, "on|off", 0, 0, "send bytes at the line rate",
         "send bytes at the line rate", [](S& s, V v, E) { s.line_.pace = v.on; }},
        {"baud", Argument::Number, "N", 300, 1'000'000, "the line rate: the pacing's, and a served device's",
         "line rate (default 19200)",
         [](S& s, V v, E e) { s.line_.setBaud(static_cast<int>(v.number), e); }},
        {"silent", Argument::Switch, "on|off", 0, 0, "answer nothing", "answer nothing",
         [](S& s, V v, E) { s.faults_.silent = v.on; }},
        {"drop", Argument::Number, "N", 0, 10'000, "lose the next N replies", "lose the first N replies",
         [](S& s, V v, E) { s.faults_.dropNext = static_cast<int>(v.number); }},
        {"delay", Argument::Number, "MS", 0, 60'000, "send every reply MS later", "send every reply MS later",
         [](S& s, V v, E) { s.faults_.delayMs = static_cast<int>(v.number); }},
        {"garble", Argument::Switch, "on|off", 0, 0, "replies with a wrong checksum", "replies with a wrong checksum",
         [](S& s, V v, E) { s.faults_.garble = v.on; }},
        {"tear", Argument::Switch, "on|off", 0, 0, "replies cut off halfway", "replies cut off halfway",
         [](S& s, V v, E) { s.faults_.tear = v.on; }},
        {"noise", Argument::Number, "N", 0, 10'000, "N random bytes before every frame",
         "N random bytes before every frame", [](S& s, V v, E) { s.faults_.noise = static_cast<int>(v.number); }},
        {"burst", Argument::Number, "N", 0, 10'000, "N random bytes now", nullptr,
         [](S& s, V v, E) {
             if (s.line_.isOpen())
                 s.line_.send(s.randomBytes(static_cast<int>(v.number)), Clock::now());
         }},
        {"raw", Argument::Text, "HEX", 0, 0, "these bytes now", nullptr, [](S& s, V v, E) { s.sendRaw(v.text); },
         nullptr, false, checkRaw},
        {"reply", Argument::Text, "PAYLOAD", 0, 0, "the next reply's payload, as given", nullptr,
         [](S& s, V v, E) { s.faults_.replyOverride = v.text; }, nullptr, false, checkReply},
        {"hangup", Argument::None, "", 0, 0,
         "at the next request, drop the line unanswered; the device is back at once\n"
         "(a new pseudo-terminal, '* path P'; the --link follows)",
         nullptr, [](S& s, V, E) { s.faults_.hangupNext = true; }},
        {"unplug", Argument::None, "", 0, 0, "the device goes away / comes back (plug prints its path)", nullptr,
         [](S& s, V, E) { s.unplug(); }, "unplug / plug"},
        {"plug", Argument::None, "", 0, 0, nullptr, nullptr,
         [](S& s, V, E e) {
             if (!s.line_.isOpen() && s.line_.open(e))
                 s.line_.link(e);
             if (s.line_.isOpen())
                 say("path " + s.line_.path());
         },
         nullptr, true},
        {"after", Argument::Text, "N COMMAND", 0, 0,
         "run COMMAND as the Nth request from now arrives, before it is answered\n"
         "(after 3 hangup, after 2 reply K0-02); alone: those waiting; 'after clear' drops them",
         nullptr, [](S& s, V v, E e) { s.addAfter(v.text, e); }, nullptr, true},
        {"log", Argument::Switch, "on|off", 0, 0, "a line '* report SEQ MICROSECONDS' for every report sent", nullptr,
         [](S& s, V v, E) { s.logReports_ = v.on; }},
        {"stats", Argument::None, "", 0, 0, "counters of requests, replies and reports", nullptr,
         [](S& s, V, E) {
             say("stats requests=" + std::to_string(s.requests_) + " replies=" + std::to_string(s.replies_)
                 + " reports=" + std::to_string(s.reports_) + " report-seq=" + hexNumber(s.reportSeq_, 4)
                 + " bad-frames=" + std::to_string(s.decoder_.droppedFrames())
                 + " lost-output=" + std::to_string(console().dropped()));
         },
         nullptr, true},
        {"quit", Argument::None, "", 0, 0, "stop", nullptr, [](S& s, V, E) { s.quit_ = true; }, "quit / exit"},
        {"exit", Argument::None, "", 0, 0, nullptr, nullptr, [](S& s, V, E) { s.quit_ = true; }},
        {"help", Argument::None, "", 0, 0, "these commands", nullptr,
         [](S&, V, E) {
             for (const ConsoleCommand& command : commands()) {
                 if (command.help)
                     say(helpLine(command.label ? command.label
                                                : std::string(command.verb) + (*command.argName ? " " : "") + command.argName,
                                  command.help, 17));
             }
         },
         nullptr, true},
    };
    return table;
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
