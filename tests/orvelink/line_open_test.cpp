// Opening and losing the line: port numbers, what is not a serial device, exclusive use,
// a reader that does not answer, and a reader unplugged mid-run.
#include "rig.h"

#include <climits>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace rig;

namespace {

// Runs the probe (a second program) against COM1 and returns whether it could open it.
bool secondProgramOpens()
{
    // The child inherits this process's environment, so the ORVELINK_COM1 set by the test leads it
    // to the same simulator. With no operation after the port number, its exit code depends on
    // CommOpen alone.
    return programSucceeds(ORVELINK_PROBE_PATH, "1");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_CASE("open.port_numbers")
{
    Rig rig({}, 8); // the highest port works
    CHECK(rig.opened);
    CommClose(0);
    // 0 and 9 lie just outside the range 1 to 8. The extremes also test the recorded text:
    // "COM-2147483648" is 14 characters, while the sent text may hold at most 9.
    for (const int port : {0, 9, -1, 100, INT_MIN, INT_MAX}) {
        check::With with("COM" + std::to_string(port));
        StderrCapture err;
        CHECK_EQ(CommOpen(0, port), 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.received, std::string("No such port"));
        CHECK(t.sent.size() <= 9);
        // Reading the capture also puts the real stderr back, so a check failing from here on
        // still prints where it can be seen.
        const std::string said = err.text();
        CHECK(said.rfind("orvelink: cannot open", 0) == 0);
        CHECK_EQ(std::count(said.begin(), said.end(), '\n'), 1L);
    }
}

TEST_CASE("open.refuses_what_is_not_a_serial_device")
{
    const std::string dir = tempDir();
    const std::string file = dir + "/not-a-port";
    {
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before a row tries to open the file.
        std::ofstream(file) << "precious";
    }
    struct Row {
        std::string path;
        std::string reason;
    };
    std::vector<Row> rows = {
        {file, "Not a serial device"},
        {dir, "Not a serial device"},
        {kNullDevice, "Not a serial device"}, // a character device, but no line settings
        {dir + "/missing", "No device"},
    };
#ifndef _WIN32
    // Opening a FIFO for reading alone normally blocks until a writer appears, so this row would
    // also show an open that waits.
    const std::string fifo = dir + "/fifo";
    ::mkfifo(fifo.c_str(), 0600);
    rows.push_back({fifo, "Not a serial device"});
#endif
    for (const auto& row : rows) {
        check::With with(row.path);
        // Each row remaps COM2, so the message must name both the port and the path it currently
        // stands for.
        setenv("ORVELINK_COM2", row.path.c_str(), 1);
        StderrCapture err;
        CHECK_EQ(CommOpen(0, 2), 0);
        CHECK_EQ(lastExchange().received, row.reason);
        const std::string said = err.text();
        CHECK(said.find("COM2 (" + row.path + ")") != std::string::npos);
        CHECK_EQ(std::count(said.begin(), said.end(), '\n'), 1L);
        // A refused open must leave nothing half open: the next command has to fail for want of a
        // port, not talk to the file.
        CHECK_EQ(CommReadBlock(0, 1, nullptr), 0);
        CHECK_EQ(lastExchange().received, std::string("Port not open"));
    }
    // The refused open must neither truncate the file nor write a greeting into it.
    CHECK_EQ(readFile(file), std::string("precious"));
    std::filesystem::remove_all(dir);
}

TEST_CASE("open.is_exclusive")
{
    Rig rig;
    REQUIRE(rig.opened);
    CHECK(!secondProgramOpens());
    CommClose(0);
    // Closing must give the device back, also to programs that rely on the tty's exclusive flag.
    CHECK(secondProgramOpens());
    // The probe closed the port before it exited, so this process can take it again.
    CHECK(CommOpen(0, 1) != 0);
}

TEST_CASE("open.needs_an_answering_reader")
{
    SimProcess sim({"--silent"});
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    // The time is taken before the open, so the bound covers the whole wait for an answer that
    // never comes.
    const auto start = Clock::now();
    StderrCapture err;
    CHECK_EQ(CommOpen(0, 1), 0);
    CHECK(msSince(start) < 2000);
    CHECK_EQ(lastExchange().received, std::string("No reader"));
    CHECK(err.text().find("no reader answers") != std::string::npos);
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);

    // Same simulator and same path, now answering: this shows that silence alone caused the
    // refusal above. The successful open then records the port name as its sent text.
    CHECK(sim.command("silent off").ok);
    CHECK(CommOpen(0, 1) != 0);
    CHECK_EQ(lastExchange().sent, std::string("COM1"));
    CHECK(CommTagIDGet(0, nullptr, 1) != 0);
    CommClose(0);
}

TEST_CASE("open.stops_a_left_over_continuous_mode")
{
    Rig rig;
    REQUIRE(rig.opened);
    CHECK(CommTagIDAutoGet(0) != 0);
    // Closed with the continuous mode still on, so the next open meets both queued reports and a
    // reader that may go on sending.
    CommClose(0);
    sleepMs(300); // reports pile up with nobody reading
    REQUIRE(CommOpen(0, 1) != 0);
    // Time for a mode that is still running to send a fresh report. Without this pause the read
    // below could find nothing merely because it came too early.
    sleepMs(300);
    char cmd[10];
    char data[102];
    CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
}

TEST_CASE("open.without_a_port")
{
    CommClose(0);
    CommClose(0); // harmless with none open
    // Both buffers start with known text, so a failing read that writes to them, even just a
    // terminator, is noticed.
    char cmd[10] = "untouched";
    char data[102] = "untouched";
    int32_t scratch = 0;
    CHECK_EQ(CommRead(0, &scratch, cmd, data), 0);
    CHECK_EQ(std::string(cmd), std::string("untouched"));
    CHECK_EQ(std::string(data), std::string("untouched"));
    CommandBuffers buffers;
    for (const Command& row : everyCommand(buffers, 1)) {
        check::With with(row.sent);
        CHECK_EQ(row.call(), 0);
        const Texts t = lastExchange();
        // The header is recorded although nothing can be sent; slot 1 gives "K2 01" for the key
        // selection, for example.
        CHECK_EQ(t.sent, row.sent);
        CHECK_EQ(t.received, std::string("Port not open"));
    }
}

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
    // With the line gone, each read must return 0 instead of blocking or handing out a report.
    for (int i = 0; i < 5; ++i)
        CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
    CHECK_EQ(CommReadBlock(0, 1, data), 0);
    const std::string why = lastExchange().received;
    // Which text appears depends on whether one of the reads above already noticed the loss and
    // closed the port, or this command is the first to find out.
    CHECK(why == "Line lost" || why == "Port not open");
    CHECK_EQ(CommVersion(0, data), 0);
    CHECK(msSince(start) < 3000);
    int32_t reopened = 1;
    {
        StderrCapture err; // quiet, and a failure below still shows
        reopened = CommOpen(0, 1);
    }
    CHECK_EQ(reopened, 0); // gone while unplugged
    CHECK_EQ(lastExchange().received, std::string("No device"));

    const SimProcess::Result plugged = sim.command("plug");
    REQUIRE(plugged.ok);
    // The mapping is not set again: the device comes back under the name it had before.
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
    // Exact here, unlike in the unplugged case, because this read is the first library call after
    // the hangup. The loss also closes the port, so the later calls find none open.
    CHECK_EQ(lastExchange().received, std::string("Line lost"));
    CHECK(sim.waitEvent("hangup", 1000));
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);
    CHECK_EQ(CommTagIDGet(0, data, 1), 0);
    CHECK_EQ(lastExchange().received, std::string("Port not open"));

    REQUIRE(sim.command("plug").ok);
    CHECK(CommOpen(0, 1) != 0);
    CHECK(CommTagIDGet(0, data, 1) != 0);
    // The first character is the tag count, so "104A1B2C3D4E5F607" leaves the 16-digit identifier.
    CHECK_EQ(std::string(data).substr(1), kTag);
    CommClose(0);
}
