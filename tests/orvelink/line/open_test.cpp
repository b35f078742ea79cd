// Opening the line: port numbers, what is not a serial device, exclusive use, the line
// settings given back, and a reader that does not answer.
#include "rig.h"

#include <climits>
#include <fstream>

#ifndef _WIN32
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#endif

using namespace rig;

namespace {

// Runs the probe (a second program) against COM1 and returns whether it could open it.
bool secondProgramOpens()
{
    return programSucceeds(ORVELINK_PROBE_PATH, "1");
}

#ifndef _WIN32
// Another program that holds a tty with the exclusive flag alone (no flock), as long as it lives,
// and clears the flag before it ends.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            ::close(release_[1]);
            (void)!::read(release_[0], &c, 1); // until the parent lets go
            ::ioctl(fd, TIOCNXCL);
            ::_exit(0);
        }
        char ok = 'n';
        ::close(ready[1]);
        holding = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        ::close(release_[0]);
    }
    ~ExclusiveHolder() { release(); }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

    void release()
    {
        if (pid_ <= 0)
            return;
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool holding = false;

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

// The tty's exclusive flag, as root can see it; -1 when it cannot be read.
int exclusiveFlag(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int flag = -1;
    if (fd >= 0 && ::ioctl(fd, TIOCGEXCL, &flag) != 0)
        flag = -1;
    if (fd >= 0)
        ::close(fd);
    return flag;
}

// Sets the tty as a user leaves a terminal: cooked, echoing, 9600; what it then has in `cooked`.
bool makeCooked(const std::string& path, struct termios& cooked)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool set = ::tcgetattr(fd, &cooked) == 0;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_iflag |= ICRNL | IXON;
    ::cfsetispeed(&cooked, B9600);
    ::cfsetospeed(&cooked, B9600);
    set = set && ::tcsetattr(fd, TCSANOW, &cooked) == 0 && ::tcgetattr(fd, &cooked) == 0;
    ::close(fd);
    return set;
}

#endif

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How the line settings test leaves the port: opened, used and closed, or a failed open.
struct SettingsRow {
    const char* what;
    std::vector<std::string> simArgs;
    bool opens;
};
const SettingsRow kSettingsRows[] = {
    {"opened and closed", {}, true},
    {"no reader answers", {"--silent"}, false},
};

void openUseAndClose(const std::string& path, bool opens)
{
    setenv("ORVELINK_COM1", path.c_str(), 1);
    {
        StderrCapture quiet;
        CHECK_EQ(CommOpen(0, 1) != 0, opens);
    }
    if (opens)
        CHECK(CommReadBlock(0, 1, nullptr) != 0);
    CommClose(0);
}

} // namespace

TEST_CASE("open.port_numbers")
{
    Rig rig({}, 8); // the highest port works
    CHECK(rig.opened);
    CommClose(0);
    // CmdBuf: COM and the number cut to 9 characters; stderr: the whole number.
    const struct {
        int port;
        const char* sent;
    } rows[] = {{0, "COM0"}, {9, "COM9"}, {-1, "COM-1"}, {100, "COM100"}, {INT_MIN, "COM-21474"}, {INT_MAX, "COM214748"}};
    for (const auto& row : rows) {
        check::With with(row.sent);
        const auto [opened, said] = openCapturing(row.port);
        CHECK_EQ(opened, 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.received, std::string("No such port"));
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(said, "orvelink: cannot open COM" + std::to_string(row.port) + ": there are only ports COM1 to COM8\n");
    }
}

