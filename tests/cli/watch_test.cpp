// watch: continuous identification, how it ends, and a line or a pipe that goes.
#include "cli_sim.h"
#include "wire.h"

#include <sys/stat.h>

namespace {

using namespace clitest;

// Continuous mode is off again however watch ends: no report follows.
TEST_CASE("watch.ends")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {"count", {"watch", "--count", "5"}, 0},
        {"seconds", {"watch", "--seconds", "0.3"}, 0},
        {"ctrl-c", {"watch"}, SIGINT},
        {"sigterm", {"--json", "watch"}, SIGTERM},
    };
    for (const Case& c : cases) {
        check::With with(c.name);
        Child watch(sim.device(c.args));
        REQUIRE(watch.waitOutput("\n", 3000));
        if (c.signal)
            watch.signal(c.signal);
        CHECK_EQ(watch.wait(), 0);
        CHECK_EQ(watch.err(), "");
        if (std::string(c.name) == "count")
            CHECK_EQ(watch.lines().size(), 5u);
        // Each report once, in counter order, none skipped.
        long last = -1;
        for (const std::string& line : watch.lines()) {
            const std::string counter = c.signal == SIGTERM ? Json::parse(line)["report"].get<std::string>() : line.substr(0, 4);
            const long seq = std::stol(counter, nullptr, 16);
            CHECK(last < 0 || seq == last + 1);
            last = seq;
        }
        CHECK(sim.reportsStopped());
    }
}

// The counter of each report against the last one's, said as it happens: reports never shown, a
// reader that started again (its counter back), which misses none, and the wrap from FFFF to 0000.
TEST_CASE("watch.counter")
{
    Sim sim({"--rate", "0"}); // one report after the start, then only those sent here
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    REQUIRE(watch.lines().size() == 1u && watch.lines()[0].substr(0, 4) == "0001");
    const struct {
        const char* counter;
        const char* note; // "" for none
    } rows[] = {
        {"0004", "kt904r: 2 reports missed: the report counter jumped from 0001 to 0004\n"},
        {"0002", "kt904r: the reader restarted: its report counter went back from 0004 to 0002\n"},
        {"0003", ""},
        {"7FFF", "kt904r: 32763 reports missed: the report counter jumped from 0003 to 7FFF\n"},
        {"FFFE", "kt904r: 32766 reports missed: the report counter jumped from 7FFF to FFFE\n"},
        {"0000", "kt904r: 1 report missed: the report counter jumped from FFFE to 0000\n"},
        {"0001", ""},
    };
    std::string notes;
    for (const auto& row : rows) {
        check::With with(row.counter);
        std::string raw;
        for (const unsigned char c : wire::frame(row.counter, "A0*1" + kTag))
            raw += wire::hex(c, 2);
        REQUIRE(sim.process.command("raw " + raw).ok);
        REQUIRE(watch.waitOutput(watch.out() + row.counter + " " + kTag + " 1\n", 3000));
        notes += row.note;
        if (*row.note)
            CHECK(watch.waitError(row.note, 2000)); // while watch goes on
        CHECK_EQ(watch.err(), notes);
    }
    watch.signal(SIGINT);
    CHECK_EQ(watch.wait(), 0);
    CHECK_EQ(watch.err(), notes);
}

// A watch killed outright leaves continuous mode on; the next program's hello ends it.
TEST_CASE("watch.killed")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    {
        Child watch(sim.device({"watch"}));
        REQUIRE(watch.waitOutput("\n", 3000));
        watch.signal(SIGKILL);
        CHECK_EQ(watch.wait(), 128 + SIGKILL);
    }
    const unsigned long left = sim.stat("reports");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CHECK(sim.stat("reports") > left); // still reporting, to nobody
    const Result r = sim.kt({"uid"});
    CHECK_EQ(r.err, "");
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines, (std::vector<std::string>{kTag + " 1"}));
    CHECK(sim.reportsStopped());
}

// The reader goes away in the middle of a watch: it ends with the library's reason, whether
// reports were coming or the field was empty.
TEST_CASE("watch.line-lost")
{
    for (const bool empty : {false, true}) {
        check::With with(empty ? "empty field" : "reporting");
        Sim sim({"--rate", "50"});
        REQUIRE(sim.process.started());
        if (empty)
            REQUIRE(sim.process.command("out").ok);
        Child watch(sim.device({"watch"}));
        if (!empty)
            REQUIRE(watch.waitOutput("\n", 3000));
        else
            REQUIRE(sim.waitRequests(0, 2, 3000)); // the hello and the start of continuous mode
        REQUIRE(sim.process.command("unplug").ok);
        CHECK_EQ(watch.wait(5000), 1);
        CHECK(contains(watch.err(), "kt904r: watch: Port not open\n") || contains(watch.err(), "kt904r: watch: Line lost\n"));
    }
}

// A pipe nobody reads blocks the output; Ctrl-C still ends watch and turns continuous mode off.
TEST_CASE("watch.unread-pipe")
{
    Sim sim({"--rate", "1000"});
    REQUIRE(sim.process.started());
    Options options;
    options.readStdout = false;
    Child watch(sim.device({"watch"}), options);
    REQUIRE(watch.waitStdoutFull(20000));
    // The next report comes within a millisecond and finds the pipe full.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.signal(SIGINT);
    CHECK_EQ(watch.wait(3000), 1);
    CHECK(contains(watch.err(), "kt904r: stopped by a signal before the output was written\n"));
    CHECK(sim.reportsStopped());
}

// A reader that goes away (head -3) ends watch too, continuous mode off.
TEST_CASE("watch.closed-pipe")
{
    Sim sim({"--rate", "100"});
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    watch.closeStdout();
    CHECK_EQ(watch.wait(3000), 1);
    CHECK(contains(watch.err(), "cannot write the output: Broken pipe"));
    CHECK(sim.reportsStopped());
}

// A watch whose reader goes silent ends with 1; a count the time cut short is a failure too.
TEST_CASE("watch.reader-gone")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    REQUIRE(sim.process.command("silent on").ok);
    CHECK_EQ(watch.wait(5000), 1);
    CHECK(contains(watch.err(), "kt904r: watch: No reply\n"));
    REQUIRE(sim.process.command("silent off").ok);

    REQUIRE(sim.process.command("out").ok);
    const Result r = sim.kt({"watch", "--count", "3", "--seconds", "0.3"});
    CHECK_EQ(r.code, 1);
    CHECK(contains(r.err, "kt904r: watch: 0 of 3 reports before the time ran out\n"));
}

} // namespace
