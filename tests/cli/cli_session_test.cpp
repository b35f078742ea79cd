// A session driven as a coprocess is by a bench that errs or an input that attacks it: lines of
// any length, refused key commands, files that are stdin, texts that look like status lines,
// signals, and a line that goes and comes back.
#include "cli_sim.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace clitest;

const std::string kKey = "7C41D9A2E05B";
const std::string kDead = "DEADBEEFDEADBEEFDEADBEEFDEADBEEF";

// The status lines of a text session's output.
std::vector<std::string> statuses(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind("status", 0) == 0)
            found.push_back(line);
    }
    return found;
}

std::vector<Json> jsonLines(const Result& r)
{
    std::vector<Json> all;
    for (const std::string& line : r.lines)
        all.push_back(Json::parse(line, nullptr, false));
    return all;
}

// One status a line whatever its length: a long comment is a comment, a long command is refused
// whole (never cut into commands), and so is a long key line.
TEST_CASE("session.long-lines")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string tooLong = "a line of more than 4096 bytes is no command: refused whole";
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        // A comment of 6000 bytes that holds a write after them.
        {"#" + std::string(6000, ' ') + "write 05 " + kDead + "\nbeep\n", {"OK", "status 0"}},
        {"uid" + std::string(5000, ' ') + "write 05 " + kDead + "\nbeep\n", {"status 2 " + tooLong, "OK", "status 0"}},
        {"uid" + std::string(4093, ' ') + "\n", {kTag + " 1", "status 0"}},
        {"uid" + std::string(4094, ' ') + "\n", {"status 2 " + tooLong}},
        // Blank, but too long to be known blank.
        {std::string(4097, ' ') + "\nbeep\n", {"status 2 " + tooLong, "OK", "status 0"}},
        // Without a newline at the end, and far beyond the bound.
        {"beep\nread " + std::string(8 << 20, '5'), {"OK", "status 0", "status 2 " + tooLong}},
        {"key temp 02\n" + std::string(5000, 'A') + "\nbeep\n",
         {"status 2 the key is 12 hex digits; the key text is far longer", "OK", "status 0"}},
    };
    for (const Case& c : cases) {
        check::With with(c.input.substr(0, 40) + "... (" + std::to_string(c.input.size()) + " bytes)");
        const Result r = sim.kt({"session"}, {c.input});
        CHECK_EQ(r.lines, c.lines);
    }
    const std::vector<std::string> held = sim.blocks(kTag);
    REQUIRE(held.size() == 64u);
    CHECK_EQ(held[5], std::string(32, '0'));
}

// A key command takes its key line whether it runs or is refused, and the key shows nowhere,
// not even when it is typed where a slot or an option belongs.
TEST_CASE("session.key-lines")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("session.key");
    spit(file, kKey + "\n");
    ::chmod(file.c_str(), 0600);
    struct Case {
        std::string command;
        bool keyLine; // the key follows on a line of its own
        std::string message;
    } cases[] = {
        {"key temp 21", true, "slot '21' is out of range"},
        {"key load", true, "slot is required"},
        {"key temp 02 " + kKey, true, "key temp: words it does not take (not shown"},
        {"key load 02 --kf " + kKey, true, "key load: words it does not take (not shown"},
        {"key temp " + kKey, true, "slot is not a hex number 01-20 (it has 12 characters)"},
        {"key temp 02 --key-file", true, "--key-file: 1 required"},
        {"key temp 02 --key-file /dev/stdin", true, "--key-file /dev/stdin: in a session stdin holds the commands"},
        {"key load 02 --key-file=-", true, "--key-file -: in a session stdin holds the commands"},
        // The key from a file: no key line follows.
        {"key temp 21 --key-file " + file, false, "slot '21' is out of range"},
        {"key select " + kKey, false, "slot is not a hex number 01-20"},
        // A key line where no key command is.
        {"", true, "12 hex digits are not a command (a key? it is not shown)"},
    };
    for (const Case& c : cases) {
        check::With with(c.command);
        std::string input = c.command.empty() ? "" : c.command + "\n";
        input += (c.keyLine ? kKey + "\n" : "") + "beep\n";
        const Result r = sim.kt({"session"}, {input});
        CHECK_EQ(r.code, 1);
        REQUIRE(r.lines.size() == 3u);
        CHECK(r.lines[0].rfind("status 2 ", 0) == 0);
        CHECK(contains(r.lines[0], c.message));
        CHECK_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), (std::vector<std::string> {"OK", "status 0"}));
        CHECK(!contains(r.out + r.err, kKey));
    }
    // On the command line too.
    const Result r = sim.kt({"key", "temp", "02", kKey});
    CHECK_EQ(r.code, 2);
    CHECK(!contains(r.out + r.err, kKey));
    CHECK(!contains(sim.process.command("slots").lines[1], kKey));
    std::remove(file.c_str());
}

