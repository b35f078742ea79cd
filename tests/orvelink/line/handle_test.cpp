// orvelink.h's handles against simulators: several at once, threads on one handle and on
// several, each result from the simulator's faults, refused arguments, keys, opening, reopening,
// expect_uid and the reports.
#include "rig.h"

#include "orvelink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace rig;

namespace {

struct Closer {
    void operator()(orvelink_reader* reader) const { orvelink_close(reader); }
};
using Handle = std::unique_ptr<orvelink_reader, Closer>;

struct Opened {
    Handle handle;
    orvelink_result result = ORVELINK_OK;
    std::string detail;
};

Opened openHandle(const std::string& device)
{
    orvelink_reader* reader = nullptr;
    char detail[300] = "unchanged";
    const orvelink_result result = orvelink_open(device.c_str(), &reader, detail, sizeof detail);
    return {Handle(reader), result, detail};
}

Texts exchangeOf(orvelink_reader* reader)
{
    char sent[READER_CMDBUF_SIZE] = "x";
    char received[READER_DATABUF_SIZE] = "x";
    orvelink_last_exchange(reader, sent, sizeof sent, received, sizeof received);
    return {sent, received};
}

std::string uidOf(orvelink_reader* reader)
{
    char uid[17] = {};
    return orvelink_uid(reader, uid, nullptr) == ORVELINK_OK ? uid : "";
}

// Block data as the simulator's dump shows it.
std::string hexOf(const uint8_t* bytes, size_t size)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

std::array<uint8_t, 16> blockOf(uint8_t first)
{
    std::array<uint8_t, 16> data {};
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(first + i);
    return data;
}

const std::string kOtherTag = "1122334455667788";

// A key's hex digits, written digit by digit into the caller's buffer: no other copy is made.
void keyDigits(const uint8_t key[6], char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = kDigits[key[i] >> 4];
        out[2 * i + 1] = kDigits[key[i] & 0xF];
    }
}

void wipeBuffer(char* buffer, size_t size)
{
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define KT904R_SCANS_MEMORY 1
// How many times any `window` digits in a row of `text` are in this process's writable memory
// (the heap, the stacks below their pointer too, the libraries' data), but for text itself. It
// allocates nothing: a buffer freed by the library keeps its tail until the allocator hands it
// out again, and a scan that allocated would wipe the evidence it looks for.
int copiesInMemory(const char* text, size_t size, size_t window)
{
    static char maps[1 << 17];
    static std::pair<const char*, const char*> regions[8192];
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    ssize_t n;
    while (used < sizeof maps - 1 && (n = ::read(fd, maps + used, sizeof maps - 1 - used)) > 0)
        used += static_cast<size_t>(n);
    ::close(fd);
    maps[used] = '\0';
    size_t count = 0;
    for (const char* line = maps; *line && count < std::size(regions);) {
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) == 3 && perms[0] == 'r' && perms[1] == 'w')
            regions[count++] = {reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(to)};
        const char* next = std::strchr(line, '\n');
        line = next ? next + 1 : line + std::strlen(line);
    }
    int copies = 0;
    for (size_t at = 0; at + window <= size; ++at) {
        const char* wanted = text + at;
        for (size_t r = 0; r < count; ++r) {
            const char* p = regions[r].first;
            const char* end = regions[r].second;
            while (end - p >= static_cast<long>(window)) {
                p = static_cast<const char*>(::memchr(p, wanted[0], static_cast<size_t>(end - p) - window + 1));
                if (!p)
                    break;
                if (p != wanted && std::memcmp(p, wanted, window) == 0)
                    ++copies;
                ++p;
            }
        }
    }
    return copies;
}
#endif

} // namespace

