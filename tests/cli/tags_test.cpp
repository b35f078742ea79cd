// Two tags in the field, or one swapped for another during a job.
#include "cli_sim.h"

#include <sys/stat.h>

namespace {

using namespace clitest;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Two tags in the field: no dump, restore or ranged read; one block is one answer and goes on.
TEST_CASE("tags.two-in-field")
{
    Sim sim;
    REQUIRE(sim.process.started());
    REQUIRE(sim.process.command("in " + kOther).ok);
    const std::string file = temporaryPath("two.json");
    const std::string saved = temporaryPath("saved.json");
    spit(saved, fullDump(kData));
    const std::vector<std::string> blank = sim.blocks(kTag);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>> {{"dump", "-o", file}, {"restore", saved}, {"read", "04-07"}}) {
        check::With with(joined(args));
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 1);
        CHECK(contains(r.err, ": 2 tags in the field; take all but one away\n"));
        CHECK_EQ(r.out, "");
    }
    CHECK(!exists(file));
    CHECK_EQ(sim.blocks(kTag), blank);
    CHECK_EQ(sim.kt({"read", "05"}).code, 0);
    std::remove(saved.c_str());
}

// The tag is swapped halfway through a paced job: the job fails and says so; a dump is not
// written, since it would hold blocks of two tags.
TEST_CASE("tags.swapped")
{
    const std::string file = temporaryPath("swapped.json");
    const std::string saved = temporaryPath("restore.json");
    spit(saved, fullDump(kData));
    spit(file, "the last good dump\n");
    struct Case {
        std::vector<std::string> args;
        const char* what;
    } cases[] = {
        {{"dump", "-o", file}, "dump"},
        {{"dump"}, "dump"},
        {{"restore", saved, "--force"}, "restore"},
        {{"read", "00-3F"}, "read"},
    };
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        Sim sim({"--pace"});
        REQUIRE(sim.process.started());
        const unsigned long before = sim.stat("requests");
        Child job(sim.device(c.args));
        REQUIRE(sim.waitRequests(before, 10, 10000));
        REQUIRE(sim.process.command("out").ok);
        REQUIRE(sim.process.command("in " + kOther).ok);
        CHECK_EQ(job.wait(20000), 1);
        CHECK(contains(job.err(), std::string("kt904r: ") + c.what + ": the tag changed: it began as " + kTag
                                      + " and ends as " + kOther + "\n"));
        if (c.args[0] == "dump")
            CHECK(!contains(job.out(), "\"blocks\""));
        // No block of either tag: the ones read cannot be told apart.
        if (c.args[0] == "read")
            CHECK_EQ(job.out(), "");
    }
    CHECK_EQ(slurp(file), "the last good dump\n");
    std::remove(file.c_str());
    std::remove(saved.c_str());
}

} // namespace