// A file that is stdin, by any name, would eat the session's commands: refused as restore - is.
TEST_CASE("session.stdin-files")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string refused = "in a session stdin holds the commands; give a file";
    const std::vector<std::string> commands = {
        "read 05 --keys /dev/stdin", "dump --keys /proc/self/fd/0", "read 05 --keys -", "restore /dev/stdin",
        "restore /dev/fd/0", "restore -",
    };
    for (const std::string& command : commands) {
        check::With with(command);
        const Result r = sim.kt({"session"}, {command + "\n02 " + kSectorKey + "\nbeep\n"});
        REQUIRE(r.lines.size() >= 1u);
        CHECK(contains(r.lines[0], refused));
        // The line after is a command of its own, refused or run, not the file's.
        CHECK_EQ(statuses(r.lines).size(), 3u);
        CHECK_EQ(r.lines.back(), "status 0");
    }
    // The file stdin comes from, by its own name: the same file, though not the same name.
    const std::string input = temporaryPath("commands.txt");
    spit(input, "read 05 --keys " + input + "\nbeep\n");
    Options options;
    options.program = "/bin/sh";
    const Result r = run({"-c", "exec \"$0\" --device \"$1\" session < \"$2\"", KT904R_PATH, sim.process.path(), input}, options);
    CHECK_EQ(r.lines, (std::vector<std::string> {"status 2 --keys " + input + ": " + refused, "OK", "status 0"}));
    std::remove(input.c_str());
}

// In a text session no result line reads as a status line, whatever the reader's text.
TEST_CASE("session.unforgeable-status")
{
    for (const std::string& version : {std::string("status 0"), std::string("  status 0"), std::string("statusx")}) {
        check::With with(version);
        Sim sim({"--version", version});
        REQUIRE(sim.process.started());
        const Result r = sim.kt({"session"}, {"version\nwrite 00 " + kData + "\n"});
        CHECK_EQ(statuses(r.lines).size(), 2u);
        CHECK_EQ(r.lines[1], "status 0");
        CHECK(r.lines[2].rfind("status 2 ", 0) == 0);
        CHECK(contains(r.lines[0], "\\x73tatus"));
        // Outside a session there are no status lines to forge.
        CHECK_EQ(sim.kt({"version"}).lines, (std::vector<std::string> {version}));
    }
}

// --json: every line of stdout is one JSON object, a dump to stdout included; every error
// record carries a reason a program can compare.
TEST_CASE("session.json-lines")
{
    Sim sim({"--tag", kTag + ":s2=" + kSectorKey});
    REQUIRE(sim.process.started());
    Result r = sim.kt({"--json", "session"}, {"dump\nuid\nread 40\nread 08\nwrite 05 " + kData + " --expect-uid " + kOther + "\n"});
    const std::vector<Json> lines = jsonLines(r);
    REQUIRE(lines.size() == 8u);
    for (const Json& line : lines)
        CHECK(line.is_object());
    CHECK_EQ(lines[0]["blocks"].size(), 64u);
    CHECK_EQ(lines[0]["partial"], false);
    struct Reason {
        size_t line;
        int status;
        const char* reason;
    } reasons[] = {{1, 1, "Auth failed"}, {4, 2, "Usage error"}, {6, 1, "Auth failed"}, {7, 1, "Another tag"}};
    for (const Reason& want : reasons) {
        check::With with(lines[want.line].dump());
        CHECK_EQ(lines[want.line]["status"], want.status);
        CHECK_EQ(lines[want.line]["reason"], want.reason);
        CHECK(lines[want.line].contains("error"));
    }
    CHECK_EQ(lines[5], Json({{"block", "08"}, {"error", "Auth failed"}, {"reason", "Auth failed"}}));
    // Outside a session too.
    r = sim.kt({"--json", "dump"});
    REQUIRE(r.lines.size() == 1u);
    CHECK(Json::parse(r.lines[0], nullptr, false).is_object());

    Sim empty({"--empty"});
    REQUIRE(empty.process.started());
    r = empty.kt({"--json", "session"}, {"uid\n"});
    REQUIRE(r.lines.size() == 1u);
    CHECK_EQ(Json::parse(r.lines[0]), Json({{"status", 1}, {"error", "uid: No tag"}, {"reason", "No tag"}}));
}