TEST_CASE("handle.several_at_once_each_its_own")
{
    // Three readers with a tag each, and the default handle of the 14 operations on a fourth.
    const std::vector<std::string> tags = {"0000000000000001", "0000000000000002", "0000000000000003"};
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<Handle> handles;
    for (const std::string& tag : tags) {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--tag", tag}));
        REQUIRE(sims.back()->started());
        Opened opened = openHandle(sims.back()->path());
        REQUIRE(opened.result == ORVELINK_OK);
        CHECK_EQ(opened.detail, std::string());
        handles.push_back(std::move(opened.handle));
    }
    Rig rig; // CommOpen on COM1
    REQUIRE(rig.opened);
    char version[READER_DATABUF_SIZE];
    REQUIRE(CommVersion(0, version) != 0);

    for (size_t i = 0; i < handles.size(); ++i) {
        check::With with(tags[i]);
        CHECK_EQ(uidOf(handles[i].get()), tags[i]);
        const auto data = blockOf(static_cast<uint8_t>(0x10 * (i + 1)));
        CHECK_EQ(orvelink_write_block(handles[i].get(), 1, data.data(), nullptr), ORVELINK_OK);
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        check::With with(tags[i]);
        uint8_t got[16] = {};
        CHECK_EQ(orvelink_read_block(handles[i].get(), 1, got), ORVELINK_OK);
        CHECK_EQ(hexOf(got, 16), hexOf(blockOf(static_cast<uint8_t>(0x10 * (i + 1))).data(), 16));
        const SimProcess::Result own = sims[i]->command("dump " + tags[i]);
        REQUIRE(own.ok && !own.lines.empty());
        CHECK(own.lines[0].find(hexOf(got, 16)) != std::string::npos);
        const Texts t = exchangeOf(handles[i].get());
        CHECK_EQ(t.sent, std::string("K0 01"));
        CHECK_EQ(t.received, "K001" + hexOf(got, 16));
    }
    // Continuous identification on each: every handle gets its own reader's reports.
    for (const Handle& handle : handles)
        REQUIRE(orvelink_start_reports(handle.get()) == ORVELINK_OK);
    for (size_t i = 0; i < handles.size(); ++i) {
        check::With with(tags[i]);
        orvelink_report report {};
        int got = 0;
        CHECK_EQ(orvelink_next_report(handles[i].get(), 2000, &report, &got), ORVELINK_OK);
        CHECK_EQ(got, 1);
        CHECK_EQ(std::string(report.uid), tags[i]);
    }
    // The 14 operations' last exchange is their own, and so is their (absent) report.
    CHECK_EQ(lastExchange().sent, std::string("E1"));
    char cmd[READER_CMDBUF_SIZE];
    CHECK_EQ(CommRead(0, nullptr, cmd, version), 0);
    CHECK(CommTagIDGet(0, version, 1) != 0);
    CHECK_EQ(std::string(version).substr(1), kTag);
    for (const Handle& handle : handles)
        CHECK_EQ(orvelink_stop_reports(handle.get()), ORVELINK_OK);
}

