// The library on a real tty driver, run inside the virtual machine against COM1 (the device
// given). The simulator and QEMU are on the host: a line "@@sim CMD", "@@unplug N" or "@@plug" on
// stdout asks the host for them, and the host answers on stdin ("= LINE" ..., then "ok" or
// "error: ..."). Prints one line per check: "check DEVICE NAME PASS|FAIL DETAIL".
//
//   kt904r-vm-guest checks /dev/ttyS1 [usb]
//   kt904r-vm-guest hold             (opens COM1 and keeps it until stdin ends)
#include "rig.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>

#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace rig;

// Exercises the reader library from inside the guest, while the reader itself and the USB plug are
// worked from the host through lines on stdout and stdin. The checks run one after another in this
// process and share one open port: the first needs it closed and leaves it open, and later ones
// that close it open it again. Verdicts come from two sources, the return value of a call and the
// texts that lastExchange() holds for the latest call, so those texts must be read before the next
// call. A failed CHECK only counts, while REQUIRE_TEXT also ends its check. The same program run
// with "hold" is the rival that keeps the port during the in-use check.
extern char** environ;

// REQUIRE for a check that returns its detail text.
#define REQUIRE_TEXT(cond)                            \
    do {                                              \
        if (!(cond)) {                                \
            check::fail(__FILE__, __LINE__, #cond);   \
            return "stopped: " #cond;                 \
        }                                             \
    } while (0)

namespace {


// The tty's path, set once by main() before a check runs. The expected "Open ..." text, the sysfs
// lookup and the node watch are all built from it.
std::string device;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string fixed(double value, int digits = 1)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// One request to the host; its output lines go to `lines`. Empty on "ok", else the error.
std::string host(const std::string& request, std::vector<std::string>* lines = nullptr)
{
    // The flush matters: the host has to see the request before this side blocks in getline.
    std::cout << "@@" << request << std::endl;
    std::string reply;
    while (std::getline(std::cin, reply)) {
        // A terminal line may end in CR LF; with the CR left on, "ok" would never match and the
        // loop would go on reading.
        if (!reply.empty() && reply.back() == '\r')
            reply.pop_back();
        if (reply == "ok")
            return {};
        if (reply.rfind("error: ", 0) == 0)
            return reply.substr(7);
        // Output lines are dropped when the caller passed no vector. Lines of some other form are
        // skipped as well, so stray text on stdin does not end the request.
        if (reply.rfind("= ", 0) == 0 && lines)
            lines->push_back(reply.substr(2));
    }
    // Reached when stdin ends before an "ok" or an "error: " line.
    return "the host did not answer '" + request + "'";
}

// The host's error text goes to stderr, since callers see only true or false.
bool sim(const std::string& command, std::vector<std::string>* lines = nullptr)
{
    const std::string error = host("sim " + command, lines);
    if (!error.empty())
        std::fprintf(stderr, "host: sim %s: %s\n", command.c_str(), error.c_str());
    return error.empty();
}

// All bits set stands for "no count": the request failed, gave no line, or the line had no
// "requests" entry.
uint64_t simRequests()
{
    std::vector<std::string> lines;
    if (!sim("stats", &lines) || lines.empty())
        return ~uint64_t{0};
    const auto stats = kt904r::test::parseStats(lines[0]);
    return stats.count("requests") ? stats.at("requests") : ~uint64_t{0};
}

// What a read returned; a status of 0 is failure, and the reason is then in lastExchange().
struct Outcome {
    int32_t status;
    std::string data;
};

Outcome readBlock(int block)
{
    // Zeroed so that it is a terminated, empty string even if the call writes nothing into it.
    char data[READER_DATABUF_SIZE] = {};
    const int32_t status = CommReadBlock(0, block, data);
    return {status, data};
}

// Polls like the console until a report comes; the longest single poll goes to `longestMs`.
bool pollReport(std::string& cmd, std::string& data, int timeoutMs, double& longestMs)
{
    const auto start = Clock::now();
    // The time is looked at only between polls, so the wait can overrun by one CommRead and one
    // sleep.
    while (msSince(start) < timeoutMs) {
        char c[READER_CMDBUF_SIZE];
        char d[READER_DATABUF_SIZE];
        const auto before = Clock::now();
        const int32_t got = CommRead(0, nullptr, c, d);
        // Only ever raised, so one variable can gather the maximum over several calls; the caller
        // sets it to 0 first. The 10 ms sleep between polls is not part of it.
        longestMs = std::max(longestMs, msBetween(before, Clock::now()));
        if (got != 0) {
            cmd = c;
            data = d;
            return true;
        }
        sleepMs(10);
    }
    return false;
}

// ---- the checks; each returns its detail text, failures go through CHECK ----

std::string checkOpen()
{
    CommandBuffers buffers;
    for (const Command& row : everyCommand(buffers, 2)) {
        check::With with(row.sent);
        CHECK_EQ(row.call(), 0);
        CHECK_EQ(lastExchange().received, std::string("Port not open"));
    }
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);
    // The later checks need this open, so a failure here ends the check at once.
    REQUIRE_TEXT(CommOpen(0, 1) != 0);
    CHECK_EQ(lastExchange().sent, std::string("COM1"));
    CHECK_EQ(lastExchange().received, "Open " + device);
    return "every operation 'Port not open' before, then " + lastExchange().received;
}

std::string checkOperations()
{
    char key[] = "FFFFFFFFFFFF";
    char block[] = "00112233445566778899AABBCCDDEEFF";
    for (const Success& row : everySuccess(key, block)) {
        check::With with(row.sent);
        // A fresh zeroed buffer for each row, so that text left by the row before cannot pass for
        // this row's result.
        char data[READER_DATABUF_SIZE] = {};
        CHECK(row.call(data) != 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(t.received, row.received);
        // Commands that leave the data buffer alone are judged by their received text only.
        if (row.writesDataBuf)
            CHECK_EQ(std::string(data), row.received);
    }
    CHECK(CommReset(0) != 0); // continuous mode off again for the checks after this one
    return "all 12 commands, texts at the console's positions";
}

std::string checkFailures()
{
    // Refused before the line: nothing may reach the reader.
    char shortKey[] = "FFFFFFFFFFF";
    // Of full length, 32 characters, with a single X among the digits: only the character can be
    // the reason for refusal, not the length.
    char badData[] = "0011223344556677889XAABBCCDDEEFF";
    char key[] = "FFFFFFFFFFFF";
    // Counted by the simulator, so it shows what really arrived there and not what the library
    // says it sent.
    const uint64_t before = simRequests();
    const struct {
        const char* what;
        std::function<int32_t()> call;
        std::string reason;
    } refused[] = {
        {"read 64", [] { return CommReadBlock(0, 64, nullptr); }, "Bad block"},
        {"write non-hex", [&] { return CommWriteBlock(0, 1, badData); }, "Bad block data"},
        {"select 33", [] { return CommSelectKey(0, 33); }, "Bad slot"},
        {"load 11 digits", [&] { return CommLoadKey(0, 1, shortKey); }, "Bad key"},
        {"temp slot 0", [&] { return CommTempKey(0, 0, key); }, "Bad slot"},
    };
    for (const auto& row : refused) {
        check::With with(row.what);
        CHECK_EQ(row.call(), 0);
        CHECK_EQ(lastExchange().received, row.reason);
    }
    // Compared here, before the cases below, since a read that ends in "Auth failed" does reach
    // the reader and would raise the count.
    CHECK_EQ(simRequests(), before);

    char data[] = "00112233445566778899AABBCCDDEEFF";
    CHECK_EQ(CommWriteBlock(0, 0, data), 0);
    CHECK_EQ(lastExchange().received, std::string("Read-only block"));
    CHECK_EQ(readBlock(4).status, 0); // the rig's tag has a key of its own on sector 1
    CHECK_EQ(lastExchange().received, std::string("Auth failed"));
    if (sim("out")) {
        const struct {
            const char* what;
            std::function<int32_t()> call;
        } noTag[] = {
            {"once", [] { char d[READER_DATABUF_SIZE]; return CommTagIDGet(0, d, 1); }},
            {"read", [] { return CommReadBlock(0, 1, nullptr); }},
            {"write", [&] { return CommWriteBlock(0, 1, data); }},
        };
        for (const auto& row : noTag) {
            check::With with(row.what);
            CHECK_EQ(row.call(), 0);
            CHECK_EQ(lastExchange().received, std::string("No tag"));
        }
        // Puts the tag back, which the read below and the later checks depend on.
        CHECK(sim("in " + kTag));
    }
    CHECK(readBlock(1).status != 0);
    return "refused arguments sent nothing; Read-only block, Auth failed, No tag";
}

std::string checkPolling()
{
    double longest = 0;
    std::string cmd;
    std::string data;
    // Reports that came while the last commands waited were kept; after them, outside continuous
    // mode, nothing comes unasked.
    CommRead(0, nullptr, nullptr, nullptr);
    // Polls for 100 ms and wants nothing: a report left over here would be counted among the ten
    // below.
    CHECK(!pollReport(cmd, data, 100, longest));
    REQUIRE_TEXT(sim("rate 20"));
    REQUIRE_TEXT(CommTagIDAutoGet(0) != 0);
    int reports = 0;
    for (int i = 0; i < 10; ++i) {
        check::With with("report " + std::to_string(i));
        // The wait for each report is up to 1000 ms; a report that does not come fails the count
        // after the loop, not this iteration.
        if (pollReport(cmd, data, 1000, longest)) {
            ++reports;
            // "A0 " and four more characters, whose values are not checked.
            CHECK_EQ(cmd.size(), size_t{7});
            CHECK_EQ(cmd.substr(0, 3), std::string("A0 "));
            CHECK_EQ(data, "1" + kTag);
        }
    }
    CHECK_EQ(reports, 10);
    // Continuous mode has to end here, or unasked reports would arrive among the replies of the
    // next checks.
    CHECK(CommReset(0) != 0);
    // A poll that waited would take the reply timeout; this only catches that, it is no speed goal.
    CHECK(longest < 200);
    return std::to_string(reports) + " reports, longest CommRead " + fixed(longest, 2) + " ms";
}

std::string checkRoundTrip()
{
    // Request 12 + 4 bytes, reply 12 + 37, at 10 bit times a byte.
    const double wireMs = (16 + 49) * 10 * 1000.0 / 19200;
    REQUIRE_TEXT(sim("pace on"));
    std::vector<double> times;
    // 43 reads less the 3 dropped below leave 40 times.
    for (int i = 0; i < 43; ++i) {
        const auto start = Clock::now();
        const Outcome out = readBlock(1);
        const double ms = msBetween(start, Clock::now());
        CHECK(out.status != 0);
        CHECK_EQ(out.data, "K001" + kData);
        if (i >= 3) // the first ones warm the caches
            times.push_back(ms);
    }
    CHECK(sim("pace off"));
    std::sort(times.begin(), times.end());
    // With 40 sorted values this is index 20, the upper of the two middle ones. The median keeps a
    // few scheduling delays in the virtual machine from moving the figure.
    const double median = times[times.size() / 2];
    // A "figure" line is a measurement for the host's log, apart from the "check" line that main()
    // prints. The ratio is reported but not tested, so a slow machine does not fail the check.
    std::cout << "figure " << device << " roundtrip median_ms=" << fixed(median, 2) << " wire_ms=" << fixed(wireMs, 2)
              << " ratio=" << fixed(median / wireMs, 3) << " min_ms=" << fixed(times.front(), 2)
              << " max_ms=" << fixed(times.back(), 2) << " n=" << times.size() << std::endl;
    return "median " + fixed(median, 2) + " ms against " + fixed(wireMs, 2) + " ms on the wire: "
        + fixed(median / wireMs, 2) + "x";
}

std::string checkSilentReader()
{
    REQUIRE_TEXT(sim("silent on"));
    CommandBuffers buffers;
    double longest = 0;
    for (const Command& row : everyCommand(buffers, 2)) {
        check::With with(row.sent);
        // Each command is timed by itself, so that one that returns early or hangs is named by the
        // With text.
        const auto start = Clock::now();
        CHECK_EQ(row.call(), 0);
        const double ms = msBetween(start, Clock::now());
        longest = std::max(longest, ms);
        CHECK(ms >= 400);  // the whole reply timeout was given
        CHECK(ms < 1500);  // and not much more: only a hang fails this
        CHECK_EQ(lastExchange().received, std::string("No reply"));
    }
    CHECK(sim("silent off"));
    // The reader answers again, and the timeouts before have not left the port unusable.
    CHECK(readBlock(1).status != 0);
    return "every command 'No reply', the longest in " + fixed(longest, 0) + " ms";
}

std::string checkNoiseAndTornFrames()
{
    // From here to "noise 0" a read has to find its reply among stray bytes; both the status and
    // the whole data text are compared, so a damaged reply that was accepted would show.
    REQUIRE_TEXT(sim("noise 40"));
    for (int i = 0; i < 16; ++i) {
        check::With with("read under noise " + std::to_string(i));
        const Outcome out = readBlock(1);
        CHECK(out.status != 0);
        CHECK_EQ(out.data, "K001" + kData);
    }
    CHECK(sim("noise 0"));
    // Garbage and a frame cut off after its length, between commands.
    CHECK(sim("burst 300"));
    CHECK(sim("raw 02 32 35 30 30"));
    // Gives the stray bytes time to arrive, so that they are already waiting when the next read
    // starts.
    sleepMs(100);
    CHECK(readBlock(1).status != 0);
    REQUIRE_TEXT(sim("tear on"));
    // Part of a reply must count as none: the read fails with "No reply" and does not hand out the
    // piece that came.
    CHECK_EQ(readBlock(1).status, 0);
    CHECK_EQ(lastExchange().received, std::string("No reply"));
    CHECK(sim("tear off"));
    // The remains of the torn reply must not be taken for the start of this one.
    const Outcome out = readBlock(1);
    CHECK(out.status != 0);
    CHECK_EQ(out.data, "K001" + kData);
    return "16 reads under noise, a burst and a torn frame between commands, a torn reply 'No reply' then a good read";
}

// A second program holds COM1 while this one tries it.
std::string checkInUse()
{
    // This process has to let go of the port first, or the child could not open it.
    CommClose(0);
    int toChild[2];
    int fromChild[2];
    // Close-on-exec matters for the write end of toChild: a child that inherited a copy would hold
    // its own stdin open, never see it end, and the waitpid below would hang. The copies made by
    // dup2 for stdin and stdout do not carry the flag.
    REQUIRE_TEXT(::pipe2(toChild, O_CLOEXEC) == 0 && ::pipe2(fromChild, O_CLOEXEC) == 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>("kt904r-vm-guest"), const_cast<char*>("hold"), nullptr};
    pid_t pid = -1;
    // The child is this same executable. It gets this environment, and with it the ORVELINK_COM1
    // that main() set, so its COM1 is the same device.
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char said[16] = {};
    // Blocks until the child has spoken, so the open below cannot come before the child has the
    // port. Should the child die silently, the read returns 0, because this process has closed its
    // own copy of the write end.
    const ssize_t n = rc == 0 ? ::read(fromChild[0], said, sizeof said - 1) : -1;
    CHECK(n > 0 && std::string(said, static_cast<size_t>(n)).rfind("held", 0) == 0);
    CHECK_EQ(CommOpen(0, 1), 0);
    // Copied now, since the successful open further down replaces the exchange.
    const std::string refused = lastExchange().received;
    CHECK_EQ(refused, std::string("In use"));
    ::close(toChild[1]);
    // Closing the pipe above ended the child's stdin. Waiting for its exit makes sure the port is
    // released before the next open.
    if (rc == 0)
        ::waitpid(pid, nullptr, 0);
    ::close(fromChild[0]);
    CHECK(CommOpen(0, 1) != 0); // free again once the other program is gone
    return "the second program got '" + refused + "', and the port once the first had gone";
}

// What the adapter's driver holds a short packet for, in ms.
std::string latencyTimer()
{
    // Sysfs knows the adapter by the bare node name: "/dev/ttyUSB0" becomes "ttyUSB0". The result
    // is empty when there is no such file.
    std::ifstream in("/sys/bus/usb-serial/devices/" + device.substr(device.rfind('/') + 1) + "/latency_timer");
    std::string value;
    in >> value;
    return value;
}

std::string checkLatencyTimer()
{
    // Closed first, so that the value read next is the driver's own setting and not the one in
    // force while the port is open.
    CommClose(0);
    const std::string before = latencyTimer();
    REQUIRE_TEXT(!before.empty());
    REQUIRE_TEXT(CommOpen(0, 1) != 0);
    const std::string open = latencyTimer();
    CHECK_EQ(open, std::string("1"));
    CommClose(0);
    const std::string after = latencyTimer();
    CHECK_EQ(after, before); // given back with the line settings
    // The unplug check that follows needs the port open.
    REQUIRE_TEXT(CommOpen(0, 1) != 0);
    return "latency timer " + before + " ms before, " + open + " ms while COM1 is open, " + after + " ms after close";
}

// When the device node went, seen by inotify.
class NodeWatch {
public:
    explicit NodeWatch(const std::string& path) : name_(path.substr(path.rfind('/') + 1))
    {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        // The watch is on the directory, "/dev" for "/dev/ttyUSB0", since that is where inotify
        // reports a removed entry by name; run() picks out the right one. The thread starts in the
        // constructor body, when all members have been built.
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.substr(0, path.rfind('/')).c_str(), IN_DELETE) >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~NodeWatch()
    {
        // The order counts: tell the thread to stop, wait for it, and only then close the
        // descriptor it polls.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::optional<Clock::time_point> deleted()
    {
        // The thread may be writing the time just now, so both sides take the lock.
        std::lock_guard<std::mutex> lock(m_);
        return deleted_;
    }

private:
    void run()
    {
        // Aligned because the bytes are read in place as inotify_event structures.
        alignas(struct inotify_event) char buf[4096];
        while (!stop_) {
            struct pollfd pfd {fd_, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice stop_; it bounds the destructor's wait
            // when nothing happens in the directory.
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // Taken straight after the read, before the events are sorted through; one read may
            // bring several, and they share this time.
            const auto now = Clock::now();
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                if ((e->mask & IN_DELETE) && e->len && name_ == e->name) {
                    std::lock_guard<std::mutex> lock(m_);
                    deleted_ = now;
                }
                // Events vary in size: the fixed part is followed by len bytes of name, padded
                // with zeros. If read failed, n is -1 and the loop does not run.
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
    }
    std::string name_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::optional<Clock::time_point> deleted_;
};

std::string checkUnplugged()
{
    // A recognisable pattern, written to block 8 before the unplug and compared after the replug.
    const std::string marked = "A5A5A5A5000000000000000000005A5A";
    // The write call takes a mutable, zero-terminated char*, hence the copy with its own
    // terminator.
    std::vector<char> data(marked.begin(), marked.end());
    data.push_back('\0');
    REQUIRE_TEXT(CommWriteBlock(0, 8, data.data()) != 0);
    // Watching must begin before the host is asked, or the removal could be missed.
    NodeWatch watch(device);
    // Silent: every command waits its whole timeout, so the unplug lands inside one.
    REQUIRE_TEXT(sim("silent on"));
    // The host pulls the adapter once the reader has seen a request after these, and answers
    // once QEMU reports the device deleted.
    const uint64_t requests = simRequests();
    // Sent without host(), which would block for the answer: the host acts only after further
    // requests, and those come from the loop below. Until that answer is read, no other host
    // request may be made, as it would take this "ok" for its own.
    std::cout << "@@unplug " << requests << std::endl;
    std::string failed;
    double lastMs = 0;
    Clock::time_point failedAt;
    // "No reply" means the adapter was still there, so try again; any other text ends the loop.
    // The limit of 25 keeps the check from running forever if the unplug never happens.
    for (int i = 0; i < 25; ++i) {
        const auto start = Clock::now();
        readBlock(8);
        failedAt = Clock::now();
        // Overwritten on each pass, so it ends as the time of the command that was cut off.
        lastMs = msBetween(start, failedAt);
        failed = lastExchange().received;
        if (failed != "No reply")
            break;
    }
    CHECK_EQ(failed, std::string("Line lost"));
    CHECK(lastMs < 400); // it did not wait for the reply timeout
    // After a lost line the library treats the port as closed, without a CommClose.
    CHECK_EQ(readBlock(8).status, 0);
    CHECK_EQ(lastExchange().received, std::string("Port not open"));
    std::string unplugged;
    // The answer to the "@@unplug" above. Comparing two characters only lets a trailing CR
    // through.
    std::getline(std::cin, unplugged);
    CHECK_EQ(unplugged.substr(0, 2), std::string("ok"));
    const auto gone = watch.deleted();
    CHECK(gone.has_value());
    CHECK(sim("silent off"));

    REQUIRE_TEXT(host("plug").empty());
    const auto waitFrom = Clock::now();
    struct stat st {};
    // Waits up to 10 s for the node to return, looking every 5 ms; that step is also how late
    // `back` can be, apart from scheduling.
    while (::stat(device.c_str(), &st) != 0 && msSince(waitFrom) < 10000)
        sleepMs(5);
    const auto back = Clock::now();
    CHECK(CommOpen(0, 1) != 0); // the first try
    const double openMs = msBetween(back, Clock::now());
    // Only gathers evidence for the log after a failed open; the failure has been counted already.
    if (lastExchange().received != "Open " + device) {
        // For the kernel log: what a plain open says, and when it first works.
        int fd = -1;
        int err = 0;
        const auto from = Clock::now();
        while (fd < 0 && msSince(from) < 2000) {
            // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the
            // tty from becoming this program's controlling terminal.
            fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // Keeps the first error, the one nearest to the failed CommOpen; later tries may fail
            // for another reason.
            if (fd < 0 && !err)
                err = errno;
            sleepMs(fd < 0 ? 2 : 0);
        }
        std::cout << "diagnosis " << device << ": open failed with " << std::strerror(err) << ", "
                  << (fd >= 0 ? "worked " + fixed(msBetween(back, Clock::now()), 1) + " ms after the node came" : "still failing")
                  << std::endl;
        if (fd >= 0)
            ::close(fd);
    }
    // Saved before the read below replaces the exchange.
    const std::string opened = lastExchange().received;
    const Outcome out = readBlock(8);
    CHECK(out.status != 0);
    CHECK_EQ(out.data, "K008" + marked);
    // From the node's removal to the return of the failed command. It is negative if the command
    // returned first, and 0 if no removal was seen.
    const double afterRemoval = gone ? msBetween(*gone, failedAt) : 0;
    std::cout << "figure " << device << " unplug lost_command_ms=" << fixed(lastMs, 1)
              << " lost_after_node_removal_ms=" << fixed(afterRemoval, 1)
              << " node_back_to_open_ms=" << fixed(openMs, 1) << std::endl;
    return "'Line lost' after " + fixed(lastMs, 0) + " ms of the command, then 'Port not open'; replugged: "
        + opened + ", block 8 unchanged";
}

// The child's side of checkInUse(): its first line of output tells the parent whether it got the
// port.
int hold()
{
    if (CommOpen(0, 1) == 0) {
        std::puts("failed");
        return 1;
    }
    std::puts("held");
    // Into a pipe stdout is fully buffered; without the flush the parent would wait for "held"
    // while this process waits for its stdin to end.
    std::fflush(stdout);
    char c;
    // What arrives is thrown away; only the end of input, or an error, ends the hold.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    CommClose(0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold")
        return hold();
    // A wrong command line exits with 2, apart from the 1 that means failed checks.
    if (mode != "checks" || argc < 3) {
        std::fprintf(stderr, "usage: kt904r-vm-guest checks DEVICE [usb] | hold\n");
        return 2;
    }
    device = argv[2];
    const bool usb = argc > 3 && std::string(argv[3]) == "usb";
    ::setenv("ORVELINK_COM1", device.c_str(), 1);

    // The order is part of the test: "open" needs an unopened port and provides the one the rest
    // use, and "unplug" comes last because it takes the device away.
    const struct {
        const char* name;
        std::string (*run)();
    } checks[] = {
        {"open", checkOpen},
        {"operations", checkOperations},
        {"failures", checkFailures},
        {"polling", checkPolling},
        {"roundtrip", checkRoundTrip},
        {"silent", checkSilentReader},
        {"noise", checkNoiseAndTornFrames},
        {"in-use", checkInUse},
        {"latency", usb ? checkLatencyTimer : nullptr},
        {"unplug", usb ? checkUnplugged : nullptr},
    };
    int failed = 0;
    for (const auto& c : checks) {
        // The two checks that need a USB adapter have no function on a plain serial port and print
        // no line at all, neither PASS nor FAIL.
        if (!c.run)
            continue;
        // The failure counter runs on through the whole program, so a check passes when it has not
        // moved the counter, whatever failed earlier.
        const int before = check::failures();
        const std::string detail = c.run();
        const bool ok = check::failures() == before;
        failed += ok ? 0 : 1;
        std::cout << "check " << device << " " << c.name << (ok ? " PASS " : " FAIL ") << detail << std::endl;
    }
    CommClose(0);
    return failed == 0 ? 0 : 1;
}
