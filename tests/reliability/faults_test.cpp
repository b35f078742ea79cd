// The fault matrix: each of the simulator's faults against each of the library's 14 operations.
// In every cell the operation returns within a generous bound of its timeout, succeeds only when
// the reader's positive reply really arrived (for polls: only with a report the simulator logged
// as sent), and once the fault clears the same operation works again.
//
//   reliability_fault_matrix [fault]     one fault's row, or all of them
#include "operations.h"
#include "rig.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace rig;

namespace {

// Only a hang fails it: the library's own bound is 500 ms (400 ms reply timeout, 100 ms write).
constexpr long long kHangGuardMs = 1500;

const std::string kVersion = "KT-904R FAULTS 1.0";
const std::string kBlockData = "0123456789ABCDEF0123456789ABCDEF";
const std::string kLoadedKey = "A1A2A3A4A5A6";
const std::string kTempKey = "B1B2B3B4B5B6";

std::string tempDir()
{
    char name[] = "/tmp/kt904r-faults-XXXXXX";
    return ::mkdtemp(name) ? name : "/tmp";
}

// One cell's reader: a simulator behind a link that follows it through unplug and plug,
// reporting 50 times a second once continuous mode is on, logging every report it sends.
class Cell {
public:
    Cell()
        : dir_(tempDir()), link_(dir_ + "/ttyKT"),
          sim({"--link", link_, "--rate", "50", "--version", kVersion})
    {
        setenv("ORVELINK_COM1", link_.c_str(), 1);
        ready = sim.started() && sim.command("log on").ok && CommOpen(0, 1) != 0;
    }
    ~Cell()
    {
        CommClose(0);
        sim.stop();
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    const std::string& link() const { return link_; }

    bool command(const std::string& line) { return sim.command(line).ok; }

    // Whether the simulator has logged sending the report with this counter.
    bool reportWasSent(unsigned seq)
    {
        for (const std::string& e : sim.takeEvents()) {
            if (e.rfind("report ", 0) == 0)
                sent_.insert(static_cast<unsigned>(std::stoul(e.substr(7, 4), nullptr, 16)));
        }
        return sent_.count(seq) != 0;
    }

    std::string slotLine(int slot)
    {
        const SimProcess::Result r = sim.command("slots");
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "slot %02X ", slot);
        for (const std::string& line : r.lines) {
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        return {};
    }

    std::string dumpedBlock(int block)
    {
        const SimProcess::Result r = sim.command("dump " + kTag);
        if (!r.ok || r.lines.empty())
            return {};
        const std::string& line = r.lines[0];
        const size_t at = std::string("dump ").size() + kTag.size() + 1 + static_cast<size_t>(block) * 33;
        return line.size() >= at + 32 ? line.substr(at, 32) : std::string();
    }

private:
    std::string dir_;
    std::string link_;
    std::set<unsigned> sent_;

public:
    SimProcess sim;
    bool ready = false;
    long long longestMs = 0;
    std::string longestOp;
};

// Polls like the console for a while; every report shown must be one the simulator sent.
// Returns how many were shown.
int pollFor(Cell& cell, int ms)
{
    int shown = 0;
    const auto start = Clock::now();
    do {
        char cmd[READER_CMDBUF_SIZE] = {};
        char data[READER_DATABUF_SIZE] = {};
        const auto before = Clock::now();
        const int32_t status = CommRead(0, nullptr, cmd, data);
        const long long took = msSince(before);
        CHECK(took < kHangGuardMs);
        if (took > cell.longestMs) {
            cell.longestMs = took;
            cell.longestOp = "CommRead";
        }
        if (status != 0) {
            ++shown;
            const std::string header(cmd);
            CHECK(header.size() == 7 && header.rfind("A0 ", 0) == 0);
            if (header.size() == 7)
                CHECK(cell.reportWasSent(static_cast<unsigned>(std::stoul(header.substr(3), nullptr, 16))));
            CHECK_EQ(std::string(data), "1" + kTag);
        }
        sleepMs(5);
    } while (msSince(start) < ms);
    return shown;
}

struct Operation {
    const char* name;
    bool talks; // sends a request and waits for the reply
    std::function<int32_t(Cell&)> call;
    // After a successful call: the reply's content, and what the reader now holds.
    std::function<bool(Cell&, int32_t)> worked;
    std::function<void(Cell&)> prepare = [](Cell&) {};
};

char dataBuf[READER_DATABUF_SIZE];

bool received(const std::string& text)
{
    return lastExchange().received == text;
}

const Operation kOperations[] = {
    {"CommOpen", true, [](Cell&) { return CommOpen(0, 1); },
     [](Cell& c, int32_t s) { return s != 0 && received("Open " + c.link()); }},
    {"CommClose", false, [](Cell&) { return CommClose(0); },
     [](Cell&, int32_t s) { return s != 0 && CommBuzzerBeep(0) == 0 && received("Port not open"); }},
    {"CommRead", false, [](Cell& c) { return pollFor(c, 300); },
     [](Cell& c, int32_t) { return pollFor(c, 1000) > 0; },
     [](Cell&) { CHECK(CommTagIDAutoGet(0) != 0); }},
    {"CommGetReturnData", false,
     [](Cell&) {
         // Oversized and marked, so that a write past the documented sizes shows.
         char cmd[64];
         char data[256];
         std::memset(cmd, 'x', sizeof cmd);
         std::memset(data, 'x', sizeof data);
         int32_t scratch = 0;
         const int32_t status = CommGetReturnData(0, &scratch, cmd, data);
         const bool bounded = std::memchr(cmd, '\0', READER_CMDBUF_SIZE) && std::memchr(data, '\0', READER_DATABUF_SIZE)
             && cmd[READER_CMDBUF_SIZE] == 'x' && data[READER_DATABUF_SIZE] == 'x';
         return bounded ? status : 0;
     },
     [](Cell&, int32_t s) { return s != 0 && CommBuzzerBeep(0) != 0 && lastExchange().sent == "E3"; }},
    {"CommTagIDAutoGet", true, [](Cell&) { return CommTagIDAutoGet(0); },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && pollFor(c, 1000) > 0; }},
    {"CommTagIDGet", true, [](Cell&) { return CommTagIDGet(0, dataBuf, 1); },
     [](Cell&, int32_t s) { return s != 0 && std::string(dataBuf) == "1" + kTag && received("1" + kTag); }},
    {"CommReadBlock", true, [](Cell&) { return CommReadBlock(0, 5, dataBuf); },
     [](Cell& c, int32_t s) { return s != 0 && std::string(dataBuf) == "K005" + c.dumpedBlock(5); }},
    {"CommWriteBlock", true,
     [](Cell&) {
         std::strcpy(dataBuf, kBlockData.c_str());
         return CommWriteBlock(0, 5, dataBuf);
     },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.dumpedBlock(5) == kBlockData; }},
    {"CommSelectKey", true, [](Cell&) { return CommSelectKey(0, 2); },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.slotLine(2).find("selected") != std::string::npos; }},
    {"CommLoadKey", true,
     [](Cell&) {
         std::strcpy(dataBuf, kLoadedKey.c_str());
         return CommLoadKey(0, 2, dataBuf);
     },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.slotLine(2).find("stored=" + kLoadedKey) != std::string::npos; }},
    {"CommTempKey", true,
     [](Cell&) {
         std::strcpy(dataBuf, kTempKey.c_str());
         return CommTempKey(0, 3, dataBuf);
     },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.slotLine(3).find("temp=" + kTempKey) != std::string::npos; }},
    {"CommVersion", true, [](Cell&) { return CommVersion(0, dataBuf); },
     [](Cell&, int32_t s) { return s != 0 && std::string(dataBuf) == kVersion; }},
    {"CommReset", true, [](Cell&) { return CommReset(0); },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.slotLine(1).find("selected") != std::string::npos; }},
    {"CommBuzzerBeep", true, [](Cell&) { return CommBuzzerBeep(0); },
     [](Cell& c, int32_t s) { return s != 0 && received("OK") && c.sim.waitEvent("beep", 1000); }},
};

