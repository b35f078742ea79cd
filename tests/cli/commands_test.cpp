// Each command against the simulator: its output when it works, when no tag is there, when the
// reader is silent or refuses.
#include "cli_sim.h"

namespace {

using namespace clitest;

TEST_CASE("commands.success")
{
    Sim sim;
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, 0);
        CHECK_EQ(r.err, "");
        REQUIRE(!r.lines.empty());
        if (!c.firstLine.empty())
            CHECK_EQ(r.lines[0].substr(0, c.firstLine.size()), c.firstLine);
    }
}

TEST_CASE("commands.no-tag")
{
    Sim sim({"--empty"});
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        if (c.args[0] == "watch")
            continue; // an empty field sends no reports: see watch.*
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, c.needsTag ? 1 : 0);
        CHECK_EQ(contains(r.err, ": No tag\n"), c.needsTag);
    }
}

// A silent reader never answers the hello of opening; every command says so.
TEST_CASE("commands.silent")
{
    Sim sim({"--silent"});
    REQUIRE(sim.process.started());
    for (const Command& c : everyCommand()) {
        check::With with(joined(c.args));
        const Result r = sim.kt(c.args, {c.input});
        CHECK_EQ(r.code, 1);
        // The device it was given, not the COM1 it is mapped to.
        CHECK(contains(r.err, "kt904r: cannot open " + sim.process.path() + ": No reader\n"));
        CHECK_EQ(r.out, "");
    }
}

// Commands the simulator never refuses, refused by a stand-in for the library: the reason on
// stderr in the library's words, exit 1, nothing on stdout.
TEST_CASE("commands.refusing")
{
    ::setenv("KT904R_REFUSAL", "Unknown command", 1);
    Options options;
    options.program = KT904R_REFUSING_PATH;
    const std::string dumpFile = temporaryPath("refusing.json");
    spit(dumpFile, "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\", \"blocks\": []}");
    // A range begins by identifying the tag it reads.
    const std::vector<std::string> prefixes = {"uid", "watch", "read block 05", "read block 00", "read", "write block 05",
                                               "dump", "key select 02", "key load 03", "key temp 04", "version", "reset",
                                               "beep"};
    std::vector<Command> commands = everyCommand();
    commands.push_back({{"restore", dumpFile}, "", "", true});
    for (size_t i = 0; i < commands.size(); ++i) {
        check::With with(joined(commands[i].args));
        options.input = commands[i].input;
        const Result r = run(commands[i].args, options);
        CHECK_EQ(r.code, 1);
        const std::string prefix = i < prefixes.size() ? prefixes[i] : "restore";
        CHECK_EQ(r.err, "kt904r: " + prefix + ": Unknown command\n");
        // A read shows the block it stopped at.
        CHECK_EQ(r.out, prefix.rfind("read block ", 0) == 0 ? prefix.substr(11) + " Unknown command\n" : "");
    }
    ::unsetenv("KT904R_REFUSAL");
    std::remove(dumpFile.c_str());
}

// The tag refuses a sector whose key is not the selected slot's: per block for reads, as an
// error for a write, and the rest of a dump goes on.
TEST_CASE("commands.refused")
{
    Sim sim({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(sim.process.started());
    Result r = sim.kt({"read", "03-08"});
    CHECK_EQ(r.code, 1);
    REQUIRE(r.lines.size() == 6u);
    CHECK_EQ(r.lines[0], "03 00000000000000000000000000000000");
    for (int i = 1; i <= 4; ++i)
        CHECK_EQ(r.lines[i].substr(3), std::string("Auth failed"));
    CHECK_EQ(r.lines[5], "08 00000000000000000000000000000000");
    // stderr says why, for each block refused.
    for (const char* block : {"04", "05", "06", "07"})
        CHECK(contains(r.err, std::string("kt904r: read block ") + block + ": Auth failed (the key selected does not open sector 01;"));

    r = sim.kt({"write", "05", kData});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(r.err, "kt904r: write block 05: Auth failed\n");
    CHECK_EQ(r.out, "");

    const std::string file = temporaryPath("refused.json");
    r = sim.kt({"dump", "-o", file});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(r.lines.size(), 4u); // the refused blocks
    const Json dump = Json::parse(slurp(file), nullptr, false);
    REQUIRE(dump.is_object());
    CHECK_EQ(dump["partial"], false);
    CHECK_EQ(dump["blocks"].size(), 64u);
    CHECK_EQ(dump["blocks"][5]["error"], "Auth failed");
    CHECK_EQ(dump["blocks"][9]["data"], "00000000000000000000000000000000");
    std::remove(file.c_str());
}

} // namespace
