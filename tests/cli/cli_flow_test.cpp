// Longer jobs: a dump restored onto another tag, Ctrl-C in the middle of them, continuous
// identification, and the progress bar.
#include "cli_sim.h"
#include "wire.h"

#include <algorithm>

namespace {

using namespace clitest;

// Tag A carries data; tag B, another tag, keeps sector 2 (blocks 08-0B) under its own key.
const std::string kBlockA5 = "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5";
const std::string kBlockA9 = "0909090909090909090909090909090A";
const std::string kTagA = kTag + ":b5=" + kBlockA5 + ":b9=" + kBlockA9 + ":b63=" + kData;
const std::string kTagB = kOther + ":s2=" + kSectorKey;

std::vector<std::string> verifiedBlocks(const Result& r)
{
    std::vector<std::string> blocks;
    for (const std::string& line : r.lines) {
        if (line.size() > 3 && line.substr(3) == "verified")
            blocks.push_back(line.substr(0, 2));
    }
    return blocks;
}

TEST_CASE("dump.restore-other-tag")
{
    Sim sim({"--tag", kTagA});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("a.json");
    REQUIRE(sim.kt({"dump", "-o", file}).code == 0);
    const Json dump = Json::parse(slurp(file), nullptr, false);
    REQUIRE(dump.is_object());
    CHECK_EQ(dump["uid"], kTag);
    CHECK_EQ(dump["partial"], false);
    CHECK_EQ(dump["blocks"][9]["data"], kBlockA9);
    CHECK(dump["taken"].get<std::string>().size() == 20u);
    const std::vector<std::string> a = sim.blocks(kTag);

    REQUIRE(sim.process.command("out").ok);
    REQUIRE(sim.process.command("in " + kTagB).ok);
    const std::vector<std::string> blank = sim.blocks(kOther);
    Result r = sim.kt({"restore", file});
    CHECK_EQ(r.code, 1);
    CHECK(contains(r.err, "the dump is of tag " + kTag + ", the tag in the field is " + kOther));
    CHECK_EQ(sim.blocks(kOther), blank);

    // Slot 01 opens every sector but 2; block 00 is never written.
    r = sim.kt({"restore", file, "--force"});
    CHECK_EQ(r.code, 1);
    REQUIRE(r.lines.size() == 64u);
    CHECK_EQ(r.lines[0], "00 skipped");
    for (int b = 8; b <= 11; ++b)
        CHECK_EQ(r.lines[b], "0" + std::string(1, "0123456789AB"[b]) + " Auth failed");
    CHECK(contains(r.err, "kt904r: restore block 0B: Auth failed (the key selected does not open sector 02;"));
    CHECK_EQ(verifiedBlocks(r).size(), 59u);

    // Slot 02 with sector 2's key opens only that sector.
    const std::string keyFile = temporaryPath("b.key");
    spit(keyFile, kSectorKey);
    REQUIRE(sim.kt({"key", "temp", "02", "--key-file", keyFile}).code == 0);
    REQUIRE(sim.kt({"key", "select", "02"}).code == 0);
    r = sim.kt({"restore", file, "--force"});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(verifiedBlocks(r), (std::vector<std::string>{"08", "09", "0A", "0B"}));

    std::vector<std::string> b = sim.blocks(kOther);
    REQUIRE(b.size() == 64u && a.size() == 64u);
    CHECK_EQ(b[0], blank[0]);
    b[0] = a[0];
    CHECK_EQ(b, a);
    std::remove(file.c_str());
    std::remove(keyFile.c_str());
}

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

// Ctrl-C in the middle of a paced dump: the dump so far, marked partial, the port free again.
TEST_CASE("dump.interrupted")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("part.json");
    unsigned long before = sim.stat("requests");
    // The hello, the identify and eight reads: well into the dump, far from its end.
    Child dump(sim.device({"dump", "-o", file}));
    REQUIRE(sim.waitRequests(before, 10, 10000));
    dump.signal(SIGINT);
    CHECK_EQ(dump.wait(), 130);
    CHECK(contains(dump.err(), "the dump is partial"));
    const Json partial = Json::parse(slurp(file), nullptr, false);
    REQUIRE(partial.is_object());
    CHECK_EQ(partial["partial"], true);
    const size_t taken = partial["blocks"].size();
    CHECK(taken >= 8 && taken < 64);
    for (size_t i = 0; i < taken; ++i)
        CHECK_EQ(partial["blocks"][i]["block"].get<std::string>(), std::string(1, "0123"[i / 16]) + "0123456789ABCDEF"[i % 16]);
    CHECK_EQ(sim.kt({"uid"}).code, 0);

