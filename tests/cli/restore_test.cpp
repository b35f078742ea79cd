// restore: a partial dump, a stop or a tag that goes in the middle, wrong files.
#include "cli_sim.h"

#include <algorithm>

#include <sys/stat.h>

namespace {

using namespace clitest;

// A partial dump restores what it holds; blocks it could not read are skipped, not written.
TEST_CASE("restore.partial")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("v.json");
    std::string lower = kData;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(c));
    spit(file, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"partial\": true, \"blocks\": [\n"
               "{\"block\": \"05\", \"data\": \"" + kBlockA5 + "\"},\n"
               "{\"block\": \"06\", \"error\": \"Auth failed\"},\n"
               "{\"block\": \"07\", \"data\": \"" + lower + "\"}]}");
    const Result r = sim.kt({"restore", file});
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines, (std::vector<std::string>{"05 verified", "06 skipped", "07 verified"}));
    CHECK(contains(r.err, "is a partial dump"));
    const std::vector<std::string> held = sim.blocks(kTag);
    REQUIRE(held.size() == 64u);
    CHECK_EQ(held[5], kBlockA5);
    CHECK_EQ(held[6], std::string(32, '0'));
    CHECK_EQ(held[7], kData);
    std::remove(file.c_str());
}

// Ctrl-C during a restore: every block written is reported, and no other block changed.
TEST_CASE("restore.interrupted")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    std::string blocks;
    for (int b = 0; b < 64; ++b)
        blocks += std::string(b ? ",\n" : "") + "{\"block\": \"" + "0123"[b / 16] + "0123456789ABCDEF"[b % 16] + "\", \"data\": \"" + kData + "\"}";
    const std::string file = temporaryPath("r.json");
    spit(file, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"blocks\": [" + blocks + "]}");
    Child restore(sim.device({"restore", file}));
    REQUIRE(restore.waitOutput("05 verified", 5000));
    restore.signal(SIGINT);
    CHECK_EQ(restore.wait(), 130);
    CHECK(contains(restore.err(), "were not written"));
    const std::vector<std::string> reported = verifiedBlocks({0, restore.out(), "", restore.lines()});
    const std::vector<std::string> held = sim.blocks(kTag);
    REQUIRE(held.size() == 64u);
    for (int b = 1; b < 64; ++b) {
        check::With with("block " + std::to_string(b));
        const bool written = held[b] == kData;
        CHECK_EQ(written, static_cast<size_t>(b) <= reported.size());
    }
    std::remove(file.c_str());
}

// The tag leaves the field halfway: the job stops at the block that found it gone and says so.
TEST_CASE("restore.tag-gone")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("gone.json");
    REQUIRE(sim.kt({"dump", "-o", file}).code == 0);
    const unsigned long before = sim.stat("requests");

    Child dump(sim.device({"dump", "-o", file}));
    REQUIRE(sim.waitRequests(before, 10, 10000));
    REQUIRE(sim.process.command("out").ok);
    CHECK_EQ(dump.wait(), 1);
    CHECK(contains(dump.err(), ": No tag\n"));
    const Json partial = Json::parse(slurp(file), nullptr, false);
    REQUIRE(partial.is_object() && !partial["blocks"].empty());
    CHECK_EQ(partial["partial"], true);
    CHECK_EQ(partial["blocks"].back()["error"], "No tag");

    REQUIRE(sim.process.command("in " + kTag).ok);
    Child restore(sim.device({"restore", file}));
    REQUIRE(restore.waitOutput("05 verified", 5000));
    REQUIRE(sim.process.command("out").ok);
    CHECK_EQ(restore.wait(), 1);
    CHECK(contains(restore.err(), ": No tag; the blocks after it were not written\n"));
    REQUIRE(!restore.lines().empty());
    // In the write or in reading it back: either way that block is the last line.
    const std::string last = restore.lines().back();
    CHECK(last.size() > 6 && last.substr(last.size() - 6) == "No tag");
    std::remove(file.c_str());
}

