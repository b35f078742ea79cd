// What kt904r refuses before it sends anything: wrong words, keys on the command line, empty
// file names.
#include "cli_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

namespace {

using namespace clitest;

// Bad arguments: exit 2, a message that says what is wrong, and not one byte to the reader.
TEST_CASE("args.send-nothing")
{
    Sim sim;
    REQUIRE(sim.process.started());
    // Well formed except for block 05, whose data has 4 digits instead of 32. The restore has to
    // find that before it sends its first request.
    const std::string dumpFile = temporaryPath("bad.json");
    spit(dumpFile, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"blocks\": [{\"block\": \"05\", \"data\": \"0011\"}]}");
    // Half a key, 6 digits of 12. It begins like the bad keys given on stdin below, so one search
    // for those digits covers every source of a key.
    const std::string keyFile = temporaryPath("short.key");
    spit(keyFile, "A1A2A3\n");
    // input is what the program finds on stdin, and message is a part of what it must print on
    // stderr.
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
    // Read after the simulator has started and compared once, after all the cases. A difference
    // therefore shows that something was sent, but not by which case.
    const unsigned long before = sim.stat("requests");
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        // An empty input matters as well: "key temp" without a key file then finds nothing on
        // stdin and has to say that no key was given.
        const Result r = sim.kt(c.args, {c.input});
        // 2 is for wrong usage, as opposed to 1 for a job that started and failed.
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, c.message));
        CHECK_EQ(r.out, "");
        // The key's digits never show, not even those of a bad key.
        CHECK(!contains(r.err, "A1A2A3"));
    }
    // An empty --device (a script's unset variable) is no way to name COM1.
    ::setenv("ORVELINK_COM1", sim.process.path().c_str(), 1);
    // COM1 is pointed at the simulator, so a fallback to it would succeed and show up in the
    // request count. run() is used because sim.kt() names the simulator's device itself, which
    // would hide the empty one.
    const Result r = run({"--device", "", "uid"});
    ::unsetenv("ORVELINK_COM1");
    CHECK_EQ(r.code, 2);
    CHECK(contains(r.err, "--device is empty"));
    // Covers the table and the empty device together.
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
    // Proves that the trace was on; without it the next check would pass with nothing traced.
    CHECK(contains(r.err, "orvelink: tx"));
    CHECK(!contains(r.err + r.out, kSectorKey));
    // The reader received the whole key, so only the trace is masked, not the frame. Slots count
    // from 01, which makes index 1 slot 02.
    CHECK(contains(sim.process.command("slots").lines[1], "temp=" + kSectorKey));
    std::remove(keyFile.c_str());
}

// A key typed on a terminal: asked for, not echoed, and the echo back after it or after Ctrl-C.
TEST_CASE("args.key-terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    // Both rounds use one simulator, the typed key first, so the last check can tell whether the
    // interrupted round disturbed the slot.
    for (const bool typed : {true, false}) {
        check::With with(typed ? "typed" : "ctrl-c");
        Options options;
        // The program prompts for the key because its stdin is a terminal.
        options.stdinTerminal = true;
        Child child(sim.device({"key", "temp", "03"}), options);
        REQUIRE(child.waitError("Key (12 hex digits): ", 3000));
        // Polled up to 300 times, 10 ms apart: about 3 seconds for the echo to go off, after which
        // the check below decides.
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
            // Interrupted while it waits for the key; the exit code is 128 plus SIGINT's 2.
            child.signal(SIGINT);
            CHECK_EQ(child.wait(), 130);
        }
        ::tcgetattr(child.terminal(), &settings);
        // Terminal settings outlast the program that changed them, so an echo left off would stay
        // off for the user's shell.
        CHECK(settings.c_lflag & ECHO);
        char echoed[256] = {};
        ::fcntl(child.terminal(), F_SETFL, O_NONBLOCK);
        // With nothing echoed there may be nothing to read, and a blocking read would hang the
        // test. An error or an empty read counts as no text. One byte of the buffer is kept back
        // for the terminating zero.
        const ssize_t n = ::read(child.terminal(), echoed, sizeof echoed - 1);
        CHECK(!contains(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0), kSectorKey));
    }
    // Index 2 is slot 03. The key typed in the first round is still there, so Ctrl-C in the second
    // left the slot alone.
    CHECK(contains(sim.process.command("slots").lines[2], "temp=" + kSectorKey));
}

// An empty file name (a script's unset variable) is a usage error before anything is sent.
TEST_CASE("args.empty-file-names")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const unsigned long before = sim.stat("requests");
    // Covers a file to write, a file of keys, a file with one key and a file to restore from.
    const std::vector<std::vector<std::string>> commands = {
        {"dump", "-o", ""}, {"read", "05", "--keys", ""}, {"key", "temp", "02", "--key-file", ""}, {"restore", ""},
    };
    for (const std::vector<std::string>& args : commands) {
        check::With with(joined(args));
        // A good key waits on stdin, so "key temp" cannot fail for lack of one. If the empty
        // --key-file were taken as not given, the command would go through and the checks would
        // catch it.
        const Result r = sim.kt(args, {kKey + "\n"});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, "the file name is empty"));
        CHECK_EQ(r.out, "");
    }
    // The refusals must come before any exchange with the reader, even the hello that opens a
    // session.
    CHECK_EQ(sim.stat("requests"), before);
}

} // namespace
