// The trace of the frames on stderr, asked for by ORVELINK_TRACE, with the keys masked.
#include "outcome.h"
#include "rig.h"

using namespace rig;
using namespace outcome;

// Opens the simulator twice, first without ORVELINK_TRACE and then with it, and captures stderr
// around each session. The first capture must be empty; the second must show requests and replies
// while neither key appears in it. Each text is taken after CommClose, so it covers the whole
// session.
TEST_CASE("trace.frames_with_keys_masked")
{
    SimProcess sim;
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    std::string quiet;
    {
        StderrCapture err;
        REQUIRE(CommOpen(0, 1) != 0);
        char key[] = "A0A1A2A3A4A5";
        CHECK(CommLoadKey(0, 3, key) != 0);
        CHECK(readBlock(1).status != 0);
        CommClose(0);
        quiet = err.text();
    }
    CHECK_EQ(quiet, std::string()); // nothing on stderr unless asked

    setenv("ORVELINK_TRACE", "1", 1);
    std::string trace;
    {
        StderrCapture err;
        REQUIRE(CommOpen(0, 1) != 0);
        char key[] = "A0A1A2A3A4A5";
        char temp[] = "B0B1B2B3B4B5";
        CHECK(CommLoadKey(0, 3, key) != 0);
        CHECK(CommTempKey(0, 4, temp) != 0);
        CHECK(readBlock(2).status != 0);
        CommClose(0);
        trace = err.text();
    }
    unsetenv("ORVELINK_TRACE");
    CHECK(trace.find("tx") != std::string::npos);
    CHECK(trace.find("K303" + std::string(16, '*') + ".|") != std::string::npos); // key and CRC
    CHECK(trace.find("K404" + std::string(16, '*')) != std::string::npos);
    CHECK(trace.find("K3+03") != std::string::npos); // replies are traced too
    CHECK(trace.find("K002") != std::string::npos);
    // Each key is looked for as text and as the hex of its first four characters: A0A1 is 41 30 41
    // 31 in ASCII.
    for (const char* secret : {"A0A1A2A3A4A5", "41 30 41 31", "B0B1B2B3B4B5", "42 30 42 31"}) {
        check::With with(secret);
        CHECK(trace.find(secret) == std::string::npos);
    }
}