TEST_CASE("open.again_while_open")
{
    // A second CommOpen closes the open port first: the same port opens afresh, not "In use".
    Rig rig;
    REQUIRE(rig.opened);
    const uint64_t requests = rig.stat("requests");
    CHECK(CommOpen(0, 1) != 0);
    CHECK_EQ(rig.stat("requests"), requests + 1); // a new hello
    CHECK(CommBuzzerBeep(0) != 0);
    // Another port that fails to open leaves none open.
    setenv("ORVELINK_COM2", "/nonexistent/kt904r-reader", 1);
    {
        StderrCapture quiet;
        CHECK_EQ(CommOpen(0, 2), 0);
    }
    unsetenv("ORVELINK_COM2");
    CHECK_EQ(CommBuzzerBeep(0), 0);
    CHECK_EQ(lastExchange().received, std::string("Port not open"));
}

TEST_CASE("open.refuses_what_is_not_a_serial_device")
{
    const std::string dir = tempDir();
    const std::string file = dir + "/not-a-port";
    {
        std::ofstream(file) << "precious";
    }
    struct Row {
        std::string path;
        std::string reason;
    };
    std::vector<Row> rows = {
        {file, "Not a serial device"},
        {dir, "Not a serial device"},
        {kNullDevice, "Not a serial device"}, // a character device, but no line settings
        {dir + "/missing", "No device"},
    };
#ifndef _WIN32
    const std::string fifo = dir + "/fifo";
    ::mkfifo(fifo.c_str(), 0600);
    rows.push_back({fifo, "Not a serial device"});
    rows.push_back({"/dev/urandom", "Not a serial device"}); // line settings say EINVAL, not ENOTTY
#endif
    for (const auto& row : rows) {
        check::With with(row.path);
        setenv("ORVELINK_COM2", row.path.c_str(), 1);
        StderrCapture err;
        CHECK_EQ(CommOpen(0, 2), 0);
        CHECK_EQ(lastExchange().received, row.reason);
        const std::string said = err.text();
        CHECK(said.find("COM2 (" + row.path + ")") != std::string::npos);
        CHECK_EQ(std::count(said.begin(), said.end(), '\n'), 1L);
        CHECK_EQ(CommReadBlock(0, 1, nullptr), 0);
        CHECK_EQ(lastExchange().received, std::string("Port not open"));
    }
    CHECK_EQ(readFile(file), std::string("precious"));
    std::filesystem::remove_all(dir);
}

#ifndef _WIN32 // msvcrt's environment cannot hold an empty variable; the paths need a symlink
TEST_CASE("open.empty_variable_is_no_device")
{
    // Set but empty is a mistake: no fallback to /dev/ttyS1, where the hello would go out.
    setenv("ORVELINK_COM2", "", 1);
    const auto [opened, said] = openCapturing(2);
    CHECK_EQ(opened, 0);
    CHECK_EQ(lastExchange().received, std::string("No device"));
    CHECK_EQ(said, std::string("orvelink: cannot open COM2: ORVELINK_COM2 is set but empty\n"));
    unsetenv("ORVELINK_COM2");
}

TEST_CASE("open.paths_from_outside_shown_escaped")
{
    // A path from the environment may hold a newline (a forged second "orvelink:" line) or an
    // escape sequence; stderr and DataBuf show such bytes as \xNN.
    SimProcess sim;
    REQUIRE(sim.started());
    const std::string dir = tempDir();
    const std::string name = "/tty\norvelink: forged\x1b[31m\\x\\";
    const std::string escaped = "/tty\\x0Aorvelink: forged\\x1B[31m\\x5Cx\\";
    REQUIRE(::symlink(sim.path().c_str(), (dir + name).c_str()) == 0);
    const struct {
        const char* what;
        std::string path;
        int32_t opens;
        std::string received;
        std::string said;
    } rows[] = {
        {"missing", dir + "/missing" + name, 0, "No device",
         "orvelink: cannot open COM2 (" + dir + "/missing" + escaped + "): no such device\n"},
        {"the simulator", dir + name, 1, "Open " + dir + escaped, ""},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        setenv("ORVELINK_COM2", row.path.c_str(), 1);
        const auto [opened, said] = openCapturing(2);
        CHECK_EQ(opened != 0, row.opens != 0);
        CHECK_EQ(lastExchange().received, row.received.substr(0, READER_DATABUF_SIZE - 1));
        CHECK_EQ(said, row.said);
        CommClose(0);
    }
    unsetenv("ORVELINK_COM2");
    ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
}

