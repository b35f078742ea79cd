// kt904r conform against the simulator, against a reader written from the document alone, and
// against that reader broken one rule at a time: each break must fail its own check and no other.
#include "cli_sim.h"

#include <sstream>

using namespace clitest;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

std::vector<std::string> starting(const std::vector<std::string>& all, const std::string& word)
{
    std::vector<std::string> some;
    for (const std::string& line : all) {
        if (line.rfind(word, 0) == 0)
            some.push_back(line);
    }
    return some;
}

// "section check" of every check the tester knows.
std::vector<std::string> listed()
{
    return lines(run({"--device", "/nonexistent", "conform", "--list"}).out);
}

const char kNoTagCheck[] = "3.2 01 no tag";

SimProcess fake(const std::string& broken = {})
{
    std::vector<std::string> args;
    if (!broken.empty())
        args = {"--break", broken};
    return SimProcess(args, FAKE_READER_PATH);
}

// A whole run takes seconds: longer than run()'s wait.
Result longRun(const std::vector<std::string>& args)
{
    Child child(args);
    const int code = child.wait(90000);
    return {code, child.out(), child.err(), child.lines()};
}

Result conform(const std::string& path, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--device", path, "conform", "--allow-store", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return longRun(args);
}

// Every check passes but the one that needs an empty field.
void checkAllPass(const Result& r)
{
    const auto out = lines(r.out);
    CHECK_EQ(r.code, 0);
    CHECK_EQ(starting(out, "FAIL"), std::vector<std::string>{});
    CHECK_EQ(starting(out, "SKIP"), std::vector<std::string>{std::string("SKIP ") + kNoTagCheck + ": a tag is in the field: run again with the field empty"});
    const size_t total = listed().size();
    CHECK_EQ(starting(out, "PASS").size(), total - 1);
    CHECK_EQ(out.empty() ? "" : out.back(), std::to_string(total) + " checks: " + std::to_string(total - 1) + " passed, 0 failed, 1 skipped");
}

} // namespace

TEST_CASE("conform.sim.full")
{
    Sim sim;
    const auto before = sim.blocks(kTag);
    checkAllPass(conform(sim.process.path()));
    // The tag and the slots as they were: blocks written back, temporary keys gone, slot 20 restored.
    CHECK_EQ(sim.blocks(kTag), before);
    const auto slots = sim.process.command("slots").lines;
    CHECK_EQ(slots.size(), size_t(32));
    for (size_t i = 0; i < 32 && i < slots.size(); ++i)
        CHECK_EQ(slots[i].substr(8), std::string("stored=FFFFFFFFFFFF temp=-") + (i == 0 ? " selected" : ""));
}

TEST_CASE("conform.sim.other-key")
{
    // A reader whose power-on key is not the factory's: the key comes from --key-file.
    Sim sim({"--factory-key", kSectorKey});
    const std::string keyFile = temporaryPath("conform-key");
    spit(keyFile, kSectorKey + "\n");
    checkAllPass(conform(sim.process.path(), {"--key-file", keyFile}));
    std::remove(keyFile.c_str());
}

TEST_CASE("conform.sim.empty")
{
    // Without a tag the no-tag check runs and the checks that need one say why they skip.
    Sim sim({"--empty"});
    const Result r = conform(sim.process.path());
    const auto out = lines(r.out);
    CHECK_EQ(r.code, 0);
    CHECK_EQ(starting(out, "FAIL"), std::vector<std::string>{});
    CHECK_EQ(starting(out, std::string("PASS ") + kNoTagCheck).size(), size_t(1));
    CHECK(!starting(out, "SKIP").empty());
    for (const std::string& line : starting(out, "SKIP"))
        CHECK(contains(line, ": no tag in the field"));
    CHECK(contains(r.err, "no tag answers A1"));
}

TEST_CASE("conform.sim.json")
{
    Sim sim;
    const Result r = longRun({"--device", sim.process.path(), "--json", "conform", "--allow-store", "20", "--section", "3", "--section", "6"});
    CHECK_EQ(r.code, 0);
    const auto out = lines(r.out);
    CHECK(out.size() > 2);
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const Json j = Json::parse(out[i]);
        const std::string section = j["section"];
        CHECK(section == "6" || section.rfind("3", 0) == 0);
        CHECK(j["result"] == "pass" || (j["result"] == "skip" && j["check"] == "01 no tag"));
        CHECK(j["frames"].is_array() && (j["result"] == "skip" || !j["frames"].empty()));
    }
    const Json summary = Json::parse(out.back());
    CHECK_EQ(summary["checks"].get<size_t>(), out.size() - 1);
    CHECK_EQ(summary["failed"].get<int>(), 0);
}

TEST_CASE("conform.sim.texts")
{
    // Whatever a reader sends comes out escaped: a version text with quotes and backslashes.
    Sim sim;
    sim.process.command("version a \"quoted\" \\x1B text");
    const Result r = run({"--device", sim.process.path(), "--json", "conform", "--section", "3.1"});
    CHECK_EQ(r.code, 0);
    bool seen = false;
    for (const std::string& line : lines(r.out)) {
        const Json j = Json::parse(line);
        if (j.value("check", "") == "E1 version") {
            CHECK_EQ(j["evidence"].get<std::string>(), "E1+a \"quoted\" \\x5Cx1B text");
            seen = true;
        }
    }
    CHECK(seen);
}