const char* const kEveryOperation[] = {KT904R_OPERATIONS(KT904R_OPERATION_NAME)};

struct Fault {
    const char* name;
    std::vector<std::string> apply;
    std::vector<std::string> clear;
    bool replyArrives;  // the positive reply still reaches the host whole and in time
    bool lineGoes;      // the device goes away; the library closes the port
    bool needsRequest;  // the fault strikes at the next request, so one is made first
    std::set<std::string> reasons; // what a failed request may say
};

const Fault kFaults[] = {
    {"silent", {"silent on"}, {"silent off"}, false, false, false, {"No reply", "No reader"}},
    // Cleared to a delay still inside the timeout, so that the stale reply arrives while the next
    // command waits; block 5 changes in between, and only the new data may show.
    {"late", {"delay 600"}, {"delay 300", "in " + kTag + ":b5=FEDCBA9876543210FEDCBA9876543210"}, false, false, false,
     {"No reply", "No reader"}},
    {"garbled", {"garble on"}, {"garble off"}, false, false, false, {"No reply", "No reader"}},
    {"torn", {"tear on"}, {"tear off"}, false, false, false, {"No reply", "No reader"}},
    {"noise", {"noise 40", "burst 300"}, {"noise 0"}, true, false, false, {}},
    {"hangup", {"hangup"}, {"plug"}, false, true, true, {"Line lost"}},
    {"unplugged", {"unplug"}, {"plug"}, false, true, false, {"Line lost", "Port not open", "No device"}},
};

