// Continuous identification: reports arriving in the middle of commands or faster than the
// console polls.
#include "misbehaving.h"
#include "rig.h"

using namespace rig;
using namespace misbehaving;

namespace {

// Polls like the console until a report comes, or gives up after timeoutMs.
bool pollReport(std::string& cmd, std::string& data, int timeoutMs)
{
    const auto start = Clock::now();
    while (msSince(start) < timeoutMs) {
        char c[READER_CMDBUF_SIZE];
        char d[READER_DATABUF_SIZE];
        if (CommRead(0, nullptr, c, d) != 0) {
            cmd = c;
            data = d;
            return true;
        }
        sleepMs(10);
    }
    return false;
}

unsigned reportSeq(const std::string& cmd)
{
    return cmd.size() == 7 ? static_cast<unsigned>(std::stoul(cmd.substr(3), nullptr, 16)) : 0;
}

} // namespace

TEST_CASE("continuous.reports")
{
    Rig rig({"--rate", "0"}); // reports only when continuous mode starts and when a tag enters
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    std::string cmd;
    std::string data;
    REQUIRE(pollReport(cmd, data, 1000));
    CHECK_EQ(data, "1" + kTag);

    CHECK(!pollReport(cmd, data, 300));

    const std::string second = "E004000000000001";
    REQUIRE(rig.sim.command("in " + second).ok);
    REQUIRE(pollReport(cmd, data, 1000));
    CHECK_EQ(data, "2" + second); // two tags in the field now
    REQUIRE(rig.sim.command("out").ok);
    REQUIRE(rig.sim.command("in " + second).ok);
    REQUIRE(pollReport(cmd, data, 1000));
    CHECK_EQ(data, "1" + second);
    CHECK(!pollReport(cmd, data, 300));
}

