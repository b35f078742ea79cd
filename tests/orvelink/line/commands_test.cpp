// Every operation against the simulator: its texts at the positions the console reads, and
// the reader's refusals.
#include "outcome.h"
#include "rig.h"

using namespace rig;
using namespace outcome;

TEST_CASE("commands.each_succeeds")
{
    Rig rig;
    REQUIRE(rig.opened);
    char key[] = "FFFFFFFFFFFF";
    char block[] = "00112233445566778899aabbccddeeff"; // lowercase goes out uppercase
    for (const Success& row : everySuccess(key, block)) {
        check::With with(row.sent);
        const Outcome out = run(row.call);
        CHECK(out.status != 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(t.received, row.received);
        if (row.writesDataBuf)
            CHECK_EQ(out.data, row.received);
    }
    CHECK(rig.sim.waitEvent("beep", 1000));
    CHECK_EQ(block, std::string("00112233445566778899aabbccddeeff")); // the caller's text is left alone
}

TEST_CASE("commands.hex_comes_back_uppercase")
{
    // A reader may send a-f; what the host is given is uppercase, in the operation's buffer too.
    Rig rig;
    REQUIRE(rig.opened);
    const struct {
        std::string reply;
        std::function<int32_t(char*)> call;
        std::string received;
    } rows[] = {
        {"K0+0a00112233445566778899aabbccddeeff", [](char* d) { return CommReadBlock(0, 10, d); }, "K00A" + kData},
        {"A1+104a1b2c3d4e5f607", [](char* d) { return CommTagIDGet(0, d, 1); }, "1" + kTag},
        {"E1+version a1", [](char* d) { return CommVersion(0, d); }, "version a1"}, // text, not hex
    };
    for (const auto& row : rows) {
        check::With with(row.reply);
        REQUIRE(rig.sim.command("reply " + row.reply).ok);
        const Outcome out = run(row.call);
        CHECK(out.status != 0);
        CHECK_EQ(out.data, row.received);
        CHECK_EQ(lastExchange().received, row.received);
    }
}

TEST_CASE("commands.text_positions")
{
    // The console cuts these texts at fixed places; each must hold there.
    Rig rig;
    REQUIRE(rig.opened);
    const Outcome once = run([](char* d) { return CommTagIDGet(0, d, 1); });
    REQUIRE(once.status != 0);
    CHECK_EQ(once.data.size(), size_t{17});
    CHECK_EQ(once.data.substr(1), kTag);

    const Outcome block = readBlock(4);
    REQUIRE(block.status != 0);
    CHECK_EQ(block.data.size(), size_t{36});
    CHECK_EQ(block.data.substr(0, 4), std::string("K004"));
    CHECK_EQ(block.data.substr(4), kZeros);

    REQUIRE(CommTagIDAutoGet(0) != 0);
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    bool got = false;
    for (int i = 0; i < 40 && !got; ++i) {
        sleepMs(25);
        got = CommRead(0, nullptr, cmd, data) != 0;
    }
    REQUIRE(got);
    CHECK_EQ(std::string(cmd).substr(0, 3), std::string("A0 "));
    CHECK_EQ(std::string(cmd).size(), size_t{7});
    CHECK_EQ(std::string(data).size(), size_t{17});
    CHECK_EQ(std::string(data).substr(1), kTag);
}

TEST_CASE("commands.reader_refusals")
{
    Rig rig;
    REQUIRE(rig.opened);
    char data[] = "00112233445566778899AABBCCDDEEFF";
    const std::vector<std::string> before = rig.dump();

    CHECK_EQ(CommWriteBlock(0, 0, data), 0);
    CHECK_EQ(lastExchange().received, std::string("Read-only block"));
    CHECK(rig.dump() == before);

    REQUIRE(rig.sim.command("out").ok);
    const struct {
        const char* what;
        std::function<int32_t(char*)> call;
    } rows[] = {
        {"once", [](char* d) { return CommTagIDGet(0, d, 1); }},
        {"read", [](char* d) { return CommReadBlock(0, 1, d); }},
        {"write", [&](char*) { return CommWriteBlock(0, 1, data); }},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        const Outcome out = run(row.call);
        CHECK_EQ(out.status, 0);
        CHECK_EQ(lastExchange().received, std::string("No tag"));
        if (std::string(row.what) != "write")
            CHECK_EQ(out.data, std::string("No tag")); // the reason in the operation's own buffer too
    }
    // The tag kept its memory while out of the field.
    REQUIRE(rig.sim.command("in " + kTag).ok);
    CHECK(rig.dump() == before);
    CHECK(readBlock(1).status != 0);
}

TEST_CASE("commands.empty_version")
{
    // E1+ with no text is a version: success, and an empty text in both buffers.
    Rig rig;
    REQUIRE(rig.opened);
    REQUIRE(rig.sim.command("version").ok);
    char data[READER_DATABUF_SIZE] = "untouched";
    CHECK(CommVersion(0, data) != 0);
    CHECK_EQ(std::string(data), std::string());
    const Texts t = lastExchange();
    CHECK_EQ(t.sent, std::string("E1"));
    CHECK_EQ(t.received, std::string());
}
