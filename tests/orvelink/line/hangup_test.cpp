// A reader unplugged mid-run and back, or hanging up during a command.
#include "rig.h"

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#endif

using namespace rig;

TEST_CASE("hangup.unplugged_and_back")
{
    PluggableSim pluggable;
    SimProcess& sim = pluggable.sim;
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", pluggable.path().c_str(), 1);
    REQUIRE(CommOpen(0, 1) != 0);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    REQUIRE(sim.command("unplug").ok);

    char cmd[10];
    char data[102];
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
    CHECK_EQ(CommReadBlock(0, 1, data), 0);
    const std::string why = lastExchange().received;
    CHECK(why == "Line lost" || why == "Port not open");
    CHECK_EQ(CommVersion(0, data), 0);
    CHECK(msSince(start) < 3000);
    const auto [reopened, said] = openCapturing(1);
    CHECK_EQ(reopened, 0); // gone while unplugged
    CHECK_EQ(lastExchange().received, std::string("No device"));

    const SimProcess::Result plugged = sim.command("plug");
    REQUIRE(plugged.ok);
    CHECK(CommOpen(0, 1) != 0);
    CHECK(CommReadBlock(0, 1, data) != 0);
    CommClose(0);
}

TEST_CASE("hangup.during_a_command")
{
    PluggableSim pluggable;
    SimProcess& sim = pluggable.sim;
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", pluggable.path().c_str(), 1);
    REQUIRE(CommOpen(0, 1) != 0);
    REQUIRE(sim.command("hangup").ok);

    char data[102];
    const auto start = Clock::now();
    CHECK_EQ(CommReadBlock(0, 1, data), 0);
    CHECK(msSince(start) < 2000);
    CHECK_EQ(lastExchange().received, std::string("Line lost"));
    CHECK(sim.waitEvent("hangup", 1000));
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);
    CHECK_EQ(CommTagIDGet(0, data, 1), 0);
    CHECK_EQ(lastExchange().received, std::string("Port not open"));

    REQUIRE(sim.command("plug").ok);
    CHECK(CommOpen(0, 1) != 0);
    CHECK(CommTagIDGet(0, data, 1) != 0);
    CHECK_EQ(std::string(data).substr(1), kTag);
    CommClose(0);
}

#ifndef _WIN32 // a second opener of the tty changing its settings
TEST_CASE("hangup.not_an_empty_read")
{
    // Line settings belong to the tty: another program on it (as root it may open it in spite
    // of the exclusive flag) sets VMIN 0, as pyserial does, and reads then come back empty.
    Rig rig({"--rate", "50"});
    REQUIRE(rig.opened);
    const int other = ::open(rig.sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    REQUIRE(other >= 0 || ::geteuid() != 0);
    if (other < 0) {
        std::fprintf(stderr, "not root: the tty cannot be opened a second time\n");
        return;
    }
    struct termios tio {};
    REQUIRE(::tcgetattr(other, &tio) == 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    REQUIRE(::tcsetattr(other, TCSANOW, &tio) == 0);
    ::close(other);

    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    for (int i = 0; i < 3; ++i)
        CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
    CHECK(CommReadBlock(0, 5, data) != 0);
    CHECK_EQ(lastExchange().received, "K005" + std::string(32, '0'));
    REQUIRE(CommTagIDAutoGet(0) != 0);
    bool got = false;
    for (int i = 0; i < 100 && !got; ++i) {
        sleepMs(10);
        got = CommRead(0, nullptr, cmd, data) != 0;
    }
    CHECK(got);
    CHECK(CommBuzzerBeep(0) != 0);
}
#endif
