// kt904r-sim: a KT-904R reader on a pseudo-terminal, for the console, the library and their tests.
#include "command_table.h"
#include "hex.h"
#include "host.h"
#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the command line sets before the simulator starts.
struct Setup {
    sim::Options options;
    std::string device;
    std::string link;
    std::string factoryKey;
    // Options that are console commands too, run on the simulator once it exists.
    std::vector<std::pair<const sim::ConsoleCommand*, sim::Value>> commands;
};

// A command-line option of its own, or a console command's.
struct Option {
    const char* name;
    const char* argName = nullptr; // nullptr: takes no value
    std::string help;
    // Takes the option's value; the reason when it is wrong.
    std::string (*apply)(Setup& setup, const std::string& value) = nullptr;
    bool number = false; // a missing value is said as a wrong number
    const sim::ConsoleCommand* command = nullptr; // the console command it is: its verb and argument
};

constexpr long kMaxSeed = 0x7FFFFFFF;

// An option that is the console command of that name, with its line in --help; a name that is
// no console command does not compile.
Option console(const sim::ConsoleCommand* command, const char* help)
{
    return Option{command->verb, nullptr, help, nullptr, false, command};
}

const Option kOptions[] = { // in the order of --help; built at start-up, as the bound is a number
    {"device", "PATH",
     "serve this serial device instead (on Windows, which has no\npseudo-terminals, always: --device COMn)",
     [](Setup& s, const std::string& v) -> std::string {
         s.device = v;
         return {};
     }},
    {"link", "PATH", "keep a symbolic link to the pseudo-terminal at PATH (it follows plug/unplug)",
     [](Setup& s, const std::string& v) -> std::string {
         s.link = v;
         return {};
     }},
    {"tag", "SPEC",
     "a tag in the field, ID[:key=K][:sN=K][:bN=DATA]; repeatable; replaces the default tag\n(at most "
         + std::to_string(sim::Model::kMaxTags) + " tags in all, from --tag and 'in')",
     [](Setup& s, const std::string& v) -> std::string {
         s.options.tagSpecs.push_back(v);
         return {};
     }},
    {"empty", nullptr, "no tag in the field",
     [](Setup& s, const std::string&) -> std::string {
         s.options.empty = true;
         return {};
     }},
    console(sim::commandNamed("version"), "the reader's version text (\"\": an empty one)"),
    {"factory-key", "K",
     "the key every slot holds at power-on and new tags' sectors have\n"
     "(12 hex digits; default FFFFFFFFFFFF, or $KT904R_SIM_FACTORY_KEY)",
     [](Setup& s, const std::string& v) -> std::string {
         s.factoryKey = v;
         return {};
     }},
    console(sim::commandNamed("rate"), "continuous reports per second (default 5; 0: only when a tag enters)"),
    console(sim::commandNamed("baud"), "line rate (default 19200)"),
    console(sim::commandNamed("pace"), "send bytes at the line rate"),
    console(sim::commandNamed("silent"), "answer nothing"),
    console(sim::commandNamed("drop"), "lose the first N replies"),
    console(sim::commandNamed("delay"), "send every reply MS later"),
    console(sim::commandNamed("garble"), "replies with a wrong checksum"),
    console(sim::commandNamed("tear"), "replies cut off halfway"),
    console(sim::commandNamed("noise"), "N random bytes before every frame"),
    {"seed", "N", "seed of the noise",
     [](Setup& s, const std::string& v) -> std::string {
         long seed = 0;
         if (!sim::parseNumber(v, 0, kMaxSeed, seed))
             return sim::numberError("--seed", 0, kMaxSeed);
         s.options.seed = static_cast<unsigned>(seed);
         return {};
     },
     true},
    {"trace", nullptr, "every frame on stderr",
     [](Setup& s, const std::string&) -> std::string {
         s.options.trace = true;
         return {};
     }},
    {"exit-on-eof", nullptr, "end when stdin ends, as 'quit' does\n(without it, the end of stdin changes nothing)",
     [](Setup& s, const std::string&) -> std::string {
         s.options.exitOnEof = true;
         return {};
     }},
};

constexpr size_t kHelpColumn = 19;

std::string usage()
{
    std::string text = "usage: kt904r-sim [options]\n"
                       "Serves a new pseudo-terminal (its path is the first line printed) as a KT-904R reader.\n"
                       "Commands on stdin change the field and the faults at run time; 'help' lists them.\n";
    for (const Option& option : kOptions) {
        std::string label = std::string("  --") + option.name;
        if (const sim::ConsoleCommand* command = option.command) {
            if (command->argument != sim::Argument::Switch && command->argument != sim::Argument::None)
                label += std::string(" ") + command->argName;
        } else if (option.argName) {
            label += std::string(" ") + option.argName;
        }
        text += sim::helpLine(label, option.help, kHelpColumn) + "\n";
    }
    return text + sim::helpLine("  -h, --help", "this text", kHelpColumn) + "\n";
}

[[noreturn]] void refuse(const std::string& message)
{
    std::fprintf(stderr, "kt904r-sim: %s\n", message.c_str());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    const char* keyFromEnvironment = std::getenv("KT904R_SIM_FACTORY_KEY");
    setup.factoryKey = keyFromEnvironment ? keyFromEnvironment : sim::kDefaultKey;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (arg == std::string("--") + candidate.name)
                option = &candidate;
        }
        if (!option) {
            std::fprintf(stderr, "kt904r-sim: unknown option %s\n%s", arg.c_str(), usage().c_str());
            return 2;
        }
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (const sim::ConsoleCommand* command = option->command) {
            // A switch alone means on; a number or a text comes next.
            const bool takesValue = command->argument != sim::Argument::Switch;
            if (takesValue && !next && command->argument == sim::Argument::Text)
                refuse(arg + " takes a value");
            sim::Value value;
            std::string error;
            if (!sim::parseArgument(*command, takesValue ? (next ? next : "") : "on", value, error))
                refuse("--" + error);
            i += takesValue ? 1 : 0;
            setup.commands.emplace_back(command, value);
        } else {
            if (option->argName && !next && !option->number)
                refuse(arg + " takes a value");
            const std::string error = option->apply(setup, option->argName && next ? next : "");
            if (!error.empty())
                refuse(error);
            i += option->argName ? 1 : 0;
        }
    }

    std::string error;
    if (!setup.link.empty() && !setup.device.empty())
        refuse("--link links the simulator's own pseudo-terminal; a --device has none");
    if (!setup.link.empty() && !sim::mayLink(setup.link, error))
        refuse(error);
    sim::Simulator simulator(setup.options, sim::Faults{});
    simulator.line().device = setup.device;
    simulator.line().linkPath = setup.link;
    for (const auto& [command, value] : setup.commands) {
        simulator.run(*command, value, error);
        if (!error.empty())
            refuse(error);
    }
    if (!orvelink::isHex(setup.factoryKey, orvelink::kKeyDigits))
        refuse("the factory key is 12 hex digits");
    simulator.model().setFactoryKey(setup.factoryKey);
    if (!simulator.setUp())
        return 2;
    return simulator.run();
}
