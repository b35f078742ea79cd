// The terminal as kt904r leaves it: after a signal during the open, and the key prompt.
#include "cli_sim.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace clitest;

// A signal during the open of any command leaves the device's line settings as they were.
TEST_CASE("terminal.signal-during-open")
{
    Sim sim({"--silent"});
    REQUIRE(sim.process.started());
    // Cooked, as a terminal is: the simulator's own device starts raw, as the library sets it.
    termios before {};
    REQUIRE(sim.lineSettings(before));
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_oflag |= OPOST;
    {
        const int fd = ::open(sim.process.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        REQUIRE(fd >= 0);
        CHECK_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
        ::close(fd);
    }
    REQUIRE(sim.lineSettings(before));
    struct Case {
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {{"uid"}, SIGINT}, {{"version"}, SIGTERM}, {{"beep"}, SIGHUP},
        {{"write", "05", kData}, SIGINT}, {{"key", "select", "02"}, SIGTERM}, {{"reset"}, SIGHUP},
    };
    for (const Case& c : cases) {
        check::With with(joined(c.args) + " " + strsignal(c.signal));
        const unsigned long requests = sim.stat("requests");
        Child child(sim.device(c.args));
        // The hello is out: the library waits for an answer that never comes.
        REQUIRE(sim.waitRequests(requests, 1, 3000));
        child.signal(c.signal);
        CHECK(child.wait() != -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        termios after {};
        REQUIRE(sim.lineSettings(after));
        CHECK_EQ(after.c_lflag, before.c_lflag);
        CHECK_EQ(after.c_iflag, before.c_iflag);
        CHECK_EQ(after.c_oflag, before.c_oflag);
        CHECK_EQ(after.c_cflag, before.c_cflag);
    }

    // A reader that answers the hello late: the command stops there, sending nothing more.
    Sim slow({"--delay", "300"});
    REQUIRE(slow.process.started());
    const unsigned long requests = slow.stat("requests");
    Child uid(slow.device({"uid"}));
    REQUIRE(slow.waitRequests(requests, 1, 3000));
    uid.signal(SIGINT);
    CHECK_EQ(uid.wait(), 130);
    CHECK_EQ(slow.stat("requests"), requests + 1);
}

// The key prompt: Ctrl-\ gives the echo back too, a key file that is the terminal is asked for
// the same way, and the process can leave no core file.
TEST_CASE("terminal.key-prompt")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        std::vector<std::string> args;
        int signal; // 0: the key is typed
    } cases[] = {
        {{"key", "temp", "03"}, SIGQUIT},
        {{"key", "temp", "03", "--key-file", "/dev/stdin"}, 0},
    };
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        Options options;
        options.stdinTerminal = true;
        Child child(sim.device(c.args), options);
        REQUIRE(child.waitError("Key (12 hex digits): ", 3000));
        termios settings {};
        for (int i = 0; i < 300 && ::tcgetattr(child.terminal(), &settings) == 0 && (settings.c_lflag & ECHO); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CHECK(!(settings.c_lflag & ECHO));
        std::ifstream limits("/proc/" + std::to_string(child.pid()) + "/limits");
        std::string line;
        bool noCore = false;
        while (std::getline(limits, line))
            noCore = noCore || (line.rfind("Max core file size", 0) == 0 && contains(line, " 0 ") && !contains(line, "unlimited"));
        CHECK(noCore);
        if (c.signal) {
            child.signal(c.signal);
            CHECK_EQ(child.wait(), 130);
        } else {
            ::write(child.terminal(), (kSectorKey + "\n").data(), kSectorKey.size() + 1);
            CHECK_EQ(child.wait(), 0);
        }
        ::tcgetattr(child.terminal(), &settings);
        CHECK(settings.c_lflag & ECHO);
    }
    CHECK(contains(sim.process.command("slots").lines[2], "temp=" + kSectorKey));
}

} // namespace