TEST_CASE("handle.threads_on_one_handle_take_turns")
{
    // Each thread reads its own block again and again: calls that overlapped on the line would
    // take each other's replies (or none) and show another block's data.
    SimProcess sim;
    REQUIRE(sim.started());
    Opened opened = openHandle(sim.path());
    REQUIRE(opened.result == ORVELINK_OK);
    orvelink_reader* reader = opened.handle.get();
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    for (int t = 0; t < kThreads; ++t)
        REQUIRE(orvelink_write_block(reader, 4 + t, blockOf(static_cast<uint8_t>(0x40 * t)).data(), nullptr) == ORVELINK_OK);
    const uint64_t before = sim.stat("requests");
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string expected = hexOf(blockOf(static_cast<uint8_t>(0x40 * t)).data(), 16);
            for (int i = 0; i < kRounds; ++i) {
                uint8_t got[16] = {};
                if (orvelink_read_block(reader, 4 + t, got) != ORVELINK_OK || hexOf(got, 16) != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    CHECK_EQ(wrong.load(), 0);
    CHECK_EQ(sim.stat("requests"), before + kThreads * kRounds);
}

TEST_CASE("handle.a_waiting_handle_holds_up_its_own_calls_only")
{
    // A waits for a report that never comes (no continuous mode); while it waits, B, on another
    // reader, completes its calls, and a call on A itself waits until A's wait is over.
    SimProcess simA;
    SimProcess simB;
    REQUIRE(simA.started() && simB.started());
    Opened a = openHandle(simA.path());
    Opened b = openHandle(simB.path());
    REQUIRE(a.result == ORVELINK_OK && b.result == ORVELINK_OK);
    constexpr int kWaitMs = 2500;

    std::atomic<bool> entering {false};
    std::atomic<bool> waiting {true};
    std::atomic<int> got {-1};
    Clock::time_point waitStart;
    std::thread waiter([&] {
        orvelink_report report {};
        int g = -1;
        waitStart = Clock::now();
        entering = true;
        orvelink_next_report(a.handle.get(), kWaitMs, &report, &g);
        got = g;
        waiting = false;
    });
    while (!entering.load())
        sleepMs(1);
    sleepMs(200); // the waiter is in its wait by now, however busy the machine
    for (int i = 0; i < 5; ++i)
        CHECK_EQ(uidOf(b.handle.get()), kTag);
    CHECK(waiting.load()); // B was never held up by A's wait

    char version[64];
    CHECK_EQ(orvelink_version(a.handle.get(), version, sizeof version), ORVELINK_OK);
    // A's call came after A's wait: the whole wait, not the waiter thread's flag, which it may
    // not have set yet on a busy machine.
    CHECK(msSince(waitStart) >= kWaitMs);
    waiter.join();
    CHECK_EQ(got.load(), 0);
}

TEST_CASE("handle.every_failure_its_result")
{
    struct Row {
        const char* name;
        std::vector<std::string> simArgs;
        std::string fault; // a simulator command before the call
        std::function<orvelink_result(orvelink_reader*)> call;
        orvelink_result expected;
        const char* text;
    };
    uint8_t data[16] = {};
    char text[64];
    const auto readBlock = [&](int block) {
        return [&, block](orvelink_reader* r) { return orvelink_read_block(r, block, data); };
    };
    const auto version = [&](orvelink_reader* r) { return orvelink_version(r, text, sizeof text); };
    const std::vector<Row> rows = {
        {"no tag", {"--empty"}, "", [&](orvelink_reader* r) { return orvelink_uid(r, text, nullptr); }, ORVELINK_NO_TAG, READER_NO_TAG},
        {"wrong key", {"--tag", kTag + ":key=A0A1A2A3A4A5"}, "", readBlock(4), ORVELINK_AUTH_FAILED, READER_AUTH_FAILED},
        {"block 0", {}, "", [&](orvelink_reader* r) { return orvelink_write_block(r, 0, data, nullptr); }, ORVELINK_READ_ONLY,
         READER_READ_ONLY},
        {"03", {}, "reply E1-03", version, ORVELINK_BAD_ARGUMENT, READER_BAD_ARGUMENT},
        {"04", {}, "reply E1-04", version, ORVELINK_UNKNOWN_COMMAND, READER_UNKNOWN_COMMAND},
        {"05", {}, "reply E1-05", version, ORVELINK_BAD_FORMAT, READER_BAD_FORMAT},
        {"another code", {}, "reply E1-7F", version, ORVELINK_READER_ERROR, READER_READER_ERROR},
        {"not this command's format", {}, "reply K0+05", readBlock(5), ORVELINK_BAD_REPLY, READER_BAD_REPLY},
        {"silent", {}, "silent on", readBlock(5), ORVELINK_NO_REPLY, READER_NO_REPLY},
        {"wrong CRC", {}, "garble on", readBlock(5), ORVELINK_NO_REPLY, READER_NO_REPLY},
        {"hung up", {}, "hangup", readBlock(5), ORVELINK_LINE_LOST, READER_LINE_LOST},
    };
    for (const Row& row : rows) {
        check::With with(row.name);
        SimProcess sim(row.simArgs);
        REQUIRE(sim.started());
        Opened opened = openHandle(sim.path());
        REQUIRE(opened.result == ORVELINK_OK);
        if (!row.fault.empty())
            REQUIRE(sim.command(row.fault).ok);
        const orvelink_result got = row.call(opened.handle.get());
        CHECK_EQ(static_cast<int>(got), static_cast<int>(row.expected));
        CHECK_EQ(std::string(orvelink_result_text(got)), std::string(row.text));
        CHECK_EQ(exchangeOf(opened.handle.get()).received, std::string(row.text));
        if (row.expected == ORVELINK_LINE_LOST)
            CHECK_EQ(orvelink_beep(opened.handle.get()), ORVELINK_PORT_NOT_OPEN);
    }
}

#ifndef _WIN32 // the same numbers in both builds; a Windows program reads no source path
TEST_CASE("handle.result_numbers_as_documented")
{
    // docs/orvelink.md's table, "| 21 | `ORVELINK_NO_TAG` | No tag |": each number gives that text.
    std::ifstream doc(KT904R_SOURCE_DIR "/docs/orvelink.md");
    REQUIRE(doc.good());
    std::string line;
    int rows = 0;
    while (std::getline(doc, line)) {
        int number = -1;
        char name[64] = {};
        char text[64] = {};
        if (std::sscanf(line.c_str(), "| %d | `%63[A-Z_]` | %63[^|]|", &number, name, text) != 3)
            continue;
        std::string word = text;
        word.erase(word.find_last_not_of(' ') + 1);
        if (word == "(empty)")
            word.clear();
        check::With with(name);
        CHECK_EQ(std::string(orvelink_result_text(static_cast<orvelink_result>(number))), word);
        ++rows;
    }
    CHECK(rows >= 25);
    CHECK_EQ(std::string(orvelink_result_text(static_cast<orvelink_result>(99))), std::string(READER_READER_ERROR));
}
#endif

TEST_CASE("handle.arguments_refused_before_anything_is_sent")
{
    SimProcess sim;
    REQUIRE(sim.started());
    Opened opened = openHandle(sim.path());
    REQUIRE(opened.result == ORVELINK_OK);
    orvelink_reader* r = opened.handle.get();
    const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t data[16] = {};
    uint8_t out[16];
    struct Row {
        const char* name;
        std::function<orvelink_result()> call;
        orvelink_result expected;
    };
    const std::vector<Row> rows = {
        {"read -1", [&] { return orvelink_read_block(r, -1, out); }, ORVELINK_BAD_BLOCK},
        {"read 64", [&] { return orvelink_read_block(r, 64, out); }, ORVELINK_BAD_BLOCK},
        {"write 64", [&] { return orvelink_write_block(r, 64, data, nullptr); }, ORVELINK_BAD_BLOCK},
        {"write no data", [&] { return orvelink_write_block(r, 5, nullptr, nullptr); }, ORVELINK_BAD_BLOCK_DATA},
        {"write, uid of 15 digits", [&] { return orvelink_write_block(r, 5, data, "04A1B2C3D4E5F60"); }, ORVELINK_BAD_UID},
        {"write, uid not hex", [&] { return orvelink_write_block(r, 5, data, "04A1B2C3D4E5F60G"); }, ORVELINK_BAD_UID},
        {"write, uid of 17 digits", [&] { return orvelink_write_block(r, 5, data, "04A1B2C3D4E5F6070"); }, ORVELINK_BAD_UID},
        {"select 0", [&] { return orvelink_select_key(r, 0); }, ORVELINK_BAD_SLOT},
        {"select 33", [&] { return orvelink_select_key(r, 33); }, ORVELINK_BAD_SLOT},
        {"load 33", [&] { return orvelink_load_key(r, 33, key); }, ORVELINK_BAD_SLOT},
        {"load no key", [&] { return orvelink_load_key(r, 1, nullptr); }, ORVELINK_BAD_KEY},
        {"temp no key", [&] { return orvelink_temp_key(r, 1, nullptr); }, ORVELINK_BAD_KEY},
        {"no handle", [&] { return orvelink_beep(nullptr); }, ORVELINK_PORT_NOT_OPEN},
        {"no handle, uid", [&] { return orvelink_uid(nullptr, nullptr, nullptr); }, ORVELINK_PORT_NOT_OPEN},
    };
    const uint64_t before = sim.stat("requests");
    for (const Row& row : rows) {
        check::With with(row.name);
        CHECK_EQ(static_cast<int>(row.call()), static_cast<int>(row.expected));
    }
    CHECK_EQ(sim.stat("requests"), before);
    CHECK_EQ(exchangeOf(r).received, std::string(READER_BAD_KEY)); // the handle's last refusal
    CHECK_EQ(orvelink_select_key(r, 32), ORVELINK_OK);
    CHECK_EQ(sim.stat("requests"), before + 1);
}

TEST_CASE("handle.write_with_expect_uid")
{
    SimProcess sim;
    REQUIRE(sim.started());
    Opened opened = openHandle(sim.path());
    REQUIRE(opened.result == ORVELINK_OK);
    orvelink_reader* r = opened.handle.get();
    const auto first = blockOf(0xA0);
    const auto second = blockOf(0xB0);
    std::string lower = kTag;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    CHECK_EQ(orvelink_write_block(r, 5, first.data(), lower.c_str()), ORVELINK_OK);
    CHECK_EQ(exchangeOf(r).sent, std::string("K1 05"));

    // Swapped: the new tag is identified, and nothing is written to it.
    REQUIRE(sim.command("out").ok);
    REQUIRE(sim.command("in " + kOtherTag).ok);
    const uint64_t before = sim.stat("requests");
    CHECK_EQ(orvelink_write_block(r, 5, second.data(), kTag.c_str()), ORVELINK_TAG_CHANGED);
    CHECK_EQ(sim.stat("requests"), before + 1); // the A1 alone
    const Texts t = exchangeOf(r);
    CHECK_EQ(t.sent, std::string("K1 05"));
    CHECK_EQ(t.received, std::string("Tag changed"));
    const SimProcess::Result other = sim.command("dump " + kOtherTag);
    REQUIRE(other.ok && !other.lines.empty());
    CHECK(other.lines[0].find(hexOf(second.data(), 16)) == std::string::npos);

    // No tag at all: the identification's reason.
    REQUIRE(sim.command("out").ok);
    CHECK_EQ(orvelink_write_block(r, 5, second.data(), kTag.c_str()), ORVELINK_NO_TAG);
    // The expected tag back: written.
    REQUIRE(sim.command("in " + kTag).ok);
    CHECK_EQ(orvelink_write_block(r, 5, second.data(), kTag.c_str()), ORVELINK_OK);
    uint8_t got[16] = {};
    CHECK_EQ(orvelink_read_block(r, 5, got), ORVELINK_OK);
    CHECK_EQ(hexOf(got, 16), hexOf(second.data(), 16));
}

TEST_CASE("handle.open_failures_say_why_in_the_detail")
{
    const std::string dir = tempDir();
    const std::string file = dir + "/plain";
    std::ofstream(file) << "not a line\n";
    SimProcess held;
    SimProcess silent({"--silent"});
    REQUIRE(held.started() && silent.started());
    Opened holder = openHandle(held.path());
    REQUIRE(holder.result == ORVELINK_OK);
    setenv("ORVELINK_COM4", held.path().c_str(), 1);
    struct Row {
        std::string device;
        orvelink_result expected;
        std::string detail; // a part of it
    };
    std::vector<Row> rows = {
        {dir + "/none", ORVELINK_NO_DEVICE, "cannot open " + dir + "/none: no such"},
        {"", ORVELINK_NO_DEVICE, "no device named"},
        {file, ORVELINK_NOT_SERIAL, "cannot open " + file + ": not a serial"},
        {kNullDevice, ORVELINK_NOT_SERIAL, "not a serial"},
        {held.path(), ORVELINK_IN_USE, "in use by another program"},
        {"COM4", ORVELINK_IN_USE, "cannot open COM4 (" + held.path() + "): the "},
        {"COM9", ORVELINK_NO_SUCH_PORT, "cannot open COM9: there are only ports COM1 to COM8"},
        {"COM0", ORVELINK_NO_SUCH_PORT, "there are only ports"},
        {silent.path(), ORVELINK_NO_READER, "no reader answers"},
    };
#ifndef _WIN32 // msvcrt's environment cannot hold an empty variable
    setenv("ORVELINK_COM3", "", 1);
    rows.push_back({"COM3", ORVELINK_NO_DEVICE, "ORVELINK_COM3 is set but empty"});
#endif
    StderrCapture err;
    for (const Row& row : rows) {
        check::With with(row.device);
        Opened opened = openHandle(row.device);
        CHECK_EQ(static_cast<int>(opened.result), static_cast<int>(row.expected));
        CHECK(!opened.handle);
        CHECK(opened.detail.find(row.detail) != std::string::npos);
        if (opened.detail.find(row.detail) == std::string::npos)
            std::fprintf(stderr, "    detail: %s\n", opened.detail.c_str());
    }
    // The pointers: no device, nowhere to put the handle; a short detail buffer is cut.
    orvelink_reader* reader = reinterpret_cast<orvelink_reader*>(&err);
    char shortDetail[8] = "xxxxxxx";
    CHECK_EQ(orvelink_open(nullptr, &reader, shortDetail, sizeof shortDetail), ORVELINK_NO_DEVICE);
    CHECK(reader == nullptr);
    CHECK_EQ(std::string(shortDetail), std::string("cannot "));
    CHECK_EQ(orvelink_open(held.path().c_str(), nullptr, nullptr, 0), ORVELINK_OPEN_FAILED);
    CHECK_EQ(err.text(), std::string()); // nothing on stderr: the detail is the caller's
    unsetenv("ORVELINK_COM3");
    unsetenv("ORVELINK_COM4");
    std::filesystem::remove_all(dir);

    // COMn as the console maps it, once the device is free.
    holder.handle.reset();
    setenv("ORVELINK_COM2", held.path().c_str(), 1);
    Opened com2 = openHandle("COM2");
    CHECK_EQ(com2.result, ORVELINK_OK);
    CHECK_EQ(exchangeOf(com2.handle.get()).sent, std::string("COM2"));
    unsetenv("ORVELINK_COM2");
}

TEST_CASE("handle.reopen_after_the_line_was_lost")
{
    PluggableSim pluggable;
    SimProcess& sim = pluggable.sim;
    REQUIRE(sim.started());
    Opened opened = openHandle(pluggable.path());
    REQUIRE(opened.result == ORVELINK_OK);
    orvelink_reader* r = opened.handle.get();

    REQUIRE(sim.command("hangup").ok);
    CHECK_EQ(uidOf(r), std::string());
    CHECK_EQ(exchangeOf(r).received, std::string(READER_LINE_LOST));
    CHECK_EQ(orvelink_beep(r), ORVELINK_PORT_NOT_OPEN);
    REQUIRE(sim.command("plug").ok);
    char detail[200] = "x";
    CHECK_EQ(orvelink_reopen(r, detail, sizeof detail), ORVELINK_OK);
    CHECK_EQ(std::string(detail), std::string());
    CHECK_EQ(uidOf(r), kTag);

    // Unplugged: the reopen says why, and once plugged again it works.
    REQUIRE(sim.command("unplug").ok);
    CHECK(orvelink_beep(r) != ORVELINK_OK);
    CHECK_EQ(orvelink_reopen(r, detail, sizeof detail), ORVELINK_NO_DEVICE);
    CHECK(std::string(detail).find("cannot open " + pluggable.path()) != std::string::npos);
    REQUIRE(sim.command("plug").ok);
    CHECK_EQ(orvelink_reopen(r, detail, sizeof detail), ORVELINK_OK);
    CHECK_EQ(uidOf(r), kTag);
    CHECK_EQ(orvelink_reopen(nullptr, detail, sizeof detail), ORVELINK_PORT_NOT_OPEN);
}

TEST_CASE("handle.reports_waited_for")
{
    SimProcess sim({"--rate", "20"});
    REQUIRE(sim.started());
    Opened opened = openHandle(sim.path());
    REQUIRE(opened.result == ORVELINK_OK);
    orvelink_reader* r = opened.handle.get();
    orvelink_report report {};
    int got = -1;
    CHECK_EQ(orvelink_next_report(r, 0, &report, &got), ORVELINK_OK);
    CHECK_EQ(got, 0); // not in continuous mode

    REQUIRE(orvelink_start_reports(r) == ORVELINK_OK);
    CHECK_EQ(orvelink_next_report(r, 2000, &report, &got), ORVELINK_OK);
    REQUIRE(got == 1);
    CHECK_EQ(std::string(report.uid), kTag);
    CHECK_EQ(report.tags, 1);
    const uint16_t first = report.counter;
    // Half a second of reports: the newest only, the counter past the ones dropped.
    sleepMs(500);
    CHECK_EQ(orvelink_next_report(r, 0, &report, &got), ORVELINK_OK);
    REQUIRE(got == 1);
    CHECK(static_cast<uint16_t>(report.counter - first) >= 3);

    // Stopped with reports unread: those the stop's exchange reads with its reply are older
    // than the stop, and none is given after it.
    sleepMs(200);
    REQUIRE(orvelink_stop_reports(r) == ORVELINK_OK);
    CHECK_EQ(exchangeOf(r).sent, std::string("E0"));
    CHECK_EQ(orvelink_next_report(r, 300, &report, &got), ORVELINK_OK);
    CHECK_EQ(got, 0);

    // The line going while it waits ends the wait.
    REQUIRE(orvelink_start_reports(r) == ORVELINK_OK);
    REQUIRE(sim.command("rate 0").ok);
    REQUIRE(orvelink_next_report(r, 0, &report, &got) == ORVELINK_OK);
    std::thread unplug([&] {
        sleepMs(200);
        sim.command("unplug");
    });
    const auto start = Clock::now();
    orvelink_result lost = ORVELINK_OK;
    for (int i = 0; i < 3 && lost == ORVELINK_OK; ++i)
        lost = orvelink_next_report(r, 3000, &report, &got);
    unplug.join();
    CHECK_EQ(lost, ORVELINK_LINE_LOST);
    CHECK(msSince(start) < 3000);
    CHECK_EQ(orvelink_next_report(r, 0, &report, &got), ORVELINK_PORT_NOT_OPEN);
}

TEST_CASE("handle.the_default_is_the_14_operations_own")
{
    Rig rig({"--rate", "20"});
    REQUIRE(rig.opened);
    orvelink_reader* r = orvelink_default_reader();
    REQUIRE(r != nullptr);
    CHECK_EQ(exchangeOf(r).sent, std::string("COM1"));
    REQUIRE(CommTagIDAutoGet(0) != 0);
    orvelink_report report {};
    int got = 0;
    CHECK_EQ(orvelink_next_report(r, 2000, &report, &got), ORVELINK_OK);
    CHECK_EQ(got, 1);
    CHECK_EQ(std::string(report.uid), kTag);
    CHECK_EQ(orvelink_stop_reports(r), ORVELINK_OK);
    CHECK_EQ(lastExchange().sent, std::string("E0"));
    // Closing it closes its line and leaves it usable, as CommClose and CommOpen do.
    orvelink_close(r);
    CHECK_EQ(CommReset(0), 0);
    CHECK_EQ(lastExchange().received, std::string(READER_PORT_NOT_OPEN));
    CHECK(CommOpen(0, 1) != 0);
    CHECK(orvelink_beep(r) == ORVELINK_OK);
}

TEST_CASE("handle.keys_neither_traced_nor_kept")
{
    setenv("ORVELINK_TRACE", "1", 1); // read at opening
    Rig rig; // the 14 operations' keys too
    REQUIRE(rig.opened);
    SimProcess sim;
    REQUIRE(sim.started());
    Opened opened = openHandle(sim.path());
    REQUIRE(opened.result == ORVELINK_OK);
    // The key's digits exist once, here, so that every other copy can be found.
    const uint8_t key[6] = {0x7C, 0x41, 0xD9, 0xA2, 0xE0, 0x5B};
    char digits[13] = {};
    keyDigits(key, digits);

    std::string trace;
    {
        StderrCapture err;
        CHECK_EQ(orvelink_load_key(opened.handle.get(), 3, key), ORVELINK_OK);
        CHECK_EQ(orvelink_temp_key(opened.handle.get(), 4, key), ORVELINK_OK);
        char keyText[13];
        std::memcpy(keyText, digits, sizeof keyText);
        CHECK(CommLoadKey(0, 5, keyText) != 0);
        CHECK(CommTempKey(0, 6, keyText) != 0);
        wipeBuffer(keyText, sizeof keyText); // the caller's copy
        trace = err.text();
    }
    unsetenv("ORVELINK_TRACE");
    CHECK(trace.find("K303" + std::string(16, '*')) != std::string::npos);
    CHECK(trace.find(digits) == std::string::npos);
    CHECK_EQ(exchangeOf(opened.handle.get()).sent, std::string("K4 04"));
#ifdef KT904R_SCANS_MEMORY
    CHECK_EQ(copiesInMemory(digits, 12, 6), 0);
#else
    std::fprintf(stderr, "no scan of this process's memory in this build\n");
#endif
    wipeBuffer(digits, sizeof digits);
}