TEST_CASE("continuous.repeated_while_the_tag_stays")
{
    Rig rig({"--rate", "20"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    std::string cmd;
    std::string data;
    for (int i = 0; i < 5; ++i) {
        check::With with("poll " + std::to_string(i));
        REQUIRE(pollReport(cmd, data, 1000));
        CHECK_EQ(data, "1" + kTag);
    }
    REQUIRE(rig.sim.command("out").ok);
    sleepMs(200);
    CommRead(0, nullptr, nullptr, nullptr); // what was already on its way
    CHECK(!pollReport(cmd, data, 400));
}

TEST_CASE("continuous.no_backlog")
{
    Rig rig({"--rate", "100"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    sleepMs(1000); // about a hundred reports wait unread
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    const unsigned sentBefore = static_cast<unsigned>(rig.stat("report-seq"));
    REQUIRE(CommRead(0, nullptr, cmd, data) != 0);
    const unsigned shown = reportSeq(cmd);
    const unsigned sentAfter = static_cast<unsigned>(rig.stat("report-seq"));
    CHECK(sentBefore > 50);
    // The newest: at least what was sent before the poll, give or take one still in the pipe.
    CHECK(shown + 1 >= sentBefore);
    CHECK(shown <= sentAfter);
    if (CommRead(0, nullptr, cmd, data) != 0)
        CHECK(reportSeq(cmd) > shown); // never an older one after a newer
}

TEST_CASE("continuous.keeps_up_with_more_than_one_read_holds")
{
    // 200 reports between polls are more than the tty hands over in one read: a poll that
    // stopped there would fall further behind at every poll.
    Rig rig({"--rate", "1000"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    unsigned shown = 0;
    unsigned sentBefore = 0;
    for (int poll = 0; poll < 10; ++poll) {
        sleepMs(200);
        sentBefore = static_cast<unsigned>(rig.stat("report-seq"));
        REQUIRE(CommRead(0, nullptr, cmd, data) != 0);
        shown = reportSeq(cmd);
    }
    CHECK(sentBefore > 1000);
    CHECK(shown + 20 >= sentBefore); // behind by a few milliseconds at most, not by polls
}

TEST_CASE("continuous.reports_are_not_replies")
{
    Rig rig({"--rate", "200"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    for (int i = 0; i < 20; ++i) {
        check::With with("exchange " + std::to_string(i));
        std::string text;
        CHECK(readBlock(1, &text) != 0);
        CHECK_EQ(text, "K001" + std::string(32, '0'));
        char data[READER_DATABUF_SIZE];
        CHECK(CommTagIDGet(0, data, 1) != 0);
        CHECK_EQ(std::string(data), "1" + kTag);
        CHECK(CommTagIDAutoGet(0) != 0);
    }
    // Reports keep coming while the reply is lost: they must not stand in for it.
    REQUIRE(rig.sim.command("drop 1").ok);
    CHECK_EQ(CommTagIDAutoGet(0), 0);
    CHECK_EQ(lastExchange().received, std::string("No reply"));
    std::string cmd;
    std::string data;
    CHECK(pollReport(cmd, data, 500)); // and they were kept for the poll
}

TEST_CASE("continuous.malformed_unasked_frames_dropped")
{
    // Only a report in its format counts; a report kept before a malformed frame stays.
    Rig rig({"--rate", "0"});
    REQUIRE(rig.opened);
    const struct {
        const char* what;
        const char* frame;
    } rows[] = {
        {"n of 0", "02 31 34 30 30 34 33 41 30 2A 30 30 34 41 31 42 32 43 33 44 34 45 35 46 36 30 37 39 42 44 43 03"},
        {"15-digit identifier", "02 31 33 30 30 34 34 41 30 2A 31 30 34 41 31 42 32 43 33 44 34 45 35 46 36 30 43 42 36 34 03"},
        {"K0*", "02 31 34 30 30 34 35 4B 30 2A 31 30 34 41 31 42 32 43 33 44 34 45 35 46 36 30 37 38 31 39 37 03"},
        {"unasked A0+", "02 30 33 30 30 34 36 41 30 2B 32 30 34 31 03"},
    };
    const char* report = "02 31 34 30 30 34 32 41 30 2A 31 30 34 41 31 42 32 43 33 44 34 45 35 46 36 30 37 35 45 43 38 03"; // 0042
    for (const auto& row : rows) {
        check::With with(row.what);
        REQUIRE(rig.sim.command(std::string("raw ") + row.frame).ok);
        sleepMs(50);
        char cmd[READER_CMDBUF_SIZE] = "untouched";
        char data[READER_DATABUF_SIZE] = "untouched";
        CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
        CHECK_EQ(std::string(cmd) + std::string(data), std::string("untoucheduntouched"));
    }
    REQUIRE(rig.sim.command(std::string("raw ") + report).ok);
    for (const auto& row : rows)
        REQUIRE(rig.sim.command(std::string("raw ") + row.frame).ok);
    sleepMs(50);
    std::string cmd;
    std::string data;
    REQUIRE(pollReport(cmd, data, 500));
    CHECK_EQ(cmd, std::string("A0 0042"));
    CHECK_EQ(data, "1" + kTag);
}

TEST_CASE("continuous.commread_leaves_the_return_data_and_its_pointer")
{
    Rig rig({"--rate", "50"});
    REQUIRE(rig.opened);
    REQUIRE(CommTagIDAutoGet(0) != 0);
    char version[READER_DATABUF_SIZE];
    REQUIRE(CommVersion(0, version) != 0);
    int32_t kept = 0x5A5A5A5A;
    bool reported = false;
    for (int i = 0; i < 100 && !reported; ++i) {
        char c[READER_CMDBUF_SIZE];
        char d[READER_DATABUF_SIZE];
        reported = CommRead(0, &kept, c, d) != 0;
        sleepMs(10);
    }
    CHECK(reported);
    CHECK_EQ(kept, 0x5A5A5A5A);
    char c[READER_CMDBUF_SIZE];
    char d[READER_DATABUF_SIZE];
    CommGetReturnData(0, &kept, c, d);
    CHECK_EQ(kept, 0x5A5A5A5A);
    CHECK_EQ(std::string(c), std::string("E1"));
    CHECK_EQ(std::string(d), std::string(version));
}
