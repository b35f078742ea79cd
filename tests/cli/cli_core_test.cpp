// kt904r where the OS will not keep a core file from it (a sandbox that forbids setrlimit or
// prctl, made here by a preloaded library): it refuses to start, saying why, rather than hold a
// key in a process that could leave one.
#include "cli_sim.h"

#include <cstdlib>
#include <optional>

#include <sys/resource.h>

namespace {

using namespace clitest;

// Sets an environment variable for its lifetime, and puts back what was there.
class Setting {
public:
    Setting(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Setting()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// This process's core file limit, which kt904r inherits, for its lifetime.
class CoreLimit {
public:
    explicit CoreLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_CORE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = std::min(soft, old_.rlim_max);
        set_ = ::setrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == soft;
    }
    ~CoreLimit() { ::setrlimit(RLIMIT_CORE, &old_); }
    CoreLimit(const CoreLimit&) = delete;
    CoreLimit& operator=(const CoreLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit old_ {};
    bool set_ = false;
};

} // namespace

TEST_CASE("keys.no-core-file")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string refused = "kt904r: cannot keep keys out of a core file: ";
    struct Case {
        const char* failing;
        rlim_t coreLimit; // as the shell leaves it
        int code;
        std::string err;
    } cases[] = {
        {"setrlimit", 4096, 125, refused + "setrlimit: Operation not permitted (with ulimit -c 0 first, it starts)\n"},
        // No core file either way: nothing to refuse.
        {"setrlimit", 0, 0, ""},
        // A core handler behind a pipe does not see the limit.
        {"prctl", 0, 125, refused + "prctl: Operation not permitted\n"},
        {"setrlimit prctl", 0, 125, refused + "prctl: Operation not permitted\n"},
    };
    for (const Case& c : cases) {
        check::With with(std::string(c.failing) + ", core limit " + std::to_string(c.coreLimit));
        const CoreLimit limit(c.coreLimit);
        if (!limit.set()) {
            std::printf("keys.no-core-file: the hard core file limit here is below %lu: case passed over\n",
                        static_cast<unsigned long>(c.coreLimit));
            continue;
        }
        const unsigned long requests = sim.stat("requests");
        const Setting preload("LD_PRELOAD", KT904R_FAILING_CORE_CALLS);
        const Setting failing("KT904R_FAILING", c.failing);
        // Under the sanitizers, their runtime is not the first library then, and it sets the core
        // limit to 0 itself unless told not to: the case's own limit must reach kt904r.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const Setting sanitizer("ASAN_OPTIONS",
                                std::string(asan ? asan : "") + ":verify_asan_link_order=0:disable_coredump=0");
        const Result r = sim.kt({"uid"});
        CHECK_EQ(r.code, c.code);
        CHECK_EQ(r.err, c.err);
        if (c.code != 0)
            CHECK_EQ(sim.stat("requests"), requests);
    }
}
