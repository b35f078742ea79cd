// The exit codes a script sees: no port, help, and a port another program holds (--wait).
#include "cli_sim.h"

namespace {

using namespace clitest;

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

// --wait: a port another program holds is waited for, up to the time given.
TEST_CASE("exit.wait")
{
    Sim sim;
    REQUIRE(sim.process.started());
    {
        Child holder(sim.device({"watch", "--seconds", "0.8"}));
        REQUIRE(holder.waitOutput("\n", 3000));
        CHECK_EQ(sim.kt({"--wait", "0.1", "uid"}).code, 3);
        CHECK_EQ(sim.kt({"--wait", "5", "uid"}).code, 0);
        CHECK_EQ(holder.wait(), 0);
    }
    // The tester opens the line itself, and waits the same way.
    for (const char* command : {"uid", "conform"}) {
        Child holder(sim.device({"watch", "--seconds", "0.8"}));
        REQUIRE(holder.waitOutput("\n", 3000));
        std::vector<std::string> args = {"--wait", "5", command};
        if (std::string(command) == "conform")
            args.insert(args.end(), {"--section", "1"});
        CHECK_EQ(sim.kt(args).code, 0);
        CHECK_EQ(holder.wait(), 0);
    }
}

} // namespace