// What CommOpen of COM2 as path said on stderr and in DataBuf, run in a child as user nobody
// (whose login group is nogroup) with the group gid and the supplementary groups given.
std::string openAsNobody(const std::string& path, gid_t gid, const std::vector<gid_t>& groups)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        setenv("ORVELINK_COM2", path.c_str(), 1);
        const auto [opened, said] = openCapturing(2);
        const std::string text = said + lastExchange().received + (opened ? " (opened)" : "");
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST_CASE("open.permission_hint_names_a_group_that_helps")
{
    // The hint names the device's group only where joining it would help.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "not root: cannot make device nodes or run as nobody; skipped\n");
        return;
    }
    const gid_t daemon = 1, nogroup = 65534, nobody = 65534;
    const std::string dir = tempDir();
    ::chmod(dir.c_str(), 0755);
    const std::string node = dir + "/ttyX";
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        gid_t runsAs;
        std::vector<gid_t> groups;
        std::string hint;
    } rows[] = {
        {"group may read and write, user not in it", 0, daemon, 0660, nogroup, {},
         "permission denied; the user must be in the group 'daemon' that owns the device (log in again after adding)"},
        {"group may only read", 0, daemon, 0640, nogroup, {},
         "permission denied; the device gives its group no read and write"},
        {"group given nothing", 0, daemon, 0600, nogroup, {daemon},
         "permission denied; the device gives its group no read and write"},
        {"user's login group, not this login's", 0, nogroup, 0660, daemon, {},
         "permission denied; the user is in the group 'nogroup' that owns the device, but this login is not: log in again"},
        {"in the group already, the owner refused", nobody, daemon, 0060, nogroup, {daemon},
         "permission denied, although the user is in the group 'daemon' that owns the device"},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        ::unlink(node.c_str());
        REQUIRE(::mknod(node.c_str(), S_IFCHR | row.mode, makedev(1, 3)) == 0);
        REQUIRE(::chown(node.c_str(), row.owner, row.group) == 0);
        REQUIRE(::chmod(node.c_str(), row.mode) == 0);
        CHECK_EQ(openAsNobody(node, row.runsAs, row.groups),
                 "orvelink: cannot open COM2 (" + node + "): " + row.hint + "\nPermission denied");
    }
    ::unlink(node.c_str());
    ::rmdir(dir.c_str());
}

#endif

TEST_CASE("open.is_exclusive")
{
    Rig rig;
    REQUIRE(rig.opened);
    CHECK(!secondProgramOpens());
    CommClose(0);
    // Closing must give the device back, also to programs that rely on the tty's exclusive flag.
    CHECK(secondProgramOpens());
    CHECK(CommOpen(0, 1) != 0);
}

#ifndef _WIN32 // the tty's own flags and settings
TEST_CASE("open.respects_another_programs_exclusive_flag")
{
    // Root may open a tty that another program marked exclusive; the library must not, and must
    // leave that program's flag alone. A pseudo-terminal of the test's own, so that nothing but
    // the two programs touches the flag.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    REQUIRE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const std::string path = ::ptsname(master);
    setenv("ORVELINK_COM1", path.c_str(), 1);
    ExclusiveHolder other(path);
    REQUIRE(other.holding);
    const auto [opened, said] = openCapturing(1);
    CHECK_EQ(opened, 0);
    CHECK_EQ(lastExchange().received, std::string("In use"));
    CHECK(said.find("in use by another program (it holds the tty exclusively)") != std::string::npos);
    CommClose(0);
    if (::geteuid() == 0)
        CHECK_EQ(exclusiveFlag(path), 1);
    other.release();
    {
        StderrCapture quiet;
        CHECK_EQ(CommOpen(0, 1), 0);
    }
    CHECK_EQ(lastExchange().received, std::string("No reader")); // it got as far as the hello
    if (::geteuid() == 0)
        CHECK_EQ(exclusiveFlag(path), 0); // and its own flag went with the failed open
    ::close(master);
}

