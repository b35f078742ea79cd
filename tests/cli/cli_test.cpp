// kt904r as a user runs it: a second process against the simulator on a pseudo-terminal,
// judged by its exit code, its stdout and stderr, and the simulator's own counters and blocks.
#include "cli_sim.h"

#include <termios.h>

namespace {

using namespace clitest;

// Every command, as a user types it after the port.
struct Command {
    std::vector<std::string> args;
    std::string input;     // stdin (the key)
    std::string firstLine; // stdout on success; empty: not looked at
    bool needsTag;         // fails with "No tag" in an empty field
};

std::vector<Command> everyCommand()
{
    return {
        {{"uid"}, "", kTag + " 1", true},
        {{"watch", "--count", "1"}, "", "", false},
        {{"read", "05"}, "", "05 00000000000000000000000000000000", true},
        {{"read", "00"}, "", "00 " + kTag + "0000000000000000", true},
        {{"read", "04-06"}, "", "04 00000000000000000000000000000000", true},
        {{"write", "05", kData}, "", "05 OK", true},
        {{"dump"}, "", "{", true},
        {{"key", "select", "02"}, "", "02 OK", false},
        {{"key", "load", "03"}, kSectorKey + "\n", "03 OK", false},
        {{"key", "temp", "04"}, kSectorKey, "04 OK", false},
        {{"version"}, "", "KT-904R SIM", false},
        {{"reset"}, "", "OK", false},
        {{"beep"}, "", "OK", false},
    };
}

TEST_CASE("commands.success")
{
    Sim sim;
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, 0);
        CHECK_EQ(r.err, "");
        REQUIRE(!r.lines.empty());
        if (!c.firstLine.empty())
            CHECK_EQ(r.lines[0].substr(0, c.firstLine.size()), c.firstLine);
    }
}

TEST_CASE("commands.no-tag")
{
    Sim sim({"--empty"});
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        if (c.args[0] == "watch")
            continue; // an empty field sends no reports: see watch.*
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, c.needsTag ? 1 : 0);
        CHECK_EQ(contains(r.err, ": No tag\n"), c.needsTag);
    }
}

// A silent reader never answers the hello of opening; every command says so.
TEST_CASE("commands.silent")
{
    Sim sim({"--silent"});
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, 1);
        // The device it was given, not the COM1 it is mapped to.
        CHECK(contains(r.err, "kt904r: cannot open " + sim.process.path() + ": No reader\n"));
        CHECK_EQ(r.out, "");
    }
}

// Commands the simulator never refuses, refused by a stand-in for the library: the reason on
// stderr in the library's words, exit 1, nothing on stdout.
TEST_CASE("commands.refusing")
{
    ::setenv("KT904R_REFUSAL", "Unknown command", 1);
    Options options;
    options.program = KT904R_REFUSING_PATH;
    const std::string dumpFile = temporaryPath("refusing.json");
    spit(dumpFile, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"blocks\": []}");
    // A range begins by identifying the tag it reads.
    const std::vector<std::string> prefixes = {"uid", "watch", "read block 05", "read block 00", "read", "write block 05",
                                               "dump", "key select 02", "key load 03", "key temp 04", "version", "reset",
                                               "beep"};
    std::vector<Command> commands = everyCommand();
    commands.push_back({{"restore", dumpFile}, "", "", true});
    for (size_t i = 0; i < commands.size(); ++i) {
        check::With with(joined(commands[i].args));
        options.input = commands[i].input;
        const Result r = run(commands[i].args, options);
        CHECK_EQ(r.code, 1);
        const std::string prefix = i < prefixes.size() ? prefixes[i] : "restore";
        CHECK_EQ(r.err, "kt904r: " + prefix + ": Unknown command\n");
        // A read shows the block it stopped at.
        CHECK_EQ(r.out, prefix.rfind("read block ", 0) == 0 ? prefix.substr(11) + " Unknown command\n" : "");
    }
    ::unsetenv("KT904R_REFUSAL");
    std::remove(dumpFile.c_str());
}