// A signal: the command under way gets status 130 with a reason, and a session blocked on a
// stdout nobody reads ends with 130 too.
TEST_CASE("session.signals")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    {
        const unsigned long before = sim.stat("requests");
        Child session(sim.device({"--json", "session"}), {"read 00-3F\n"});
        REQUIRE(sim.waitRequests(before, 10, 10000));
        session.signal(SIGTERM);
        CHECK_EQ(session.wait(), 130);
        const std::vector<std::string> lines = session.lines();
        REQUIRE(!lines.empty());
        const Json last = Json::parse(lines.back());
        CHECK_EQ(last["status"], 130);
        CHECK_EQ(last["reason"], "Stopped");
        CHECK_EQ(last["error"], "stopped by a signal");
    }
    Sim fast;
    REQUIRE(fast.process.started());
    std::string input;
    for (int i = 0; i < 200; ++i)
        input += "read 00-0F\n";
    Options options;
    options.input = input;
    options.readStdout = false;
    Child blocked(fast.device({"session"}), options);
    REQUIRE(blocked.waitStdoutFull(20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    blocked.signal(SIGTERM);
    CHECK_EQ(blocked.wait(), 130);
    CHECK(contains(blocked.err(), "kt904r: stopped by a signal before the output was written\n"));
    CHECK(!contains(blocked.err(), "Interrupted system call"));
}

// write --expect-uid writes only to that tag; a multi-block read prints no block of another tag.
TEST_CASE("session.expect-uid")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        std::string uid;
        bool present;
        int code;
        std::string message;
    } cases[] = {
        {kOther, true, 1, "write block 05: the tag in the field is " + kTag + ", not " + kOther + "; nothing written"},
        {"04a1b2c3d4e5f607", true, 0, ""},
        {kTag, false, 1, "write block 05: No tag"},
        {"04A1", true, 2, "a UID is 16 hex digits"},
    };
    for (const Case& c : cases) {
        check::With with(c.uid + (c.present ? "" : " (no tag)"));
        REQUIRE(sim.kt({"write", "05", std::string(32, '0')}).code == 0);
        if (!c.present)
            REQUIRE(sim.process.command("out").ok);
        const Result r = sim.kt({"write", "05", kData, "--expect-uid", c.uid});
        CHECK_EQ(r.code, c.code);
        CHECK(contains(r.err, c.message));
        const std::vector<std::string> held = sim.blocks(kTag);
        REQUIRE(held.size() == 64u);
        CHECK_EQ(held[5], c.code == 0 ? kData : std::string(32, '0'));
        if (!c.present)
            REQUIRE(sim.process.command("in " + kTag).ok);
    }
}

// A session outlives its line: reopen opens it again once the adapter is back.
TEST_CASE("session.reopen")
{
    // The device by a name that follows it, as an adapter's stable name does: the pseudo-terminal
    // after plug may be another one.
    const std::string link = temporaryPath("reopen-link");
    Sim sim({"--link", link});
    REQUIRE(sim.process.started());
    Options options;
    options.stdinTerminal = true;
    Child child({"--device", link, "--json", "session"}, options);
    const auto say = [&](const std::string& line) { ::write(child.terminal(), (line + "\n").data(), line.size() + 1); };
    say("uid");
    REQUIRE(child.waitOutput("{\"status\":0}\n", 3000));
    REQUIRE(sim.process.command("unplug").ok);
    say("uid");
    REQUIRE(child.waitOutput("{\"status\":1,", 5000));
    REQUIRE(sim.process.command("plug").ok);
    say("reopen");
    say("uid");
    // The failed uid's status, reopen's, and uid's record and status.
    CHECK(child.waitOutput("\"}\n{\"status\":0}\n{\"uid\":\"" + kTag + "\",\"tags\":1}\n{\"status\":0}\n", 5000));
    ::close(child.terminal());
    CHECK_EQ(child.wait(), 1);
    std::remove(link.c_str());
}

