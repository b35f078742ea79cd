// kt904r-sim from the outside: a host written from the document on its pseudo-terminal, and the
// simulator's console, signals and users as a script or a second program would meet them.
#include "check.h"
#include "sim_process.h"
#include "wire.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <thread>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

using kt904r::test::SimProcess;

namespace {

const std::string kTag1 = "04A1B2C3D4E5F607";
const std::string kTag2 = "E004000000000001";

std::string hello(wire::Client& client)
{
    return client.exchange("0001", "E0");
}

bool isReportOf(const std::optional<wire::Frame>& f, const std::string& tag)
{
    return f && f->payload.size() == 20 && f->payload.substr(0, 3) == "A0*" && f->payload.substr(4) == tag;
}

unsigned counter(const wire::Frame& f)
{
    return static_cast<unsigned>(std::stoul(f.seq, nullptr, 16));
}

} // namespace

TEST_CASE("sim.requests")
{
    SimProcess sim;
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    const struct {
        std::string seq;
        std::string payload;
        std::string replySeq;
        std::string reply;
    } rows[] = {
        // A status character where arguments belong is a malformed request, not a reply to ignore.
        {"0001", "E0+", "0001", "E0-05"},
        {"0002", "K0+05", "0002", "K0-05"},
        {"0003", "K0+0", "0003", "K0-05"},
        {"0004", "A0*", "0004", "A0-05"},
        {"0005", "E3-", "0005", "E3-05"},
        {"0006", "ZZ+", "0006", "ZZ-04"},
        {"0007", "E", "0007", "?\?-04"},
        // The sequence comes back as the same number, in uppercase like every hex field sent.
        {"00ab", "E3", "00AB", "E3+"},
        {"0000", "E3", "0000", "E3+"},
        {"FFFF", "K2FF", "FFFF", "K2-03"},
        // Block 0: the identifier, then the maker's 8 bytes, zero on the simulator's tags.
        {"0008", "K000", "0008", "K0+00" + kTag1 + std::string(16, '0')},
        // A bad slot with a bad key: every argument's format before any range.
        {"0009", "K300FFFFFFFFFFF", "0009", "K3-05"},
        {"000A", "K421GGGGGGGGGGGG", "000A", "K4-05"},
        {"000B", "K140" + std::string(31, '0'), "000B", "K1-05"},
    };
    for (const auto& row : rows) {
        check::With with(row.seq + " " + row.payload);
        REQUIRE(client.send(wire::frame(row.seq, row.payload)));
        const auto reply = client.reply(400);
        REQUIRE(reply);
        CHECK_EQ(reply->seq, row.replySeq);
        CHECK_EQ(reply->payload, row.reply);
    }
}

TEST_CASE("sim.requests.empty_version")
{
    SimProcess sim;
    REQUIRE(sim.started());
    REQUIRE(sim.command("version").ok);
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    CHECK_EQ(client.exchange("0001", "E1"), std::string("E1+"));
}