// The tag refuses a sector whose key is not the selected slot's: per block for reads, as an
// error for a write, and the rest of a dump goes on.
TEST_CASE("commands.refused")
{
    Sim sim({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(sim.process.started());
    Result r = sim.kt({"read", "03-08"});
    CHECK_EQ(r.code, 1);
    REQUIRE(r.lines.size() == 6u);
    CHECK_EQ(r.lines[0], "03 00000000000000000000000000000000");
    for (int i = 1; i <= 4; ++i)
        CHECK_EQ(r.lines[i].substr(3), std::string("Auth failed"));
    CHECK_EQ(r.lines[5], "08 00000000000000000000000000000000");
    // stderr says why, for each block refused.
    for (const char* block : {"04", "05", "06", "07"})
        CHECK(contains(r.err, std::string("kt904r: read block ") + block + ": Auth failed (the key selected does not open sector 01;"));

    r = sim.kt({"write", "05", kData});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(r.err, "kt904r: write block 05: Auth failed\n");
    CHECK_EQ(r.out, "");

    const std::string file = temporaryPath("refused.json");
    r = sim.kt({"dump", "-o", file});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(r.lines.size(), 4u); // the refused blocks
    const Json dump = Json::parse(slurp(file), nullptr, false);
    REQUIRE(dump.is_object());
    CHECK_EQ(dump["partial"], false);
    CHECK_EQ(dump["blocks"].size(), 64u);
    CHECK_EQ(dump["blocks"][5]["error"], "Auth failed");
    CHECK_EQ(dump["blocks"][9]["data"], "00000000000000000000000000000000");
    std::remove(file.c_str());
}

TEST_CASE("exit.same-words")
{
    // A device that does not open reads the same in every command, the tester's too: the
    // library's line, then kt904r's, text from outside escaped once, and exit code 3.
    struct Failure {
        std::vector<std::string> where;
        const char* emptyVariable; // set but empty for the run
        std::string err;
    };
    const Failure failures[] = {
        {{"--device", "/nonexistent\n"}, nullptr,
         "orvelink: cannot open COM1 (/nonexistent\\x0A): no such device\nkt904r: cannot open /nonexistent\\x0A: No device\n"},
        {{"--device", "/dev/null"}, nullptr,
         "orvelink: cannot open COM1 (/dev/null): not a serial port (no line settings)\n"
         "kt904r: cannot open /dev/null: Not a serial device\n"},
        {{"--port", "COM5"}, "ORVELINK_COM5",
         "orvelink: cannot open COM5: ORVELINK_COM5 is set but empty\nkt904r: cannot open COM5: No device\n"},
    };
    std::vector<Command> commands = everyCommand();
    commands.push_back({{"session"}, "", "", false});
    commands.push_back({{"conform", "--section", "1"}, "", "", false});
    for (const Failure& f : failures) {
        if (f.emptyVariable)
            ::setenv(f.emptyVariable, "", 1);
        for (const Command& c : commands) {
            std::vector<std::string> args = f.where;
            args.insert(args.end(), c.args.begin(), c.args.end());
            check::With with(joined(args));
            const Result r = run(args, {c.input});
            CHECK_EQ(r.code, 3);
            CHECK_EQ(r.err, f.err);
        }
        if (f.emptyVariable)
            ::unsetenv(f.emptyVariable);
    }
}

TEST_CASE("exit.port")
{
    CHECK_EQ(run({"--device", "/nonexistent/tty", "uid"}).code, 3);
    CHECK_EQ(run({"--device", "/dev/null", "uid"}).code, 3);
    const Result r = run({"--device", "/dev/null", "version"});
    CHECK(contains(r.err, "kt904r: cannot open /dev/null: Not a serial device\n"));
    CHECK(contains(run({"--port", "COM8", "uid"}).err, "kt904r: cannot open COM8: "));
    // Another program holding the reader: the library refuses to share it.
    Sim sim;
    REQUIRE(sim.process.started());
    Child holder(sim.device({"watch", "--seconds", "5"}));
    REQUIRE(holder.waitOutput("\n", 3000));
    CHECK_EQ(sim.kt({"uid"}).code, 3);
    holder.signal(SIGINT);
    CHECK_EQ(holder.wait(), 0);
    CHECK_EQ(sim.kt({"uid"}).code, 0);
}

TEST_CASE("exit.help")
{
    const Result r = run({"--help"});
    CHECK_EQ(r.code, 0);
    for (const char* part : {"Exit codes:", "uid", "watch", "restore", "session", "--keys", "--wait", "--key-file FILE or stdin"})
        CHECK(contains(r.out, part));
    const Result version = run({"--version"});
    CHECK_EQ(version.code, 0);
    CHECK_EQ(version.out.rfind("kt904r ", 0), 0u);
}

// Bad arguments: exit 2, a message that says what is wrong, and not one byte to the reader.
TEST_CASE("args.send-nothing")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string dumpFile = temporaryPath("bad.json");
    spit(dumpFile, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"blocks\": [{\"block\": \"05\", \"data\": \"0011\"}]}");
    const std::string keyFile = temporaryPath("short.key");
    spit(keyFile, "A1A2A3\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {{"read", "40"}, "", "block '40' is out of range: blocks are 00-3F (hex)"},
        {{"read", "05", "x5"}, "", "block 'x5' is not a hex number 00-3F"},
        {{"read", "07-03"}, "", "range '07-03' runs backwards"},
        {{"read"}, "", "blocks is required"},
        {{"write", "00", kData}, "", "block 00 holds the identifier and cannot be written"},
        {{"write", "05", kData.substr(1)}, "", "DATA is 32 hex digits; '" + kData.substr(1) + "' has 31"},
        {{"write", "05", kData.substr(0, 31) + "G"}, "", "DATA has a character that is not a hex digit at position 32"},
        {{"key", "select", "00"}, "", "slot '00' is out of range: slots are 01-20 (hex)"},
        {{"key", "select", "21"}, "", "slot '21' is out of range"},
        {{"key", "load", "02"}, "A1A2A3A4A5\n", "the key is 12 hex digits; it has 10"},
        {{"key", "temp", "02"}, "A1A2A3A4A5AZ", "the key has a character that is not a hex digit at position 12"},
        {{"key", "temp", "02"}, "", "no key given"},
        {{"key", "load", "02", "--key-file", keyFile}, "", "the key is 12 hex digits; it has 6"},
        {{"key", "load", "02", "--key-file", "/nonexistent/key"}, "", "cannot read the key file /nonexistent/key"},
        {{"key"}, "", "A subcommand is required"},
        {{"restore", dumpFile}, "", "block 05: DATA is 32 hex digits; '0011' has 4"},
        {{"restore", "/nonexistent/dump"}, "", "cannot read /nonexistent/dump"},
        {{"dump", "-o", "/nonexistent/dump"}, "", "cannot write /nonexistent/dump: No such file or directory"},
        {{"watch", "--count", "0"}, "", "--count is a whole number, at least 1"},
        {{"watch", "--seconds", "nan"}, "", "--seconds is a number of seconds above 0"},
        {{"watch", "--seconds", "inf"}, "", "--seconds is a number of seconds above 0"},
        {{"watch", "--count", "2", "--seconds", "-1"}, "", "--seconds is a number of seconds above 0"},
        {{"--wait", "nan", "uid"}, "", "--wait is a number of seconds"},
        {{"--port", "COM9", "uid"}, "", "port 'COM9' is not one of COM1-COM8"},
        {{"--port", "COM2", "uid"}, "", "--port excludes --device"},
        {{"format"}, "", "kt904r: 'format' is not a command"},
        {{"key", "bogus", "02"}, "", "kt904r: 'bogus' is not a command"},
    };
    const unsigned long before = sim.stat("requests");
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, c.message));
        CHECK_EQ(r.out, "");
        // The key's digits never show, not even those of a bad key.
        CHECK(!contains(r.err, "A1A2A3"));
    }
    // An empty --device (a script's unset variable) is no way to name COM1.
    ::setenv("ORVELINK_COM1", sim.process.path().c_str(), 1);
    const Result r = run({"--device", "", "uid"});
    ::unsetenv("ORVELINK_COM1");
    CHECK_EQ(r.code, 2);
    CHECK(contains(r.err, "--device is empty"));
    CHECK_EQ(sim.stat("requests"), before);
    std::remove(dumpFile.c_str());
    std::remove(keyFile.c_str());
}

