// stdin, stdout or stderr closed when kt904r starts.
#include "cli_sim.h"

#include <sys/stat.h>

namespace {

using namespace clitest;

// A closed stdout or stderr is not the port's to take: the result is not written onto the
// reader's line, and a result that cannot be written is a failure.
TEST_CASE("streams.closed")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        const char* redirect;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {">&-", {"uid"}, 1},
        {">&-", {"read", "05"}, 1},
        {"2>&-", {"uid"}, 0},
        {"2>&- >&-", {"version"}, 1},
        {"<&-", {"key", "temp", "02"}, 2},
    };
    for (const Case& c : cases) {
        check::With with(std::string(c.redirect) + " " + joined(c.args));
        const unsigned long bad = sim.stat("bad-frames");
        Options options;
        options.program = "/bin/sh";
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, KT904R_PATH};
        for (const std::string& a : sim.device(c.args))
            args.push_back(a);
        CHECK_EQ(run(args, options).code, c.code);
        CHECK_EQ(sim.stat("bad-frames"), bad);
    }
    CHECK_EQ(sim.kt({"uid"}).code, 0);
}

} // namespace
