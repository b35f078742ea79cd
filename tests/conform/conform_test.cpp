// kt904r conform against the simulator, against a reader written from the document alone, and
// against that reader broken one rule at a time: each break must fail its own check and no other.
#include "cli_sim.h"

#include <map>
#include <memory>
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
const std::string kNoTagSkip = std::string("SKIP ") + kNoTagCheck
    + ": a tag is in the field, and no request can take it out: run again with the field empty, or with --take-out S to be "
      "asked to take it out";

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
    CHECK_EQ(starting(out, "SKIP"), std::vector<std::string>{kNoTagSkip});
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

TEST_CASE("conform.keys.other-key")
{
    // A reader whose power-on key is not the factory's: the key comes from --key-file.
    Sim sim({"--factory-key", kSectorKey});
    const std::string keyFile = temporaryPath("conform-key");
    spit(keyFile, kSectorKey + "\n");
    checkAllPass(conform(sim.process.path(), {"--key-file", keyFile}));
    // The key never shows, in a frame or in evidence: only as the library's trace masks it.
    const Result r = longRun({"--device", sim.process.path(), "--json", "conform", "--allow-store", "20", "--key-file", keyFile,
                              "--section", "3", "--section", "4.2"});
    CHECK_EQ(r.code, 0);
    CHECK(!contains(r.out, kSectorKey.substr(0, 11)));
    CHECK(contains(r.out, "\"tx 0") && contains(r.out, " K402************\""));
    std::remove(keyFile.c_str());
}