// Nor in a trace of the frames: the library masks the key's digits.
TEST_CASE("args.key-hidden")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string keyFile = temporaryPath("good.key");
    spit(keyFile, kSectorKey + "\n");
    ::setenv("ORVELINK_TRACE", "1", 1);
    const Result r = sim.kt({"key", "temp", "02", "--key-file", keyFile});
    ::unsetenv("ORVELINK_TRACE");
    CHECK_EQ(r.code, 0);
    CHECK(contains(r.err, "orvelink: tx"));
    CHECK(!contains(r.err + r.out, kSectorKey));
    CHECK(contains(sim.process.command("slots").lines[1], "temp=" + kSectorKey));
    std::remove(keyFile.c_str());
}

// A key typed on a terminal: asked for, not echoed, and the echo back after it or after Ctrl-C.
TEST_CASE("args.key-terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    for (const bool typed : {true, false}) {
        check::With with(typed ? "typed" : "ctrl-c");
        Options options;
        options.stdinTerminal = true;
        Child child(sim.device({"key", "temp", "03"}), options);
        REQUIRE(child.waitError("Key (12 hex digits): ", 3000));
        termios settings {};
        // The prompt comes before the echo goes off: wait for that too.
        for (int i = 0; i < 300 && ::tcgetattr(child.terminal(), &settings) == 0 && (settings.c_lflag & ECHO); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CHECK(!(settings.c_lflag & ECHO));
        if (typed) {
            ::write(child.terminal(), (kSectorKey + "\n").data(), kSectorKey.size() + 1);
            CHECK_EQ(child.wait(), 0);
            CHECK_EQ(child.lines(), (std::vector<std::string>{"03 OK"}));
        } else {
            child.signal(SIGINT);
            CHECK_EQ(child.wait(), 130);
        }
        ::tcgetattr(child.terminal(), &settings);
        CHECK(settings.c_lflag & ECHO);
        char echoed[256] = {};
        ::fcntl(child.terminal(), F_SETFL, O_NONBLOCK);
        const ssize_t n = ::read(child.terminal(), echoed, sizeof echoed - 1);
        CHECK(!contains(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0), kSectorKey));
    }
    CHECK(contains(sim.process.command("slots").lines[2], "temp=" + kSectorKey));
}