void runCell(const Fault& fault, const Operation& op, long long& longestMs, std::string& longestOp)
{
    check::With with(std::string(fault.name) + " x " + op.name);
    Cell cell;
    REQUIRE(cell.ready);
    op.prepare(cell);
    for (const std::string& c : fault.apply)
        REQUIRE(cell.command(c));
    if (fault.needsRequest && !op.talks) {
        CHECK_EQ(CommBuzzerBeep(0), 0);
        CHECK(fault.reasons.count(lastExchange().received) != 0);
    }

    const auto start = Clock::now();
    const int32_t status = op.call(cell);
    // A poll's call is many polls; pollFor times each one itself.
    const long long took = std::string(op.name) == "CommRead" ? 0 : msSince(start);
    CHECK(took < kHangGuardMs);
    const std::string outcome = lastExchange().received;
    std::printf("%-10s %-18s status %d  %4lld ms  \"%s\"\n", fault.name, op.name, status != 0 ? 1 : 0,
                std::max(took, cell.longestMs), op.talks ? outcome.c_str() : "-");
    if (op.talks) {
        if (fault.replyArrives) {
            CHECK(op.worked(cell, status));
        } else {
            CHECK_EQ(status, 0);
            const std::string why = lastExchange().received;
            check::With reason("received \"" + why + "\"");
            CHECK(fault.reasons.count(why) != 0);
        }
    } else if (std::string(op.name) == "CommGetReturnData") {
        CHECK(status != 0); // it always answers, inside its buffers
    }

    for (const std::string& c : fault.clear)
        REQUIRE(cell.command(c));
    const bool portGone = fault.lineGoes || std::string(op.name) == "CommClose";
    if (portGone)
        REQUIRE(CommOpen(0, 1) != 0);
    if (portGone)
        op.prepare(cell);
    CHECK(op.worked(cell, op.call(cell)));

    if (std::max(took, cell.longestMs) > longestMs) {
        longestMs = std::max(took, cell.longestMs);
        longestOp = took >= cell.longestMs ? op.name : cell.longestOp;
    }
}

void runFault(const char* name)
{
    for (const Fault& fault : kFaults) {
        if (std::string(fault.name) != name)
            continue;
        long long longestMs = -1;
        std::string longestOp;
        // Every operation of the library, in its order; one without a row fails.
        for (const char* name : kEveryOperation) {
            const Operation* op = std::find_if(std::begin(kOperations), std::end(kOperations),
                                               [&](const Operation& o) { return std::string(o.name) == name; });
            check::With with(name);
            REQUIRE(op != std::end(kOperations));
            runCell(fault, *op, longestMs, longestOp);
        }
        std::fprintf(stderr, "fault %s: longest call %lld ms (%s)\n", name, longestMs, longestOp.c_str());
        return;
    }
    CHECK(!"no such fault");
}

} // namespace

TEST_CASE("faults.silent") { runFault("silent"); }
TEST_CASE("faults.late") { runFault("late"); }
TEST_CASE("faults.garbled") { runFault("garbled"); }
TEST_CASE("faults.torn") { runFault("torn"); }
TEST_CASE("faults.noise") { runFault("noise"); }
TEST_CASE("faults.hangup") { runFault("hangup"); }
TEST_CASE("faults.unplugged") { runFault("unplugged"); }

int main(int argc, char** argv)
{
    return check::run(argc, argv);
}