    // Without -o the partial dump goes to stdout just the same.
    before = sim.stat("requests");
    Child toStdout(sim.device({"dump"}));
    REQUIRE(sim.waitRequests(before, 10, 10000));
    toStdout.signal(SIGTERM);
    CHECK_EQ(toStdout.wait(), 130);
    const Json printed = Json::parse(toStdout.out(), nullptr, false);
    CHECK_EQ(printed["partial"], true);
    std::remove(file.c_str());
}

// A dump killed outright leaves the file it was to replace as it was, and the port free.
TEST_CASE("dump.killed")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("kept.json");
    spit(file, "the last good dump\n");
    CHECK_EQ(sim.dumpKilled(file), 128 + SIGKILL);
    CHECK_EQ(slurp(file), "the last good dump\n");
    // The simulator clears the killed program's exclusive flag a moment after its close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CHECK_EQ(sim.kt({"uid"}).code, 0);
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

// Continuous mode is off again however watch ends: no report follows.
TEST_CASE("watch.ends")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {"count", {"watch", "--count", "5"}, 0},
        {"seconds", {"watch", "--seconds", "0.3"}, 0},
        {"ctrl-c", {"watch"}, SIGINT},
        {"sigterm", {"--json", "watch"}, SIGTERM},
    };
    for (const Case& c : cases) {
        check::With with(c.name);
        Child watch(sim.device(c.args));
        REQUIRE(watch.waitOutput("\n", 3000));
        if (c.signal)
            watch.signal(c.signal);
        CHECK_EQ(watch.wait(), 0);
        CHECK_EQ(watch.err(), "");
        if (std::string(c.name) == "count")
            CHECK_EQ(watch.lines().size(), 5u);
        // Each report once, in counter order, none skipped.
        long last = -1;
        for (const std::string& line : watch.lines()) {
            const std::string counter = c.signal == SIGTERM ? Json::parse(line)["report"].get<std::string>() : line.substr(0, 4);
            const long seq = std::stol(counter, nullptr, 16);
            CHECK(last < 0 || seq == last + 1);
            last = seq;
        }
        CHECK(sim.reportsStopped());
    }
}

// The counter of each report against the last one's, said as it happens: reports never shown, a
// reader that started again (its counter back), which misses none, and the wrap from FFFF to 0000.
TEST_CASE("watch.counter")
{
    Sim sim({"--rate", "0"}); // one report after the start, then only those sent here
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    REQUIRE(watch.lines().size() == 1u && watch.lines()[0].substr(0, 4) == "0001");
    const struct {
        const char* counter;
        const char* note; // "" for none
    } rows[] = {
        {"0004", "kt904r: 2 reports missed: the report counter jumped from 0001 to 0004\n"},
        {"0002", "kt904r: the reader restarted: its report counter went back from 0004 to 0002\n"},
        {"0003", ""},
        {"7FFF", "kt904r: 32763 reports missed: the report counter jumped from 0003 to 7FFF\n"},
        {"FFFE", "kt904r: 32766 reports missed: the report counter jumped from 7FFF to FFFE\n"},
        {"0000", "kt904r: 1 report missed: the report counter jumped from FFFE to 0000\n"},
        {"0001", ""},
    };
    std::string notes;
    for (const auto& row : rows) {
        check::With with(row.counter);
        std::string raw;
        for (const unsigned char c : wire::frame(row.counter, "A0*1" + kTag))
            raw += wire::hex(c, 2);
        REQUIRE(sim.process.command("raw " + raw).ok);
        REQUIRE(watch.waitOutput(watch.out() + row.counter + " " + kTag + " 1\n", 3000));
        notes += row.note;
        if (*row.note)
            CHECK(watch.waitError(row.note, 2000)); // while watch goes on
        CHECK_EQ(watch.err(), notes);
    }
    watch.signal(SIGINT);
    CHECK_EQ(watch.wait(), 0);
    CHECK_EQ(watch.err(), notes);
}

// A watch killed outright leaves continuous mode on; the next program's hello ends it.
TEST_CASE("watch.killed")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    {
        Child watch(sim.device({"watch"}));
        REQUIRE(watch.waitOutput("\n", 3000));
        watch.signal(SIGKILL);
        CHECK_EQ(watch.wait(), 128 + SIGKILL);
    }
    const unsigned long left = sim.stat("reports");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CHECK(sim.stat("reports") > left); // still reporting, to nobody
    const Result r = sim.kt({"uid"});
    CHECK_EQ(r.err, "");
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines, (std::vector<std::string>{kTag + " 1"}));
    CHECK(sim.reportsStopped());
}

