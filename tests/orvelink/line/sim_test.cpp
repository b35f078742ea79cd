// The simulator as scripts and the console meet it: no stdin, signals, its own commands,
// and paced output at the line rate.
#include "rig.h"

using namespace rig;

// Drives the simulator both through its command channel and through the host's Comm calls, which
// reach it over the pseudo-terminal named in ORVELINK_COM1. The first case keeps one process alive
// across two opens, then ends it by signal, and ends a second process by quit; the next walks a
// command table in which earlier rows set up later ones; the last mixes paced exchanges with a tag
// report that comes unasked.
TEST_CASE("sim.outlives_its_stdin_and_stops_on_signals")
{
    SimProcess sim;
    REQUIRE(sim.started());
    sim.closeInput();
    sleepMs(100);
    CHECK(!sim.exited(0));
    // The variable has to be in place before CommOpen, which finds the simulator's pseudo-terminal
    // for port 1 through it.
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    CHECK(CommOpen(0, 1) != 0);
    CommClose(0);
    // The host closing its end does not end the pseudo-terminal either.
    CHECK(CommOpen(0, 1) != 0);
    CommClose(0);
    CHECK(sim.stop()); // SIGTERM is enough

    SimProcess quitting;
    REQUIRE(quitting.started());
    quitting.command("quit", 500);
    CHECK(quitting.exited(2000));
}

TEST_CASE("sim.commands")
{
    SimProcess sim({"--tag", kTag + ":key=A0A1A2A3A4A5:b5=00112233445566778899AABBCCDDEEFF",
                    "--tag", "E004000000000001"});
    REQUIRE(sim.started());
    const struct {
        std::string command;
        bool ok;
        std::string firstLine; // empty: not looked at
    } rows[] = {
        {"tags", true, "tag 04A1B2C3D4E5F607 in"},
        {"dump", true, "dump " + kTag + " " + kTag + std::string(16, '0') + " " + std::string(32, '0')},
        {"show " + kTag, true, "sector 0 key A0A1A2A3A4A5"},
        {"slots", true, "slot 01 stored=FFFFFFFFFFFF temp=- selected"},
        {"out E004000000000001", true, ""},
        {"out E004000000000001", false, ""},
        {"in 1234", false, ""},
        {"in " + kTag + ":s16=A0A1A2A3A4A5", false, ""},
        {"in " + kTag + ":b0=00112233445566778899AABBCCDDEEFF", false, ""},
        {"version " + std::string(253, 'V'), false, ""},
        {"noise -1", false, ""},
        {"garble maybe", false, ""},
        {"raw 0", false, ""},
        {"frobnicate", false, ""},
        {"stats", true, "stats requests=0 replies=0 reports=0 report-seq=0000 bad-frames=0"},
    };
    // Order matters: the first "out" takes the second tag away, so the same command fails one row
    // later, and the closing "stats" row shows that no command before it counted as a request.
    for (const auto& row : rows) {
        check::With with(row.command);
        const SimProcess::Result r = sim.command(row.command);
        CHECK_EQ(r.ok, row.ok);
        if (!row.ok)
            CHECK(!r.error.empty());
        if (!row.firstLine.empty()) {
            REQUIRE(!r.lines.empty());
            CHECK_EQ(r.lines[0].substr(0, row.firstLine.size()), row.firstLine);
        }
    }
    const SimProcess::Result dump = sim.command("dump");
    REQUIRE(!dump.lines.empty());
    CHECK(dump.lines[0].find(" 00112233445566778899AABBCCDDEEFF ") != std::string::npos); // block 5
}

TEST_CASE("sim.paced_line")
{
    Rig rig({"--pace", "--rate", "100"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    for (int i = 0; i < 10; ++i) {
        check::With with("exchange " + std::to_string(i));
        char data[READER_DATABUF_SIZE];
        CHECK(CommReadBlock(0, 1, data) != 0);
        CHECK_EQ(std::string(data).substr(0, 4), std::string("K001"));
    }
    // CommRead polls without waiting, so the pause gives the paced tag report time to come in
    // before the single call.
    sleepMs(300);
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    CHECK(CommRead(0, nullptr, cmd, data) != 0);
    CHECK_EQ(std::string(data).substr(1), kTag);
}