// A dump file that is wrong in any way is a usage error that names what is wrong, and nothing
// is sent. Texts from the file reach the terminal escaped.
TEST_CASE("restore.bad-files")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("bad-dump.json");
    const std::string block5 = ", \"blocks\": [{\"block\": \"05\", ";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"format\": 1}", "\"format\" is not \"kt904r-dump 1\""},
        {"{\"format\": \"kt904r-dump 1\", \"uid\": 123}", "\"uid\" is not text"},
        {kDumpHead + ", \"taken\": 5, \"blocks\": []}", "\"taken\" is not text"},
        {kDumpHead + ", \"partial\": \"yes\", \"blocks\": []}", "\"partial\" is not true or false"},
        {kDumpHead + ", \"blocks\": {}}", "no \"blocks\" list"},
        {kDumpHead + ", \"blocks\": [5]}", "a block entry is not an object"},
        {kDumpHead + ", \"blocks\": [{\"block\": 5, \"data\": \"" + kData + "\"}]}", "a block entry: \"block\" is not text"},
        {kDumpHead + block5 + "\"data\": 5}]}", "block 05: \"data\" is not text"},
        {kDumpHead + block5 + "\"error\": [1]}]}", "block 05: \"error\" is not text"},
        {kDumpHead + block5 + "\"data\": \"" + kData + "\", \"error\": \"Auth failed\"}]}",
         "block 05: both \"data\" and \"error\""},
        {kDumpHead + ", \"blocks\": [{\"block\": \"\\u001b[2J\\nkt904r: all fine\"}]}",
         "block '\\x1B[2J\\x0Akt904r: all fine' is not a hex number"},
    };
    const unsigned long before = sim.stat("requests");
    for (const Case& c : cases) {
        check::With with(c.text);
        spit(file, c.text);
        const Result r = sim.kt({"restore", file});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, c.message));
        CHECK(!contains(r.err, "\x1b"));
        CHECK_EQ(r.out, "");
    }
    // Only a regular file: no endless read of /dev/zero, no wait on a FIFO, no huge file.
    const std::string link = temporaryPath("zero.json");
    const std::string fifo = temporaryPath("fifo.json");
    REQUIRE(::symlink("/dev/zero", link.c_str()) == 0);
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    spit(file, kDumpHead + ", \"blocks\": []}" + std::string(2 << 20, ' '));
    for (const std::string& path : {link, fifo, file}) {
        check::With with(path);
        const Result r = sim.kt({"restore", path});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, "kt904r: cannot read " + path + ": " + (path == file ? "larger than 1 MiB" : "not a regular file")));
    }
    CHECK_EQ(sim.stat("requests"), before);
    // "-" is stdin.
    const Result r = sim.kt({"restore", "-"}, {kDumpHead + block5 + "\"data\": \"" + kData + "\"}]}"});
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines, (std::vector<std::string> {"05 verified"}));
    std::remove(file.c_str());
    std::remove(link.c_str());
    std::remove(fifo.c_str());
}

// Ctrl-C in a restore with --json: a record for every block it finished, then one that says
// where it stopped.
TEST_CASE("restore.interrupted-json")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("ij.json");
    spit(file, fullDump(kData));
    Child restore(sim.device({"--json", "restore", file}));
    REQUIRE(restore.waitOutput("\"block\":\"05\",\"result\":\"verified\"", 5000));
    restore.signal(SIGINT);
    CHECK_EQ(restore.wait(), 130);
    const std::vector<std::string> lines = restore.lines();
    REQUIRE(lines.size() >= 6u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json record = Json::parse(lines[i]);
        CHECK_EQ(record["result"].get<std::string>(), "verified");
    }
    const Json last = Json::parse(lines.back());
    CHECK_EQ(last["result"].get<std::string>(), "interrupted");
    const std::string previous = Json::parse(lines[lines.size() - 2])["block"];
    CHECK_EQ(std::stoi(last["block"].get<std::string>(), nullptr, 16), std::stoi(previous, nullptr, 16) + 1);
    std::remove(file.c_str());
}

} // namespace