TEST_CASE("open.a_forked_child_gives_nothing_back")
{
    // A host that forks after CommOpen (to run a helper, say) has a child with the library's
    // state too. When that child exits, running the static destructors, or calls CommClose, the
    // parent's port must stay as the parent has it: raw, and exclusive. Cooked before the open,
    // a line given back by the child would leave the parent's next command without a reply.
    for (const bool closes : {false, true}) {
        check::With with(closes ? "the child calls CommClose" : "the child exits");
        SimProcess sim;
        REQUIRE(sim.started());
        struct termios cooked {};
        REQUIRE(makeCooked(sim.path(), cooked));
        setenv("ORVELINK_COM1", sim.path().c_str(), 1);
        REQUIRE(CommOpen(0, 1) == 1);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            if (closes)
                ::_exit(CommClose(0) == 1 ? 0 : 1);
            std::exit(0);
        }
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child);
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char version[READER_DATABUF_SIZE] = {};
        CHECK_EQ(CommVersion(0, version), 1);
        CHECK_EQ(std::string(version), std::string("KT-904R SIM 1.0"));
        if (::geteuid() == 0)
            CHECK_EQ(exclusiveFlag(sim.path()), 1);
        CommClose(0);
    }
}

TEST_CASE("open.gives_back_the_line_settings")
{
    // A terminal as a user leaves it: cooked, echoing, 9600. Whether the open fails (no reader)
    // or the port is used and closed, the tty must be left as it was found.
    for (const SettingsRow& row : kSettingsRows) {
        check::With with(row.what);
        SimProcess sim(row.simArgs);
        REQUIRE(sim.started());
        const auto settings = [&] {
            struct termios tio {};
            const int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::tcgetattr(fd, &tio);
            return std::make_pair(fd, tio);
        };
        struct termios cooked {};
        REQUIRE(makeCooked(sim.path(), cooked));

        openUseAndClose(sim.path(), row.opens);

        const auto [again, after] = settings();
        REQUIRE(again >= 0);
        ::close(again);
        CHECK_EQ(after.c_iflag, cooked.c_iflag);
        CHECK_EQ(after.c_oflag, cooked.c_oflag);
        CHECK_EQ(after.c_cflag, cooked.c_cflag);
        CHECK_EQ(after.c_lflag, cooked.c_lflag);
        CHECK(std::memcmp(after.c_cc, cooked.c_cc, sizeof cooked.c_cc) == 0);
        CHECK_EQ(::cfgetospeed(&after), speed_t{B9600});
    }
}

#endif

