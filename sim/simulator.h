// The simulator's event loop: the line, the operator's commands on stdin, timers and faults.
#pragma once

#include "commands.h"
#include "frame.h"
#include "host.h"
#include "line.h"
#include "model.h"

#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Switches that make the reader misbehave, for tests; each also has a command on stdin.
struct Faults {
    bool silent = false;   // deaf and mute: requests are not acted on, nothing is sent
    int dropNext = 0;      // act on the next N requests but lose their replies
    int delayMs = 0;       // every reply this much later
    bool garble = false;   // replies with a wrong checksum
    bool tear = false;     // replies cut off halfway
    int noise = 0;         // random bytes before every frame
    bool hangupNext = false; // on the next request, drop the line instead of answering
    std::optional<std::string> replyOverride; // the next reply's payload, as given
};

struct Options {
    std::vector<std::string> tagSpecs;
    bool empty = false;
    double rate = 5.0;
    unsigned seed = 1;
    bool trace = false;
    bool exitOnEof = false; // the end of stdin ends the simulator, as 'quit' does
};

class Simulator {
public:
    Simulator(Options options, Faults faults);
    // Every command of the console, in the order 'help' lists them (command_table.h).
    static const ConsoleCommand kCommands[];
    static std::span<const ConsoleCommand> commands();
    static const ConsoleCommand* findCommand(const std::string& verb);
    void run(const ConsoleCommand& command, const Value& value, std::string& error) { command.action(*this, value, error); }

    Line& line() { return line_; }
    Model& model() { return model_; }
    // Set up the tags; false with a message on stderr when a tag is wrong.
    bool setUp();
    int run();

private:
    // Shorthand for the actions in the table of commands.
    using S = Simulator;
    using V = const Value&;
    using E = std::string&;

    struct Scheduled {
        Clock::time_point due;
        std::string bytes;
    };

    void onLineReadable(Clock::time_point now);
    // False when the line went at this request: what was read with it is gone too.
    bool onRequest(const orvelink::Frame& frame, Clock::time_point now);
    void schedule(std::string frame, Clock::time_point due);
    void transmit(const std::string& frame, Clock::time_point now);
    void sendReport(const std::string& payload, Clock::time_point now);
    void runTimers(Clock::time_point now);
    std::optional<Clock::time_point> nextWake() const;
    bool reporting() const;
    std::chrono::nanoseconds reportPeriod() const;

    void onStdin();
    void addToCommand(const char* text, size_t size);
    void endCommand();
    void execute(const std::string& command);
    // The command of a line and its argument; false with the reason.
    static const ConsoleCommand* parse(const std::string& line, Value& value, std::string& error);
    void addAfter(const std::string& text, std::string& error);
    void runAfters();
    void hangUp();
    void putIn(const std::string& spec, std::string& error);
    void show(const std::string& arg, bool dump, std::string& error);
    void sendRaw(const std::string& hex);
    void unplug();
    // What belongs to the line that went: half a frame, replies not yet sent.
    void forgetLine();
    std::string randomBytes(int count);

    Options options_;
    Faults faults_;
    Model model_;
    Host host_;
    Line line_;
    orvelink::Decoder decoder_;
    std::mt19937 rng_;
    // Commands that wait for a request: 'after N COMMAND'.
    struct After {
        long left; // requests to go, this one's included
        const ConsoleCommand* command;
        Value value;
        std::string text;
    };
    static constexpr size_t kMaxAfters = 1000;
    std::vector<After> afters_;
    std::deque<Scheduled> scheduled_;
    Clock::time_point nextReport_{};
    std::optional<Clock::time_point> firstReport_; // right after the reply that starts continuous mode
    uint16_t reportSeq_ = 0;
    bool logReports_ = false;
    // Longer than any command: 'in' with every key and block given is about 2,700 characters.
    static constexpr size_t kMaxCommand = 4096;
    std::string stdinBuffer_;
    bool commandTooLong_ = false;
    bool stdinOpen_ = true;
    bool quit_ = false;
    bool prompt_ = false;

    uint64_t requests_ = 0;
    uint64_t replies_ = 0;
    uint64_t reports_ = 0;
};

} // namespace sim