// What a session does not run, and what the tool says when Ctrl-C ends a key prompt.
TEST_CASE("session.words")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const Result r = sim.kt({"session"}, {"conform\nsession\n"});
    CHECK_EQ(r.lines, (std::vector<std::string> {
                          "status 2 'conform' is not available in a session: run kt904r conform on its own",
                          "status 2 'session' is not available in a session: run kt904r session on its own"}));

    Options options;
    options.stdinTerminal = true;
    Child prompt(sim.device({"key", "temp", "03"}), options);
    REQUIRE(prompt.waitError("Key (12 hex digits): ", 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    prompt.signal(SIGINT);
    CHECK_EQ(prompt.wait(), 130);
    CHECK(contains(prompt.err(), "kt904r: no key read: stopped by a signal\n"));
    CHECK(!contains(prompt.err(), "Interrupted system call"));
}

// A refused block's hint names what would open it: --keys, or the --keys key that did not.
TEST_CASE("keys.refusal-hint")
{
    Sim sim({"--tag", kTag + ":s2=" + kSectorKey});
    REQUIRE(sim.process.started());
    const std::string keys = temporaryPath("hint.keys");
    struct Case {
        std::string file; // the --keys file's text; empty: no --keys
        std::string hint;
    } cases[] = {
        {"", "(the key selected does not open sector 02; --keys gives each sector its key)"},
        {"02 B1B2B3B4B5B6\n", "(the key --keys gives for sector 02 does not open it)"},
        {"03 B1B2B3B4B5B6\n", "(the key selected does not open sector 02, and --keys gives it none)"},
    };
    for (const Case& c : cases) {
        check::With with(c.file);
        std::vector<std::string> args = {"read", "08"};
        if (!c.file.empty()) {
            spit(keys, c.file);
            ::chmod(keys.c_str(), 0600);
            args.insert(args.end(), {"--keys", keys});
        }
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 1);
        CHECK_EQ(r.err, "kt904r: read block 08: Auth failed " + c.hint + "\n");
    }
    std::remove(keys.c_str());
}

// An empty file name (a script's unset variable) is a usage error before anything is sent.
TEST_CASE("args.empty-file-names")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const unsigned long before = sim.stat("requests");
    const std::vector<std::vector<std::string>> commands = {
        {"dump", "-o", ""}, {"read", "05", "--keys", ""}, {"key", "temp", "02", "--key-file", ""}, {"restore", ""},
    };
    for (const std::vector<std::string>& args : commands) {
        check::With with(joined(args));
        const Result r = sim.kt(args, {kKey + "\n"});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, "the file name is empty"));
        CHECK_EQ(r.out, "");
    }
    CHECK_EQ(sim.stat("requests"), before);
}

// --wait: the library's line for a port in use once, not once a try.
TEST_CASE("exit.wait-once")
{
    Sim sim;
    REQUIRE(sim.process.started());
    Child holder(sim.device({"watch", "--seconds", "2.5"}));
    REQUIRE(holder.waitOutput("\n", 3000));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {{"--wait", "0.5", "uid"},
                                                                                        {"--wait", "0.5", "-q", "session"},
                                                                                        {"--wait", "0.5", "conform", "--section", "1"}}) {
        check::With with(joined(args));
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 3);
        size_t count = 0;
        for (size_t at = 0; (at = r.err.find("in use", at)) != std::string::npos; ++at)
            ++count;
        CHECK_EQ(count, 1u);
        CHECK(contains(r.err, "kt904r: cannot open " + sim.process.path() + ": In use\n"));
    }
    CHECK_EQ(holder.wait(), 0);
}

} // namespace
