// A reader that is silent or late: the reply timeout, and late replies taken for no other.
#include "misbehaving.h"
#include "rig.h"

using namespace rig;
using namespace misbehaving;

TEST_CASE("timeout.silent_reader")
{
    Rig rig;
    REQUIRE(rig.opened);
    REQUIRE(rig.sim.command("silent on").ok);
    CommandBuffers buffers;
    for (const Command& row : everyCommand(buffers, 2)) {
        check::With with(row.sent);
        const auto start = Clock::now();
        CHECK_EQ(row.call(), 0);
        CHECK(msSince(start) >= 400); // the whole reply timeout, not a millisecond less
        CHECK(msSince(start) < kHangGuardMs);
        CHECK_EQ(lastExchange().received, std::string("No reply"));
    }
    const auto start = Clock::now();
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);
    CHECK(msSince(start) < 300); // a poll never waits for a reply
    REQUIRE(rig.sim.command("silent off").ok);
    CHECK(readBlock(5) != 0);
}

TEST_CASE("timeout.replies_late_and_in_time")
{
    Rig rig;
    REQUIRE(rig.opened);
    std::string text;
    REQUIRE(rig.sim.command("delay 150").ok);
    CHECK(readBlock(4, &text) != 0);

    // A reply that misses the timeout must not pass for the next command's reply, even
    // for the same command: block 4 changes in between, and only the new data may show.
    // Late by far more than the timeout, so that a wait that overran on a busy machine still
    // misses it; the simulator sends replies in order, so the stale one comes first.
    REQUIRE(rig.sim.command("delay 1000").ok);
    CHECK_EQ(readBlock(4), 0);
    CHECK_EQ(lastExchange().received, std::string("No reply"));
    REQUIRE(rig.sim.command("in " + kTag + ":b4=" + kData).ok);
    REQUIRE(rig.sim.command("delay 150").ok);
    sleepMs(500); // the stale reply comes while this one is awaited, or just before it is sent
    CHECK(readBlock(4, &text) != 0);
    CHECK_EQ(text, "K004" + kData);
}

#ifndef _WIN32 // the probe as a SimProcess: a Unix program there
TEST_CASE("timeout.late_reply_of_an_earlier_process")
{
    // Program A writes block 5 against a slow reader, times out and exits; this program opens,
    // the tag leaves the field, and it writes while A's late "OK" is still on its way. Only the
    // sequence can tell that reply from this program's own, across processes too.
    SimProcess sim;
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    const std::string dataA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    char dataB[] = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    {
        // The probe through SimProcess: its first line, "opened", stands where a path would.
        SimProcess programA({"1", "--wait", "write", "5", dataA}, ORVELINK_PROBE_PATH);
        REQUIRE(programA.path() == "opened");
        REQUIRE(sim.command("delay 600").ok);
        const SimProcess::Result a = programA.command("go");
        REQUIRE(!a.lines.empty());
        CHECK_EQ(a.lines.back(), std::string("No reply"));
        CHECK(programA.exited(1000));
    }
    REQUIRE(sim.command("delay 0").ok);
    REQUIRE(CommOpen(0, 1) != 0);
    REQUIRE(sim.command("out").ok);
    REQUIRE(sim.command("delay 300").ok); // A's reply comes first, while this one is awaited
    CHECK_EQ(CommWriteBlock(0, 5, dataB), 0);
    CHECK_EQ(lastExchange().received, std::string("No tag"));
    CommClose(0);
}
#endif