// --json: one object per line, the same fields as the text line in the same order.
TEST_CASE("json.fields")
{
    Sim sim({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(sim.process.started());
    const std::string dumpFile = temporaryPath("json.json");
    const std::vector<std::vector<std::string>> commands = {
        {"uid"}, {"watch", "--count", "2"}, {"read", "03-05"}, {"write", "09", kData}, {"key", "select", "01"},
        {"version"}, {"beep"}, {"dump", "-o", dumpFile}, {"restore", dumpFile},
    };
    for (const std::vector<std::string>& args : commands) {
        check::With with(joined(args));
        const Result text = sim.kt(args);
        std::vector<std::string> jsonArgs = args;
        jsonArgs.insert(jsonArgs.begin(), "--json");
        const Result json = sim.kt(jsonArgs);
        CHECK_EQ(json.code, text.code);
        REQUIRE(json.lines.size() == text.lines.size() && !json.lines.empty());
        for (size_t i = 0; i < json.lines.size(); ++i) {
            const Json object = Json::parse(json.lines[i], nullptr, false);
            REQUIRE(object.is_object());
            std::string values;
            // The reason, a word for a program, is the JSON form's only; it is there with every error.
            CHECK_EQ(object.contains("reason"), object.contains("error"));
            for (const auto& [name, value] : object.items()) {
                if (name != "reason")
                    values += (values.empty() ? "" : " ") + (value.is_string() ? value.get<std::string>() : value.dump());
            }
            if (args[0] != "watch") // the report counter moves on between the two runs
                CHECK_EQ(values, text.lines[i]);
        }
    }
    std::remove(dumpFile.c_str());
}

} // namespace
