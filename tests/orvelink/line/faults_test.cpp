// A reader that misbehaves: broken frames, replies of the wrong shape, and noise on the line.
#include "misbehaving.h"
#include "rig.h"

using namespace rig;
using namespace misbehaving;

TEST_CASE("faults.broken_replies_fail_and_the_next_command_works")
{
    Rig rig;
    REQUIRE(rig.opened);
    const struct {
        const char* fault;
        const char* clear;
        std::string reason;
    } rows[] = {
        {"garble on", "garble off", "No reply"},
        {"tear on", "tear off", "No reply"},
        {"drop 1", "", "No reply"},
        {"reply K0+05", "", "Bad reply"},
        {"reply K0+05XYZ", "", "Bad reply"},
        {"reply K0+06" "00112233445566778899AABBCCDDEEFF", "", "Bad reply"},
        {"reply K0-02", "", "Auth failed"},
        {"reply K0-9", "", "Bad reply"},
    };
    for (const auto& row : rows) {
        check::With with(row.fault);
        REQUIRE(rig.sim.command(row.fault).ok);
        const auto start = Clock::now();
        CHECK_EQ(readBlock(5), 0);
        CHECK(msSince(start) < kHangGuardMs);
        CHECK_EQ(lastExchange().received, row.reason);
        if (*row.clear)
            REQUIRE(rig.sim.command(row.clear).ok);
        std::string text;
        CHECK(readBlock(5, &text) != 0);
        CHECK_EQ(text, "K005" + std::string(32, '0'));
    }
}

TEST_CASE("faults.same_sequence_is_the_reply")
{
    // A frame with the request's sequence is its reply, whatever it holds (reports aside): one
    // that is not in the command's format fails at once as "Bad reply", not as a timeout.
    Rig rig;
    REQUIRE(rig.opened);
    CommandBuffers buffers;
    for (const Command& row : everyCommand(buffers, 2)) {
        const std::string code = row.sent.substr(0, 2);
        for (const std::string& reply : {std::string("E0+"), code, code + "?", std::string("?\?-04")}) {
            check::With with(row.sent + " answered " + reply);
            REQUIRE(rig.sim.command("reply " + reply).ok);
            CHECK_EQ(row.call(), 0);
            CHECK_EQ(lastExchange().received, std::string("Bad reply"));
        }
    }
    CHECK(readBlock(5) != 0);
}

TEST_CASE("faults.noise_between_frames")
{
    Rig rig({"--seed", "7"});
    REQUIRE(rig.opened);
    REQUIRE(rig.sim.command("noise 40").ok);
    for (int i = 0; i < 30; ++i) {
        check::With with("exchange " + std::to_string(i));
        std::string text;
        CHECK(readBlock(i % 64, &text) != 0);
        CHECK_EQ(text.substr(0, 4), "K0" + std::string(i < 16 ? "0" : "") + [&] {
            const char hex[] = "0123456789ABCDEF";
            std::string s;
            if (i >= 16)
                s += hex[i / 16];
            s += hex[i % 16];
            return s;
        }());
    }
    REQUIRE(rig.sim.command("noise 0").ok);
    // Garbage on the line between commands, a lone start marker among it.
    REQUIRE(rig.sim.command("burst 300").ok);
    REQUIRE(rig.sim.command("raw 02 46 46 30 30 30 31 41 41").ok);
    sleepMs(50);
    CHECK(readBlock(1) != 0);
    CHECK(rig.stat("requests") != 0);
}