TEST_CASE("conform.fake.clean")
{
    // A second reader, written from the document alone, passes too.
    SimProcess reader = fake();
    checkAllPass(conform(reader.path()));
}

TEST_CASE("conform.broken.one-rule-each")
{
    struct Case {
        const char* broken;
        const char* section;
        const char* check; // the one that must fail
    };
    const Case cases[] = {
        {"bad-crc", "2", "2 reply frames"},
        {"no-resync", "2", "2.1 noise before a request"},
        {"lowercase-echo", "3", "3 sequence echo"},
        {"drop-second", "3", "3 requests back to back"},
        {"wrong-error-code", "3.2", "3.2 03 bad argument"},
        {"block0-writable", "3.2", "3.2 06 read-only"},
        {"auth-ignored", "3.2", "3.2 02 authentication failed"},
        {"order-swapped", "3.3", "3.3 key before read-only"},
        {"reset-keeps-temp", "4.3", "4.3 reset clears temporary keys"},
        {"no-repeat-report", "5", "5 report after a repeated A0"},
        {"period-off", "5", "5 report period"},
        {"e0-keeps-reports", "5", "5 E0 stops reports"},
        {"late-reply", "6", "6 reply start"},
    };
    for (const Case& c : cases) {
        check::With with(c.broken);
        SimProcess reader = fake(c.broken);
        const Result r = conform(reader.path(), {"--section", c.section});
        const auto out = lines(r.out);
        CHECK_EQ(r.code, 1);
        const auto failed = starting(out, "FAIL");
        CHECK_EQ(failed.size(), size_t(1));
        if (!failed.empty())
            CHECK_EQ(failed[0].substr(5, std::strlen(c.check) + 1), std::string(c.check) + ":");
        for (const std::string& line : out) {
            if (line.rfind("FAIL", 0) != 0 && line.rfind("PASS", 0) != 0 && line.find(" checks: ") == std::string::npos)
                CHECK_EQ(line, std::string("SKIP ") + kNoTagCheck + ": a tag is in the field: run again with the field empty");
        }
    }
}

TEST_CASE("conform.usage.exit-codes")
{
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::string keyFile = temporaryPath("conform-bad-key");
    spit(keyFile, "12345\n");
    const Case cases[] = {
        {{"--device", "/nonexistent", "conform"}, 3},
        {{"--device", "/nonexistent", "conform", "--section", "0"}, 2},
        {{"--device", "/nonexistent", "conform", "--section", "3.x"}, 2},
        {{"--device", "/nonexistent", "conform", "--allow-store", "21"}, 2},
        {{"--device", "/nonexistent", "conform", "--key-file", keyFile}, 2},
        {{"--device", "/nonexistent", "conform", "--list"}, 0},
    };
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        CHECK_EQ(run(c.args).code, c.code);
    }
    std::remove(keyFile.c_str());
    // A port's variable set but empty is no device, as the library has it, not the default device.
    ::setenv("ORVELINK_COM5", "", 1);
    const Result empty = run({"--port", "COM5", "conform"});
    ::unsetenv("ORVELINK_COM5");
    CHECK_EQ(empty.code, 3);
    CHECK(empty.err.find("kt904r: cannot open COM5: ORVELINK_COM5 is set but empty\n") != std::string::npos);
    // --list follows the document's order and honours --section.
    const auto all = listed();
    CHECK_EQ(all.empty() ? "" : all.front(), "1 line");
    CHECK_EQ(all.empty() ? "" : all.back(), "6 reply start");
    const auto part = lines(run({"--device", "/nonexistent", "conform", "--list", "--section", "4"}).out);
    CHECK(!part.empty());
    for (const std::string& line : part)
        CHECK(line.rfind("4.", 0) == 0);
}

TEST_CASE("conform.usage.silent_reader")
{
    // A device with no reader answering: the line check fails, the rest skip at once.
    Sim sim({"--silent"});
    const Result r = conform(sim.process.path());
    const auto out = lines(r.out);
    CHECK_EQ(r.code, 1);
    CHECK_EQ(starting(out, "FAIL").size(), size_t(1));
    CHECK_EQ(starting(out, "FAIL 1 line:").size(), size_t(1));
    CHECK_EQ(starting(out, "SKIP").size(), listed().size() - 1);
    CHECK(contains(r.err, "the reader does not answer E0"));
}

TEST_CASE("conform.usage.stopped")
{
    // Ctrl-C in the middle: the check under way ends, the reader and the tag are put back, 130.
    Sim sim;
    const auto before = sim.blocks(kTag);
    Child child({"--device", sim.process.path(), "conform", "--allow-store", "20", "--section", "3.1", "--section", "4"});
    CHECK(child.waitOutput("PASS 3.1 K1 write", 10000));
    child.signal(SIGINT);
    CHECK_EQ(child.wait(10000), 130);
    CHECK(contains(child.out(), " checks: "));
    CHECK(!contains(child.out(), "FAIL"));
    CHECK_EQ(sim.blocks(kTag), before);
    for (const std::string& line : sim.process.command("slots").lines)
        CHECK(contains(line, "stored=FFFFFFFFFFFF temp=-"));
}