// The reader goes away in the middle of a watch: it ends with the library's reason, whether
// reports were coming or the field was empty.
TEST_CASE("watch.line-lost")
{
    for (const bool empty : {false, true}) {
        check::With with(empty ? "empty field" : "reporting");
        Sim sim({"--rate", "50"});
        REQUIRE(sim.process.started());
        if (empty)
            REQUIRE(sim.process.command("out").ok);
        Child watch(sim.device({"watch"}));
        if (!empty)
            REQUIRE(watch.waitOutput("\n", 3000));
        else
            REQUIRE(sim.waitRequests(0, 2, 3000)); // the hello and the start of continuous mode
        REQUIRE(sim.process.command("unplug").ok);
        CHECK_EQ(watch.wait(5000), 1);
        CHECK(contains(watch.err(), "kt904r: watch: Port not open\n") || contains(watch.err(), "kt904r: watch: Line lost\n"));
    }
}

// A pipe nobody reads blocks the output; Ctrl-C still ends watch and turns continuous mode off.
TEST_CASE("watch.unread-pipe")
{
    Sim sim({"--rate", "1000"});
    REQUIRE(sim.process.started());
    Options options;
    options.readStdout = false;
    Child watch(sim.device({"watch"}), options);
    REQUIRE(watch.waitStdoutFull(20000));
    // The next report comes within a millisecond and finds the pipe full.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.signal(SIGINT);
    CHECK_EQ(watch.wait(3000), 1);
    CHECK(contains(watch.err(), "kt904r: stopped by a signal before the output was written\n"));
    CHECK(sim.reportsStopped());
}

// A reader that goes away (head -3) ends watch too, continuous mode off.
TEST_CASE("watch.closed-pipe")
{
    Sim sim({"--rate", "100"});
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    watch.closeStdout();
    CHECK_EQ(watch.wait(3000), 1);
    CHECK(contains(watch.err(), "cannot write the output: Broken pipe"));
    CHECK(sim.reportsStopped());
}

// The bar shows on a terminal only, and never with --quiet; stdout stays clean either way.
TEST_CASE("progress.terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        bool bar;
    } cases[] = {
        {"dump on a terminal", {"dump"}, true, true},
        {"read range on a terminal", {"read", "00-3F"}, true, true},
        {"dump to a pipe", {"dump"}, false, false},
        {"quiet", {"--quiet", "dump"}, true, false},
        {"one block", {"read", "05"}, true, false},
    };
    for (const Case& c : cases) {
        check::With with(c.name);
        Options options;
        options.stderrTerminal = c.terminal;
        const Result r = sim.kt(c.args, options);
        CHECK_EQ(r.code, 0);
        CHECK_EQ(contains(r.err, "64/64 blocks"), c.bar);
        CHECK_EQ(r.err.empty(), !c.bar);
        CHECK(!contains(r.out, "blocks/s"));
    }
}

// The rows a terminal shows for text: a carriage return goes to the row's start, ESC[K erases
// the rest of the row, anything else is written over what is there.
std::vector<std::string> screenRows(const std::string& text)
{
    std::vector<std::string> rows(1);
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string& row = rows.back();
        if (text[i] == '\r') {
            column = 0;
        } else if (text[i] == '\n') {
            rows.emplace_back();
            column = 0;
        } else if (text.compare(i, 3, "\033[K") == 0) {
            row.resize(std::min(row.size(), column));
            i += 2;
        } else {
            if (column >= row.size())
                row.resize(column + 1, ' ');
            row[column++] = text[i];
        }
    }
    while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos)
        rows.pop_back();
    return rows;
}

// stdout on the bar's terminal: each block line on a row of its own, the bar gone at the end.
TEST_CASE("progress.shared-terminal")
{
    Sim sim;
    REQUIRE(sim.process.started());
    Options options;
    options.sharedTerminal = true;
    const Result r = sim.kt({"read", "00-3F"}, options);
    CHECK_EQ(r.code, 0);
    const std::vector<std::string> rows = screenRows(r.err);
    CHECK_EQ(rows.size(), 64u);
    for (size_t i = 0; i < rows.size(); ++i) {
        check::With with("row " + std::to_string(i));
        CHECK_EQ(rows[i].size(), 35u);
        CHECK_EQ(rows[i].find("blocks"), std::string::npos);
    }
}

} // namespace