#ifdef _WIN32
TEST_CASE("open.gives_back_the_line_settings")
{
    // The port as another program left it: 9600 7E2 with XON/XOFF. Whether the open fails (no
    // reader) or the port is used and closed, the port must be left as it was found.
    for (const SettingsRow& row : kSettingsRows) {
        check::With with(row.what);
        SimProcess sim(row.simArgs);
        REQUIRE(sim.started());
        // Reads the port's settings, after changing them with `change`.
        const auto settings = [&](void (*change)(DCB&)) {
            DCB dcb {};
            dcb.DCBlength = sizeof dcb;
            const HANDLE port = ::CreateFileA(sim.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            if (port == INVALID_HANDLE_VALUE)
                return dcb;
            if (::GetCommState(port, &dcb) && change) {
                change(dcb);
                ::SetCommState(port, &dcb);
                ::GetCommState(port, &dcb);
            }
            ::CloseHandle(port);
            return dcb;
        };
        const DCB left = settings([](DCB& dcb) {
            dcb.BaudRate = CBR_9600;
            dcb.ByteSize = 7;
            dcb.Parity = EVENPARITY;
            dcb.StopBits = TWOSTOPBITS;
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
        });
        REQUIRE(left.BaudRate == CBR_9600);

        openUseAndClose(sim.path(), row.opens);

        const DCB after = settings(nullptr);
        CHECK_EQ(after.BaudRate, left.BaudRate);
        CHECK_EQ(int{after.ByteSize}, int{left.ByteSize});
        CHECK_EQ(int{after.Parity}, int{left.Parity});
        CHECK_EQ(int{after.StopBits}, int{left.StopBits});
        CHECK_EQ(after.fOutX, left.fOutX);
        CHECK_EQ(after.fInX, left.fInX);
    }
}
#endif

TEST_CASE("open.needs_an_answering_reader")
{
    SimProcess sim({"--silent"});
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    const auto start = Clock::now();
    StderrCapture err;
    CHECK_EQ(CommOpen(0, 1), 0);
    CHECK(msSince(start) < 2000);
    CHECK_EQ(lastExchange().received, std::string("No reader"));
    CHECK(err.text().find("no reader answers") != std::string::npos);
    CHECK_EQ(CommRead(0, nullptr, nullptr, nullptr), 0);

    CHECK(sim.command("silent off").ok);
    CHECK(CommOpen(0, 1) != 0);
    CHECK_EQ(lastExchange().sent, std::string("COM1"));
    CHECK(CommTagIDGet(0, nullptr, 1) != 0);
    CommClose(0);
}

TEST_CASE("open.hello_not_taken")
{
    // What CommOpen gives when the reader does not answer the hello with E0+.
    const struct {
        const char* fault;
        std::string received;
        std::string said;
    } rows[] = {
        {"silent on", "No reader", "no reader answers"},
        {"reply E0-04", "Unknown command", "the reader does not take the hello (Unknown command)"},
        {"reply E0-7F", "Reader error", "the reader does not take the hello (Reader error)"},
        {"reply E3+", "Bad reply", "the reader does not take the hello (Bad reply)"},
        {"hangup", "Line lost", "the line was lost"},
    };
    for (const auto& row : rows) {
        check::With with(row.fault);
        SimProcess sim;
        REQUIRE(sim.started());
        REQUIRE(sim.command(row.fault).ok);
        setenv("ORVELINK_COM1", sim.path().c_str(), 1);
        const auto [opened, said] = openCapturing(1);
        CHECK_EQ(opened, 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string("COM1"));
        CHECK_EQ(t.received, row.received);
        CHECK_EQ(said, "orvelink: cannot open COM1 (" + sim.path() + "): " + row.said + "\n");
        CHECK_EQ(CommBuzzerBeep(0), 0); // no port is left open
        CHECK_EQ(lastExchange().received, std::string("Port not open"));
    }
}

TEST_CASE("open.stops_a_left_over_continuous_mode")
{
    Rig rig;
    REQUIRE(rig.opened);
    CHECK(CommTagIDAutoGet(0) != 0);
    CommClose(0);
    sleepMs(300); // reports pile up with nobody reading
    REQUIRE(CommOpen(0, 1) != 0);
    sleepMs(300);
    char cmd[10];
    char data[102];
    CHECK_EQ(CommRead(0, nullptr, cmd, data), 0);
}

TEST_CASE("open.without_a_port")
{
    CommClose(0);
    CommClose(0); // harmless with none open
    char cmd[10] = "untouched";
    char data[102] = "untouched";
    int32_t scratch = 0;
    CHECK_EQ(CommRead(0, &scratch, cmd, data), 0);
    CHECK_EQ(std::string(cmd), std::string("untouched"));
    CHECK_EQ(std::string(data), std::string("untouched"));
    CommandBuffers buffers;
    for (const Command& row : everyCommand(buffers, 1)) {
        check::With with(row.sent);
        CHECK_EQ(row.call(), 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, row.sent);
        CHECK_EQ(t.received, std::string("Port not open"));
    }
}