TEST_CASE("conform.keys.sector-key")
{
    // A tag whose sector key is not the slots' key: without it the checks that open the tag
    // skip and say why; with it in --key-file, as a temporary key, they run and pass.
    const std::string tag = "0123456789ABCDEF", key = "A0A1A2A3A4A5";
    Sim sim({"--tag", tag + ":key=" + key});
    const auto before = sim.blocks(tag);
    const Result closed = conform(sim.process.path());
    CHECK_EQ(closed.code, 0);
    const auto out = lines(closed.out);
    CHECK_EQ(starting(out, "FAIL"), std::vector<std::string>{});
    CHECK_EQ(starting(out, "SKIP 3.1 K0 read: the tag does not open with FFFFFFFFFFFF").size(), size_t(1));
    CHECK_EQ(starting(out, "PASS 3.1 A1 identify").size(), size_t(1));

    const std::string keyFile = temporaryPath("conform-sector-key");
    spit(keyFile, key + "\n");
    const Result open = conform(sim.process.path(), {"--key-file", keyFile});
    std::remove(keyFile.c_str());
    CHECK_EQ(open.code, 0);
    const auto opened = lines(open.out);
    CHECK_EQ(starting(opened, "FAIL"), std::vector<std::string>{});
    for (const char* check : {"3.1 K0 read", "3.1 K1 write", "3.2 02 authentication failed", "4.3 reset clears temporary keys",
                              "5 reports under traffic"})
        CHECK_EQ(starting(opened, std::string("PASS ") + check + ":").size(), size_t(1));
    // The stored keys stay as found: what would change one is skipped, saying why.
    const std::string unknown = ": the slots' stored keys do not open the tag and are not known";
    for (const char* check : {"3.1 K3 store", "4.2 stored key", "4.3 reset selects slot 01", "4.3 reset keeps stored keys"})
        CHECK_EQ(starting(opened, std::string("SKIP ") + check + unknown).size(), size_t(1));
    CHECK(contains(open.err, "the key opens the tag only as a temporary key"));
    CHECK(!contains(open.out + open.err, key));
    CHECK_EQ(sim.blocks(tag), before);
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

TEST_CASE("conform.sim.take-out")
{
    // The no-tag check with a tag in the field: the tester asks for it to go and come back, and
    // sees it do so (or not) on the wire.
    enum class Person { Both, Never, OutOnly, Stops };
    struct Case {
        Person person;
        const char* seconds;
        const char* noTag;   // the no-tag check's line
        const char* withTag; // the line of a check after it that needs the tag
        int code;
    };
    const std::string kOut = "kt904r: take the tag out of the field for the check 3.2 01 no tag";
    const std::string kBack = "kt904r: put the tag " + kTag + " back into the field";
    const Case cases[] = {
        {Person::Both, "10", "PASS 3.2 01 no tag: A1-01", "PASS 3.2 02 authentication failed:", 0},
        {Person::Never, "0.5", "SKIP 3.2 01 no tag: the tag was not taken out within 0.5 s",
         "PASS 3.2 02 authentication failed:", 0},
        {Person::OutOnly, "1", "PASS 3.2 01 no tag: A1-01",
         "SKIP 3.2 02 authentication failed: the tag 04A1B2C3D4E5F607 was not put back within 1 s (A1 answered A1-01)", 0},
        {Person::Stops, "10", "SKIP 3.2 01 no tag: stopped while waiting for the tag to be taken out", nullptr, 130},
    };
    for (const Case& c : cases) {
        check::With with(c.seconds);
        Sim sim;
        const auto before = sim.blocks(kTag);
        Child child({"--device", sim.process.path(), "-q", "conform", "--section", "3.2", "--take-out", c.seconds});
        CHECK(child.waitError(kOut, 5000));
        if (c.person == Person::Stops)
            child.signal(SIGINT);
        if (c.person == Person::Both || c.person == Person::OutOnly) {
            sim.process.command("out");
            CHECK(child.waitError(kBack, 5000));
        }
        if (c.person == Person::Both)
            sim.process.command("in " + kTag);
        CHECK_EQ(child.wait(30000), c.code);
        const auto out = lines(child.out());
        CHECK_EQ(starting(out, c.noTag).size(), size_t(1));
        if (c.withTag)
            CHECK_EQ(starting(out, c.withTag).size(), size_t(1));
        CHECK_EQ(starting(out, "FAIL"), std::vector<std::string>{});
        sim.process.command("in " + kTag);
        CHECK_EQ(sim.blocks(kTag), before);
    }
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

// Every check has a reader broken in its rule alone (tests/conform/fake_reader.cpp): run on the
// check's section, it fails that check and no other, and every other check of the section comes
// out as it does against the reader unbroken. A new check is a row here and a break there.
TEST_CASE("conform.broken.every-check")
{
    // What the other checks of the section come out as.
    enum class Others {
        AsUnbroken,
        Unreached, // skipped: the reader does not answer the tester's first words
    };
    struct Case {
        const char* check; // "section name", as --list gives it
        const char* broken;
        bool empty = false; // the field empty
        Others others = Others::AsUnbroken;
    };
    const Case cases[] = {
        {"1 line", "silent:E0"},
        {"2 reply frames", "bad-crc", false, Others::Unreached},
        {"2.1 noise before a request", "no-resync"},
        {"2.1 torn frame before a request", "seq-drop-skips"},
        {"2.1 STX inside a frame", "stx-dropped"},
        {"2.1 wrong CRC", "crc-unchecked"},
        {"2.1 broken fields", "length-unchecked"},
        {"2.1 lowercase hex", "lowercase-crc-dropped"},
        {"2.2 sequence 0000", "zero-seq-dropped"},
        {"3 sequence echo", "lowercase-echo"},
        {"3 status character as argument", "status-taken"},
        {"3 requests back to back", "drop-second"},
        {"3 requests in order, a slow one first", "side-by-side"},
        {"3.1 E0 hello", "refuse:E0", false, Others::Unreached},
        {"3.1 A0 continuous", "refuse:A0"},
        {"3.1 A1 identify", "a1-wrong-later"},
        {"3.1 K0 read", "trailer-refused"},
        {"3.1 K1 write", "refuse:K1"},
        {"3.1 K2 select", "refuse:K2"},
        {"3.1 K3 store", "refuse:K3"},
        {"3.1 K4 temporary key", "refuse:K4"},
        {"3.1 E1 version", "version-long"},
        {"3.1 E2 reset", "reset-twice-refused"},
        {"3.1 E3 buzzer", "refuse:E3"},
        {"3.2 01 no tag", "no-tag-as-auth", true},
        {"3.2 02 authentication failed", "auth-ignored"},
        {"3.2 03 bad argument", "wrong-error-code"},
        {"3.2 04 unknown command", "short-payload-code"},
        {"3.2 05 bad format", "short-write"},
        {"3.2 06 read-only", "block0-writable"},
        {"3.3 code first", "format-before-code"},
        {"3.3 format before range", "range-before-format"},
        {"3.3 range before tag and key", "key-before-range"},
        {"3.3 key before read-only", "order-swapped"},
        {"4.1 block 00", "block0-id-wrong"},
        {"4.2 key on every access", "auth-sticks"},
        {"4.2 temporary key first", "temp-key-once"},
        {"4.2 stored key", "k3-ignored"},
        {"4.3 reset clears temporary keys", "reset-keeps-temp"},
        {"4.3 reset selects slot 01", "reset-keeps-slot"},
        {"4.3 reset keeps stored keys", "reset-restores-stored"},
        {"4.3 reset stops reports", "e2-keeps-reports"},
        {"5 report right after A0+", "report-waits"},
        {"5 report after a repeated A0", "no-repeat-report"},
        {"5 report period", "period-off"},
        {"5 report counter", "counter-restarts"},
        {"5 reports under traffic", "reports-wait-reads"},
        {"5 E0 stops reports", "e0-keeps-reports"},
        {"6 reply start", "late-reply"},
    };
    // Every check the tester has, and no other, has its row.
    std::vector<std::string> rows;
    for (const Case& c : cases)
        rows.push_back(c.check);
    CHECK_EQ(rows, listed());

    auto sectionOf = [](const std::string& check) { return check.substr(0, check.find(' ')); };
    auto start = [](const std::string& section, const std::string& broken, bool empty) {
        std::vector<std::string> args;
        if (!broken.empty())
            args = {"--break", broken};
        if (empty)
            args.push_back("--empty");
        auto reader = std::make_unique<SimProcess>(args, FAKE_READER_PATH);
        auto child = std::make_unique<Child>(
            std::vector<std::string>{"--device", reader->path(), "conform", "--allow-store", "20", "--section", section});
        return std::make_pair(std::move(reader), std::move(child));
    };
    // "PASS 3.1 K0 read" for each check's line: the word and the check, not the evidence.
    auto outcomes = [](const std::string& out) {
        std::map<std::string, std::string> word;
        for (const std::string& line : lines(out)) {
            const size_t colon = line.find(": ");
            if (line.size() > 5 && line[4] == ' ' && colon != std::string::npos)
                word[line.substr(5, colon - 5)] = line.substr(0, 4);
        }
        return word;
    };
    // The unbroken reader on each section, for what the other checks must come out as.
    std::map<std::pair<std::string, bool>, std::map<std::string, std::string>> clean;
    for (const Case& c : cases)
        clean[{sectionOf(c.check), c.empty}];
    {
        std::vector<std::pair<std::unique_ptr<SimProcess>, std::unique_ptr<Child>>> runs;
        for (const auto& [key, _] : clean)
            runs.push_back(start(key.first, {}, key.second));
        size_t i = 0;
        for (auto& [key, word] : clean) {
            check::With with("unbroken, section " + key.first);
            CHECK_EQ(runs[i].second->wait(60000), 0);
            word = outcomes(runs[i++].second->out());
        }
    }
    // A few side by side: each mostly waits on the line.
    constexpr size_t kAtOnce = 6;
    for (size_t from = 0; from < std::size(cases); from += kAtOnce) {
        std::vector<std::pair<std::unique_ptr<SimProcess>, std::unique_ptr<Child>>> runs;
        for (size_t i = from; i < std::min(from + kAtOnce, std::size(cases)); ++i)
            runs.push_back(start(sectionOf(cases[i].check), cases[i].broken, cases[i].empty));
        for (size_t i = from; i < from + runs.size(); ++i) {
            const Case& c = cases[i];
            check::With with(std::string(c.check) + " against " + c.broken);
            Child& run = *runs[i - from].second;
            CHECK_EQ(run.wait(60000), 1);
            const auto word = outcomes(run.out());
            CHECK_EQ(word.count(c.check) ? word.at(c.check) : "none", "FAIL");
            auto others = word;
            auto unbroken = clean.at({sectionOf(c.check), c.empty});
            others.erase(c.check);
            unbroken.erase(c.check);
            if (c.others == Others::Unreached) {
                for (auto& [check, result] : unbroken)
                    result = "SKIP";
            }
            auto shown = [](const std::map<std::string, std::string>& words) {
                std::vector<std::string> all;
                for (const auto& [check, result] : words)
                    all.push_back(result + " " + check);
                return all;
            };
            CHECK_EQ(shown(others), shown(unbroken));
        }
    }
}

// A reader whose replies to one command break the frame, that refuses or ignores E2, or refuses
// K0, which the field probe needs too: each fails, none passes on skips. The runs are side by
// side: each mostly waits.
TEST_CASE("conform.replies.broken-frames")
{
    std::vector<std::string> breaks = {"refuse:E2", "silent:E2", "refuse:K0"};
    for (const char* fault : {"crc", "length", "control"}) {
        for (const char* code : {"A0", "A1", "K1", "K3", "K4", "E2", "E3"})
            breaks.push_back(std::string(fault) + ":" + code);
    }
    std::vector<std::unique_ptr<SimProcess>> readers;
    std::vector<std::unique_ptr<Child>> runs;
    for (const std::string& broken : breaks) {
        readers.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--break", broken}, FAKE_READER_PATH));
        runs.push_back(std::make_unique<Child>(
            std::vector<std::string>{"--device", readers.back()->path(), "conform", "--allow-store", "20", "--section", "3.1"}));
    }
    const std::map<std::string, std::string> checkOf = {{"A0", "A0 continuous"}, {"A1", "A1 identify"}, {"K0", "K0 read"}, {"K1", "K1 write"},
                                                        {"K3", "K3 store"}, {"K4", "K4 temporary key"}, {"E2", "E2 reset"},
                                                        {"E3", "E3 buzzer"}};
    for (size_t i = 0; i < breaks.size(); ++i) {
        check::With with(breaks[i]);
        CHECK_EQ(runs[i]->wait(60000), 1);
        const auto out = lines(runs[i]->out());
        const std::string check = checkOf.at(breaks[i].substr(breaks[i].find(':') + 1));
        const auto failed = starting(out, "FAIL 3.1 " + check + ": ");
        CHECK_EQ(failed.size(), size_t(1));
        const std::string fault = breaks[i].substr(0, breaks[i].find(':'));
        const std::string why = fault == "crc" ? ": CRC " : fault == "length" ? ": length " : fault == "control" ? "outside printable"
            : fault == "refuse" ? breaks[i].substr(breaks[i].find(':') + 1) + "-04" : "no reply";
        if (!failed.empty())
            CHECK(contains(failed[0], why));
        CHECK(out.empty() || !contains(out.back(), " 0 failed"));
    }
}

// A reader that takes a write it must refuse: the block is put back as found, or said when it
// cannot be.
TEST_CASE("conform.replies.writes-put-back")
{
    struct Case {
        const char* broken;
        const char* fails;   // the check that sees the write
        bool putBack;
    };
    const Case cases[] = {
        {"write-any-key", "3.2 02 authentication failed", true},
        {"short-write", "3.2 05 bad format", true},
        {"write-locks", "3.2 02 authentication failed", false},
    };
    for (const Case& c : cases) {
        check::With with(c.broken);
        SimProcess reader = fake(c.broken);
        const Result r = conform(reader.path(), {"--section", "3.2"});
        CHECK_EQ(r.code, 1);
        const auto failed = starting(lines(r.out), std::string("FAIL ") + c.fails + ": ");
        CHECK_EQ(failed.size(), size_t(1));
        const std::string block = run({"--device", reader.path(), "read", "01"}).out;
        if (c.putBack) {
            CHECK(!failed.empty() && contains(failed[0], "after the check: written back as found"));
            CHECK_EQ(block, "01 00112233445566778899AABBCCDDEEFF\n");
        } else {
            CHECK(contains(r.err, "kt904r: block 01 held "));
            CHECK(contains(r.err, "could not be written back as found (00112233445566778899AABBCCDDEEFF)"));
            // Said once: the checks after it are not blamed for it.
            CHECK_EQ(starting(lines(r.out), "FAIL").size(), size_t(1));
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
        {{"--device", "/nonexistent", "conform", "--take-out", "0"}, 2},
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
    CHECK(contains(empty.err, "orvelink: cannot open COM5: ORVELINK_COM5 is set but empty\n"));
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

TEST_CASE("conform.usage.line-lost")
{
    // The line goes while a check waits for silence: that check is no PASS.
    SimProcess reader = fake("hangup-at-bad-crc");
    const Result r = conform(reader.path(), {"--section", "2.1"});
    const auto out = lines(r.out);
    CHECK_EQ(r.code, 1);
    CHECK_EQ(starting(out, "PASS 2.1 wrong CRC").size(), size_t(0));
    CHECK_EQ(starting(out, "FAIL 2.1 wrong CRC: ").size(), size_t(1));
    CHECK(contains(r.err, "kt904r: the line was lost\n"));
}

TEST_CASE("conform.usage.output-closed")
{
    // Nobody reads the results: the run stops, and says so in its exit status.
    SimProcess reader = fake();
    Child child({"--device", reader.path(), "conform", "--section", "1"});
    child.closeStdout();
    CHECK_EQ(child.wait(10000), 1);
    CHECK(contains(child.err(), "cannot write the output"));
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
