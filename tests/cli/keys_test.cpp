// Keys: never shown, a key file for each sector, and no core file that could hold one.
#include "cli_sim.h"

#include <cstdlib>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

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

// A refused block's hint names what would open it: --keys, or the --keys key that did not.
TEST_CASE("keys.refusal-hint")
{
    Sim sim({"--tag", kTag + ":s2=" + kSectorKey});
    REQUIRE(sim.process.started());
    const std::string keys = temporaryPath("hint.keys");
    struct Case {
        std::string file; // the --keys file's text; empty: no --keys
        std::string hint;
    } cases[] = {
        {"", "(the key selected does not open sector 02; --keys gives each sector its key)"},
        {"02 B1B2B3B4B5B6\n", "(the key --keys gives for sector 02 does not open it)"},
        {"03 B1B2B3B4B5B6\n", "(the key selected does not open sector 02, and --keys gives it none)"},
    };
    for (const Case& c : cases) {
        check::With with(c.file);
        std::vector<std::string> args = {"read", "08"};
        if (!c.file.empty()) {
            spit(keys, c.file);
            ::chmod(keys.c_str(), 0600);
            args.insert(args.end(), {"--keys", keys});
        }
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 1);
        CHECK_EQ(r.err, "kt904r: read block 08: Auth failed " + c.hint + "\n");
    }
    std::remove(keys.c_str());
}

// --keys: a tag with two sectors under their own keys dumps whole in one run, reads and
// restores too, and the slot selected before is selected again.
TEST_CASE("keys.per-sector")
{
    const std::string other = "B1B2B3B4B5B6";
    Sim sim({"--tag", kTag + ":s2=" + kSectorKey + ":s5=" + other + ":b9=" + kData});
    REQUIRE(sim.process.started());
    const std::string keys = temporaryPath("sectors.keys");
    spit(keys, "# sector keys\n02 " + kSectorKey + "\n05 " + other + "  # the fifth\n");
    ::chmod(keys.c_str(), 0600);
    const std::string file = temporaryPath("keyed.json");
    Result r = sim.kt({"dump", "-o", file, "--keys", keys});
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.err, "");
    const Json dump = Json::parse(slurp(file), nullptr, false);
    REQUIRE(dump.is_object());
    CHECK_EQ(dump["partial"], false);
    REQUIRE(dump["blocks"].size() == 64u);
    for (const Json& entry : dump["blocks"])
        CHECK(entry.contains("data"));
    CHECK_EQ(dump["blocks"][9]["data"], kData);
    CHECK(contains(sim.process.command("slots").lines[0], " selected"));

    r = sim.kt({"read", "07-09", "--keys", keys});
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines.size(), 3u);
    r = sim.kt({"restore", file, "--keys", keys});
    CHECK_EQ(r.code, 0);
    CHECK(contains(sim.process.command("slots").lines[0], " selected"));
    CHECK(!contains(r.out + r.err, kSectorKey));

    // Without the keys, the sectors are refused, and stderr says why.
    r = sim.kt({"read", "08"});
    CHECK_EQ(r.code, 1);
    CHECK(contains(r.err, "kt904r: read block 08: Auth failed (the key selected does not open sector 02;"));
    std::remove(file.c_str());
    std::remove(keys.c_str());
}

// A keys or key file that others may read is used with a warning; a bad one is a usage error
// that names its line and never shows a key.
TEST_CASE("keys.files")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string keys = temporaryPath("open.keys");
    const std::string key = temporaryPath("open.key");
    spit(keys, "02 " + kSectorKey + "\n");
    spit(key, kSectorKey + "\n");
    ::chmod(keys.c_str(), 0644);
    ::chmod(key.c_str(), 0640);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>> {{"read", "05", "--keys", keys}, {"key", "temp", "02", "--key-file", key}}) {
        check::With with(joined(args));
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 0);
        CHECK(contains(r.err, "warning: others may read the key file " + args.back()));
    }
    const unsigned long before = sim.stat("requests");
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"02 " + kSectorKey.substr(2) + "\n", "line 1: the key is 12 hex digits; it has 10"},
        {"\n10 " + kSectorKey + "\n", "line 2: a sector is 2 hex digits, 00-0F"},
        {"02 " + kSectorKey + " extra\n", "line 1: a line is SECTOR KEY"},
        {"02 " + kSectorKey + "\n02 " + kSectorKey + "\n", "line 2: sector 02 is there twice"},
        {"# nothing\n", "gives no sector key"},
        {"lent 01\n02 " + kSectorKey + "\n", "the lent slot must not be the one selected"},
        {"selected " + kSectorKey + "\n02 " + kSectorKey + "\n", "line 1: slot is not a hex number 01-20"},
    };
    ::chmod(keys.c_str(), 0600);
    for (const Case& c : cases) {
        check::With with(c.message);
        spit(keys, c.text);
        const Result r = sim.kt({"dump", "--keys", keys});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, c.message));
        CHECK(!contains(r.err, kSectorKey.substr(2)));
    }
    CHECK_EQ(sim.stat("requests"), before);
    std::remove(keys.c_str());
    std::remove(key.c_str());
}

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

} // namespace