TEST_CASE("sim.requests.tags_enter_in_the_order_given")
{
    SimProcess sim({"--tag", kTag2, "--tag", kTag1, "--rate", "20"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    CHECK_EQ(client.exchange("0001", "A1"), "A1+2" + kTag2);
    CHECK_EQ(client.exchange("0002", "K000"), "K0+00" + kTag2 + std::string(16, '0'));
    // The round starts with the first given.
    REQUIRE(client.exchange("0003", "A0") == "A0+");
    const auto first = client.next(400);
    const auto second = client.next(400);
    CHECK(isReportOf(first, kTag2));
    CHECK(isReportOf(second, kTag1));
    hello(client);
}

TEST_CASE("sim.requests.delay_counts_from_each_arrival")
{
    // Two requests together, each reply 250 ms after its own arrival: the second does not wait
    // for the delay again behind the first reply (that would be 500 ms).
    SimProcess sim({"--delay", "250"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    const auto sent = wire::Clock::now();
    REQUIRE(client.send(wire::frame("0001", "E3") + wire::frame("0002", "E3")));
    const auto first = client.reply(1000);
    const auto second = client.reply(1000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(wire::Clock::now() - sent).count();
    REQUIRE(first && second);
    CHECK_EQ(second->seq, std::string("0002"));
    CHECK(took >= 250);
    CHECK(took < 450);
}

TEST_CASE("sim.requests.before_a_reply")
{
    // A second request sent before the first reply is answered too, after it, in order; paced,
    // a shorter request behind a longer one (E1 after K001) is still answered after it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--delay", "50"}, std::vector<std::string>{"--pace"}}) {
        check::With with(args[0]);
        SimProcess sim(args);
        REQUIRE(sim.started());
        wire::Client client(sim.path());
        REQUIRE(client.ok());
        REQUIRE(client.send(wire::frame("0001", "K001") + wire::frame("0002", "E1") + wire::frame("0003", "K2FF")));
        const char* expected[][2] = {{"0001", "K0+01"}, {"0002", "E1+"}, {"0003", "K2-03"}};
        for (const auto& e : expected) {
            check::With row(e[0]);
            const auto reply = client.reply(400);
            REQUIRE(reply);
            CHECK_EQ(reply->seq, std::string(e[0]));
            CHECK_EQ(reply->payload.substr(0, std::strlen(e[1])), std::string(e[1]));
        }
    }
}

TEST_CASE("sim.continuous")
{
    SimProcess sim({"--tag", kTag1, "--tag", kTag2, "--rate", "1"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    REQUIRE(client.send(wire::frame("0001", "A0")));
    auto f = client.next(400);
    REQUIRE(f);
    CHECK_EQ(f->payload, std::string("A0+"));
    // Right after A0+, the first tag that entered; the counter starts at 0001.
    f = client.next(400);
    REQUIRE(isReportOf(f, kTag1));
    CHECK_EQ(f->seq, std::string("0001"));
    CHECK_EQ(f->payload[3], '2');

    // A0 again, well inside the period: its report comes at once too, the round started afresh.
    REQUIRE(client.send(wire::frame("0002", "A0")));
    f = client.next(400);
    REQUIRE(f);
    CHECK_EQ(f->payload, std::string("A0+"));
    f = client.next(400);
    REQUIRE(isReportOf(f, kTag1));
    CHECK_EQ(f->seq, std::string("0002"));

    // Then one a period, round the field in order of entry.
    f = client.next(1500);
    CHECK(isReportOf(f, kTag2));
    f = client.next(1500);
    CHECK(isReportOf(f, kTag1));
    CHECK(f && f->seq == "0004");
}

TEST_CASE("sim.continuous.when_a_tag_leaves")
{
    // The round goes on with the tag after the one that left, none passed over.
    const std::string tag3 = "E004000000000003";
    SimProcess sim({"--tag", kTag1, "--tag", kTag2, "--tag", tag3, "--rate", "2"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    REQUIRE(client.exchange("0001", "A0") == "A0+");
    REQUIRE(isReportOf(client.next(400), kTag1));
    REQUIRE(sim.command("out " + kTag1).ok);
    CHECK(isReportOf(client.next(1000), kTag2));
    CHECK(isReportOf(client.next(1000), tag3));
}

TEST_CASE("sim.skipped_reports")
{
    // A thousand reports a second cannot fit a line that carries 60 of them: those skipped are
    // not counted and do not move the round on.
    SimProcess sim({"--tag", kTag1, "--tag", kTag2, "--rate", "1000", "--pace"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    REQUIRE(client.send(wire::frame("0001", "A0")));
    REQUIRE(client.next(400));
    std::vector<wire::Frame> reports;
    while (reports.size() < 12) {
        const auto f = client.next(400);
        REQUIRE(f);
        reports.push_back(*f);
    }
    for (size_t i = 0; i < reports.size(); ++i) {
        check::With with("report " + std::to_string(i));
        CHECK_EQ(counter(reports[i]), i + 1);
        CHECK(isReportOf(reports[i], i % 2 == 0 ? kTag1 : kTag2));
    }
}

TEST_CASE("sim.pace")
{
    // Paced, no byte reaches the host before it could have ended on the wire: the request's own
    // bytes first, then each of the reply's, ten bit times each.
    SimProcess sim({"--pace"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    REQUIRE(hello(client) == "E0+");
    for (const std::string payload : {"E3", "K001", "E1"}) {
        check::With with(payload);
        const std::string request = wire::frame("0002", payload);
        const auto sent = wire::Clock::now();
        REQUIRE(client.send(request));
        const auto bytes = client.readTimed(1000);
        REQUIRE(!bytes.empty() && bytes.back().value == '\x03');
        size_t early = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i].at < sent + wire::kByteTime * static_cast<long>(request.size() + i + 1))
                ++early;
        }
        CHECK_EQ(early, size_t(0));
    }
}

TEST_CASE("sim.signals")
{
    // A hang-up of its terminal ends it as cleanly as SIGTERM or SIGINT: exit 0, the link gone.
    const std::string link = "/tmp/kt904r-sim-test-link-" + std::to_string(::getpid());
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        check::With with(std::string("signal ") + strsignal(sig));
        SimProcess sim({"--link", link});
        REQUIRE(sim.started());
        struct stat st {};
        REQUIRE(::lstat(link.c_str(), &st) == 0);
        ::kill(sim.pid(), sig);
        REQUIRE(sim.exited(2000));
        CHECK(WIFEXITED(sim.status()));
        CHECK_EQ(WIFEXITED(sim.status()) ? WEXITSTATUS(sim.status()) : -1, 0);
        CHECK(::lstat(link.c_str(), &st) != 0);
        ::unlink(link.c_str());
    }
}

TEST_CASE("sim.console_nobody_reads")
{
    // Far more output than a pipe holds, and nobody reads it: the line is answered all the same.
    SimProcess sim;
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    std::string flood;
    for (int i = 0; i < 300; ++i)
        flood += "help\n";
    REQUIRE(sim.type(flood));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 20; ++i) {
        check::With with("beep " + std::to_string(i));
        CHECK_EQ(client.exchange(wire::hex(static_cast<unsigned>(i + 1), 4), "E3"), std::string("E3+"));
    }
    // What did not fit was dropped and counted, and said so once there was room again.
    while (!sim.takeLines(300).empty()) {
    }
    const auto stats = sim.stats();
    REQUIRE(stats.count("lost-output"));
    CHECK(stats.at("lost-output") > 0);
    std::string note;
    CHECK(sim.waitEvent("dropped ", 0, &note));
}

TEST_CASE("sim.long_command_line")
{
    // A line of 8 MB on stdin: refused once, as soon as it is too long, without holding it, and
    // the line is served on time while it streams in.
    SimProcess sim;
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    std::atomic<bool> typed{false};
    std::thread typist([&] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 128; ++i)
            sim.type(chunk);
        typed = true;
    });
    unsigned seq = 1;
    int late = 0;
    while (!typed) {
        if (client.exchange(wire::hex(seq++, 4), "E1").substr(0, 3) != "E1+")
            ++late;
    }
    typist.join();
    CHECK_EQ(late, 0);
    const auto refused = sim.takeLines(2000); // before the line has ended
    REQUIRE(refused.size() == 1);
    CHECK_EQ(refused[0].rfind("error: a command line is at most", 0), size_t(0));
    REQUIRE(sim.type("xxxx\n"));
    const auto tags = sim.command("tags");
    CHECK(tags.ok);
    CHECK_EQ(tags.lines.size(), size_t(1));
}

TEST_CASE("sim.link_refuses.what_is_not_a_link")
{
    // --link replaces a link of its own, never a file, a directory or a FIFO that is there.
    const std::string base = "/tmp/kt904r-sim-test-target-" + std::to_string(::getpid());
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;
        bool refused;
    } rows[] = {
        {"a regular file", [](const std::string& p) { return std::system(("echo keep >" + p).c_str()) == 0; }, true},
        {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, true},
        {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true},
        {"a dangling link", [](const std::string& p) { return ::symlink("/nonexistent", p.c_str()) == 0; }, false},
        {"nothing", [](const std::string&) { return true; }, false},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        REQUIRE(row.make(base));
        struct stat before {};
        if (row.refused)
            REQUIRE(::lstat(base.c_str(), &before) == 0);
        SimProcess sim({"--link", base});
        if (row.refused) {
            CHECK(!sim.started());
            CHECK(sim.exited(2000));
            CHECK(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 2);
            struct stat after {};
            CHECK(::lstat(base.c_str(), &after) == 0 && after.st_ino == before.st_ino
                  && after.st_mode == before.st_mode);
        } else {
            REQUIRE(sim.started());
            struct stat st {};
            CHECK(::lstat(base.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
            CHECK(sim.stop());
            CHECK(::lstat(base.c_str(), &st) != 0);
        }
        std::system(("rm -rf " + base).c_str());
    }
}

TEST_CASE("sim.tags_pour_in")
{
    // Tag lines poured in far past any real field: the table stays bounded, past the bound each
    // new tag is refused in words, and the line is answered all along.
    SimProcess sim({"--empty"});
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    std::atomic<bool> typed{false};
    std::thread typist([&] {
        std::string batch;
        for (unsigned i = 0; i < 100'000; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "E0040000%08X", i % 10 == 9 ? i - 1 : i);
            batch += std::string(i % 10 == 9 ? "out " : "in ") + id + "\n";
            if (batch.size() > 60'000) {
                sim.type(batch);
                batch.clear();
            }
        }
        sim.type(batch);
        typed = true;
    });
    unsigned seq = 1;
    int late = 0;
    int answered = 0;
    std::atomic<bool> answeredAll{false};
    std::vector<std::string> lines;
    std::thread reader([&] {
        // Somebody reads the console, so that its answers are not dropped, up to the answer to
        // the "stats" typed after the last tag line.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool afterStats = false;
        while (!answeredAll && std::chrono::steady_clock::now() < deadline) {
            for (std::string& line : sim.takeLines(50)) {
                answeredAll = answeredAll || (afterStats && line == "ok");
                afterStats = line.rfind("stats ", 0) == 0;
                lines.push_back(std::move(line));
            }
        }
    });
    while (!typed || answered < 20) {
        if (client.exchange(wire::hex(seq++ & 0xFFFF, 4), "E1").substr(0, 3) != "E1+")
            ++late;
        ++answered;
    }
    typist.join();
    CHECK_EQ(late, 0);
    REQUIRE(sim.type("stats\n"));
    reader.join();
    CHECK(answeredAll);
    const auto refused = std::count_if(lines.begin(), lines.end(),
        [](const std::string& line) { return line.rfind("error: at most 1000 tags", 0) == 0; });
    CHECK(refused > 0);
    const auto tags = sim.command("tags", 10000);
    CHECK(tags.ok);
    CHECK_EQ(tags.lines.size(), size_t(1000));
}

namespace {

// Runs body in a child process as user nobody; its exit status.
int asNobody(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST_CASE("sim.exclusive_after.a_killed_client")
{
    // A host that holds the line and is killed leaves the exclusive flag set on the tty; the next
    // unprivileged host must get the line all the same. Simulator and hosts run as nobody.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "not root: cannot run the simulator and its hosts as nobody; skipped\n");
        return;
    }
    SimProcess sim({"--reuid=nobody", "--regid=nogroup", "--clear-groups", SimProcess::defaultBinary()}, "setpriv");
    REQUIRE(sim.started());
    const std::string path = sim.path();

    int ready[2];
    REQUIRE(::pipe(ready) == 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        wire::Client client(path);
        const char ok = client.ok() && hello(client) == "E0+" ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    CHECK(::read(ready[0], &held, 1) == 1 && held == 'y');
    ::close(ready[0]);
    // While it holds the line, a second host is kept out.
    CHECK_EQ(asNobody([&] { return wire::Client(path).ok() ? 0 : 1; }), 1);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // The simulator sees the holder go within moments; give it a second under load.
    const int status = asNobody([&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            wire::Client client(path);
            if (client.ok())
                return hello(client) == "E0+" ? 0 : 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 1;
    });
    CHECK_EQ(status, 0);
    // And the host after it, which closes properly, leaves the line free too.
    CHECK_EQ(asNobody([&] { return wire::Client(path).ok() ? 0 : 1; }), 0);
}

TEST_CASE("sim.device_line")
{
    // A served device gets the rate asked for, or the simulator refuses a rate the line cannot
    // take, and it is made 8N1 whatever it was before: here a pseudo-terminal set to 9600 7E2.
    // The console's "baud N" then sets the device's rate too, or refuses it and keeps the one
    // it had.
    const struct {
        const char* baud;
        speed_t speed;     // B0: refused
        const char* later; // a "baud" command's rate, or nullptr
        speed_t laterSpeed; // the rate after it
        bool laterTaken;
    } rows[] = {
        {"19200", B19200, "9600", B9600, true},
        {"230400", B230400, "1000", B230400, false},
        {"300", B300, "1000000", B1000000, true},
        {"1000000", B1000000, nullptr, B0, false},
        {"1000", B0, nullptr, B0, false},
    };
    for (const auto& row : rows) {
        check::With with(std::string("--baud ") + row.baud + ", then baud " + (row.later ? row.later : "-"));
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        REQUIRE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const std::string device = ::ptsname(master);
        const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        REQUIRE(slave >= 0);
        struct termios before {};
        REQUIRE(::tcgetattr(slave, &before) == 0);
        before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB;
        REQUIRE(::cfsetispeed(&before, B9600) == 0 && ::cfsetospeed(&before, B9600) == 0);
        REQUIRE(::tcsetattr(slave, TCSANOW, &before) == 0);
        {
            SimProcess sim({"--device", device, "--baud", row.baud});
            CHECK_EQ(sim.started(), row.speed != B0);
            struct termios after {};
            REQUIRE(::tcgetattr(slave, &after) == 0);
            if (row.speed != B0) {
                CHECK_EQ(::cfgetospeed(&after), row.speed);
                CHECK_EQ(::cfgetispeed(&after), row.speed);
                CHECK_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
            }
            if (row.later) {
                const auto r = sim.command(std::string("baud ") + row.later);
                CHECK_EQ(r.ok, row.laterTaken);
                if (!row.laterTaken)
                    CHECK_EQ(r.error, std::string("unsupported line rate ") + row.later);
                REQUIRE(::tcgetattr(slave, &after) == 0);
                CHECK_EQ(::cfgetospeed(&after), row.laterSpeed);
                CHECK_EQ(::cfgetispeed(&after), row.laterSpeed);
            }
        }
        ::close(slave);
        ::close(master);
    }
    // Unplugged, a served device is refused a rate all the same, rather than 'plug' failing on it.
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        REQUIRE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        SimProcess sim({"--device", ::ptsname(master)});
        REQUIRE(sim.started());
        REQUIRE(sim.command("unplug").ok);
        const auto r = sim.command("baud 1000");
        CHECK(!r.ok);
        CHECK_EQ(r.error, std::string("unsupported line rate 1000"));
        CHECK(sim.command("baud 9600").ok);
        CHECK(sim.command("plug").ok);
        ::close(master);
    }
    // Its own pseudo-terminal only paces at a rate the OS has no name for.
    SimProcess own;
    REQUIRE(own.started());
    CHECK(own.command("baud 1000").ok);
}

TEST_CASE("sim.link_refuses.a_link_it_cannot_make")
{
    // No link, no simulator: a bench that waits for the link would wait for ever.
    const std::string pid = std::to_string(::getpid());
    const struct {
        const char* what;
        std::vector<std::string> args;
    } rows[] = {
        {"in a directory that is not there", {"--link", "/tmp/kt904r-sim-test-none-" + pid + "/reader"}},
        {"beside a served device, which has no pseudo-terminal", {"--link", "/tmp/kt904r-sim-test-dev-" + pid, "--device", "/dev/null"}},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        SimProcess sim(row.args);
        CHECK(!sim.started());
        REQUIRE(sim.exited(2000));
        CHECK(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 2);
        struct stat st {};
        CHECK(::lstat(row.args[1].c_str(), &st) != 0);
    }
}

TEST_CASE("sim.link_refuses.to_touch_what_is_beside_it")
{
    // The link is put in place through a name of its own, never one a user's file may have
    // (the old PATH.new), and leaves nothing behind, over an unplug and a plug too.
    char dir[] = "/tmp/kt904r-sim-test-dir-XXXXXX";
    REQUIRE(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/reader";
    REQUIRE(std::system(("echo keep >" + link + ".new").c_str()) == 0);
    {
        SimProcess sim({"--link", link});
        REQUIRE(sim.started());
        REQUIRE(sim.command("unplug").ok);
        REQUIRE(sim.command("plug").ok);
        struct stat st {};
        CHECK(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        CHECK(sim.stop());
    }
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        ::closedir(d);
    }
    CHECK_EQ(names.size(), size_t(1));
    CHECK(names.size() == 1 && names[0] == "reader.new");
    FILE* kept = std::fopen((link + ".new").c_str(), "r");
    char text[16] = {};
    CHECK(kept && std::fgets(text, sizeof text, kept) && std::string(text) == "keep\n");
    if (kept)
        std::fclose(kept);
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_CASE("sim.console_refuses.what_cannot_be_sent")
{
    // Refused whole, before it can leave a request without a reply; the next request is
    // answered as if it had not been typed.
    SimProcess sim;
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    const std::string reply = "reply takes printable ASCII, 1 to 255 characters (drop 1 loses a reply)";
    const std::string after = "after takes a count from 1 to 1000000 and a command: after N COMMAND";
    const struct {
        std::string command;
        std::string error;
    } rows[] = {
        {"reply E0+\x01", reply},
        {"reply " + std::string(300, 'A'), reply},
        {"reply", reply},
        {"version " + std::string(253, 'V'), "version takes printable ASCII, at most 252 characters"},
        {"version V\x7F", "version takes printable ASCII, at most 252 characters"},
        {"raw 020", "raw takes pairs of hex digits"},
        {"after 0 hangup", after},
        {"after 1000001 hangup", after},
        {"after 3", after},
        {"after x hangup", after},
        {"after 2 nothing", "unknown command 'nothing' (try help)"},
        {"after 2 drop x", "drop takes a number from 0 to 10000"},
        {"after 2 reply", reply},
        {"after 2 tags", "after runs a command that changes the reader; 'tags' does not"},
        {"after 2 after 1 hangup", "after runs a command that changes the reader; 'after' does not"},
    };
    unsigned seq = 1;
    for (const auto& row : rows) {
        check::With with(row.command);
        const auto r = sim.command(row.command);
        CHECK(!r.ok);
        CHECK_EQ(r.error, row.error);
        for (int i = 0; i < 2; ++i)
            CHECK_EQ(client.exchange(wire::hex(seq++, 4), "E0"), std::string("E0+"));
    }
}

TEST_CASE("sim.after.fires_on_the_nth_request")
{
    // Counted from when it is typed, each request included whatever else happens to it, and
    // run as the Nth arrives, so that a fault of "the next request" strikes that one.
    const struct {
        const char* what;
        std::vector<std::string> commands;
        std::vector<std::string> replies; // to E0 requests; "" for none
        const char* event;
    } rows[] = {
        {"a reply", {"after 3 reply E0-02"}, {"E0+", "E0+", "E0-02", "E0+"}, "after: reply E0-02"},
        {"a lost reply", {"after 2 drop 1"}, {"E0+", "", "E0+", "E0+"}, "after: drop 1"},
        {"counted while silent", {"after 2 silent on", "after 4 silent off"}, {"E0+", "", "", "E0+"}, "after: silent off"},
        {"two on one request, in order", {"after 1 reply E0-01", "after 1 reply E0-03"}, {"E0-03", "E0+"}, "after: reply E0-03"},
        {"one that fails says why", {"after 1 out E004000000000009"}, {"E0+"},
         "after: out E004000000000009: error: no tag E004000000000009 in the field"},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        SimProcess sim;
        REQUIRE(sim.started());
        wire::Client client(sim.path());
        REQUIRE(client.ok());
        for (const std::string& command : row.commands)
            REQUIRE(sim.command(command).ok);
        for (size_t i = 0; i < row.replies.size(); ++i) {
            check::With request("request " + std::to_string(i + 1));
            CHECK_EQ(client.exchange(wire::hex(static_cast<unsigned>(i + 1), 4), "E0", row.replies[i].empty() ? 250 : 400),
                     row.replies[i]);
        }
        CHECK(sim.waitEvent(row.event, 1000));
    }
}

TEST_CASE("sim.after.waiting_and_cleared")
{
    SimProcess sim;
    REQUIRE(sim.started());
    wire::Client client(sim.path());
    REQUIRE(client.ok());
    REQUIRE(sim.command("after 3 hangup").ok);
    REQUIRE(sim.command("after 5 reply E0-02").ok);
    REQUIRE(hello(client) == "E0+");
    const auto waiting = sim.command("after");
    CHECK(waiting.ok);
    CHECK(waiting.lines == std::vector<std::string>({"after 2 hangup", "after 4 reply E0-02"}));
    REQUIRE(sim.command("after clear").ok);
    CHECK(sim.command("after").lines.empty());
    for (unsigned seq = 2; seq <= 6; ++seq)
        CHECK_EQ(client.exchange(wire::hex(seq, 4), "E0"), std::string("E0+"));
}

TEST_CASE("sim.hangup.drops_the_line_and_the_device_comes_back")
{
    // The host's line ends, its request unanswered, and the device is there again at once for
    // the next open: a new pseudo-terminal, said as "* path P", which the link leads to.
    const std::string link = "/tmp/kt904r-sim-test-hangup-" + std::to_string(::getpid());
    for (const char* how : {"hangup", "after 2 hangup"}) {
        check::With with(how);
        SimProcess sim({"--link", link});
        REQUIRE(sim.started());
        wire::Client client(link);
        REQUIRE(client.ok());
        REQUIRE(sim.command(how).ok);
        if (std::string(how) != "hangup")
            CHECK_EQ(hello(client), std::string("E0+"));
        REQUIRE(client.send(wire::frame("0002", "E0")));
        CHECK(client.ends(1000));
        CHECK(sim.waitEvent("hangup", 1000));
        std::string event;
        REQUIRE(sim.waitEvent("path ", 1000, &event));
        const std::string path = event.substr(5);
        CHECK(path != sim.path());
        char target[256] = {};
        CHECK(::readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target);
        wire::Client again(link);
        REQUIRE(again.ok());
        CHECK_EQ(hello(again), std::string("E0+"));
        const auto plugged = sim.command("plug"); // there already: it says where
        CHECK(plugged.ok && plugged.lines == std::vector<std::string>({"path " + path}));
        CHECK(sim.stop());
        struct stat st {};
        CHECK(::lstat(link.c_str(), &st) != 0);
        ::unlink(link.c_str());
    }
}

TEST_CASE("sim.stdin_end")
{
    // Without --exit-on-eof the end of stdin changes nothing; with it, it ends the simulator as
    // 'quit' does, so that a bench that dies leaves no reader behind.
    const std::string link = "/tmp/kt904r-sim-test-eof-" + std::to_string(::getpid());
    for (const bool exits : {false, true}) {
        check::With with(exits ? "--exit-on-eof" : "without --exit-on-eof");
        std::vector<std::string> args = {"--link", link};
        if (exits)
            args.push_back("--exit-on-eof");
        SimProcess sim(args);
        REQUIRE(sim.started());
        sim.closeInput();
        struct stat st {};
        if (exits) {
            REQUIRE(sim.exited(2000));
            CHECK(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 0);
            CHECK(::lstat(link.c_str(), &st) != 0);
        } else {
            CHECK(!sim.exited(300));
            wire::Client client(link);
            REQUIRE(client.ok());
            CHECK_EQ(hello(client), std::string("E0+"));
        }
        ::unlink(link.c_str());
    }
}

namespace {

std::string output(const std::string& command)
{
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The names an item of the page's section gives: the bare words of the line after each .TP
// (".BR quit \" or \" exit": quit, exit; ".BR \-h \", \" \-\-help": -h, --help).
std::set<std::string> pageNames(const std::string& section)
{
    std::set<std::string> names;
    bool inSection = false;
    bool item = false;
    std::ifstream page(KT904R_SIM_PAGE);
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inSection = line == ".SH " + section;
            continue;
        }
        if (!inSection)
            continue;
        if (line == ".TP") {
            item = true;
            continue;
        }
        if (!item)
            continue;
        item = false;
        for (size_t at; (at = line.find("\\-")) != std::string::npos;)
            line.replace(at, 2, "-");
        bool quoted = false;
        std::string word;
        for (const char c : line.substr(line.find(' ') + 1) + " ") {
            if (c == '"')
                quoted = !quoted;
            else if (c == ' ' && !quoted && !word.empty())
                names.insert(std::exchange(word, std::string()));
            else if (!quoted && c != ' ')
                word += c;
        }
    }
    return names;
}

std::string joined(const std::set<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

TEST_CASE("sim.console_help.matches_the_page")
{
    // Every command 'help' lists is in the page and the other way round; so every option of
    // --help. Words of several in one line: "unplug / plug", "quit / exit", "-h, --help".
    SimProcess sim;
    REQUIRE(sim.started());
    const auto help = sim.command("help");
    REQUIRE(help.ok);
    std::set<std::string> commands;
    for (const std::string& line : help.lines) {
        if (line.empty() || line[0] == ' ')
            continue;
        commands.insert(line.substr(0, line.find(' ')));
        const size_t slash = line.find(" / ");
        if (slash != std::string::npos && slash < line.find("  "))
            commands.insert(line.substr(slash + 3, line.find(' ', slash + 3) - slash - 3));
    }
    CHECK_EQ(joined(commands), joined(pageNames("COMMANDS")));

    std::set<std::string> options;
    for (const std::string& line : linesOf(output(SimProcess::defaultBinary() + " --help"))) {
        if (line.rfind("  -", 0) != 0)
            continue;
        const std::string label = line.substr(2, line.find(' ', 2) - 2);
        options.insert(label.back() == ',' ? label.substr(0, label.size() - 1) : label);
        if (label.back() == ',')
            options.insert(line.substr(2 + label.size() + 1, line.find(' ', 2 + label.size() + 1) - 3 - label.size()));
    }
    CHECK_EQ(joined(options), joined(pageNames("OPTIONS")));
}

int main(int argc, char** argv)
{
    return check::run(argc, argv);
}
