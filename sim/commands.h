// The operator's commands: one row each, from which the console's 'help' and its parsing are
// derived, and the command-line options that set the same things take their verb and argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Simulator;

enum class Argument {
    None,   // anything after the verb is passed over
    Switch, // on|off (or 1|0); as an option, the option alone means on
    Number, // a whole number from low to high
    Text,   // the rest of the line, maybe empty
};

struct Value {
    std::string text;
    long number = 0;
    bool on = false;
};

struct ConsoleCommand {
    const char* verb;
    Argument argument;
    const char* argName; // as 'help' shows it: "N", "on|off", "[ID]", ...
    long low;
    long high;
    std::string_view help; // the line in 'help'; empty: not listed
    void (*action)(Simulator& simulator, const Value& value, std::string& error);
    std::string_view label = {}; // what 'help' shows instead of "verb argName"
    bool shows = false;          // only prints what it shows: nothing for 'after' to run
    // The reason a text argument is refused before the command runs, or none.
    std::string (*check)(const std::string& text) = nullptr;
};

// A whole number from low to high, and the words when text is none: "NAME takes a number from ...".
bool parseNumber(const std::string& text, long low, long high, long& out);
std::string numberError(const std::string& name, long low, long high);

// Reads text as the command's argument; false with the reason ("drop takes a number ...").
bool parseArgument(const ConsoleCommand& command, const std::string& text, Value& value, std::string& error);

// A line of help: the label, then the text from the given column on, and so each line of it.
std::string helpLine(const std::string& label, std::string_view text, size_t column);

} // namespace sim
