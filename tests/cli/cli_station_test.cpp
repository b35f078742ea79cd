// What a production station does to kt904r: two tags or a swapped one, closed streams, wrong
// files and places, signals and terminals, sessions and sector keys.
#include "cli_sim.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace clitest;

const std::string kDumpHead = "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\"";

std::string blockLine(int b, const std::string& data)
{
    return std::string("{\"block\": \"") + "0123"[b / 16] + "0123456789ABCDEF"[b % 16] + "\", \"data\": \"" + data + "\"}";
}

// A dump of kTag whose blocks 01-3F all hold data.
std::string fullDump(const std::string& data)
{
    std::string blocks;
    for (int b = 1; b < 64; ++b)
        blocks += std::string(b > 1 ? ",\n" : "") + blockLine(b, data);
    return kDumpHead + ", \"blocks\": [" + blocks + "]}";
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A directory of the test's own, so that a file left behind shows.
struct Directory {
    explicit Directory(const std::string& name) : path(temporaryPath(name))
    {
        ::mkdir(path.c_str(), 0700);
    }
    ~Directory() { std::system(("rm -rf " + path).c_str()); }
    static std::vector<std::string> entriesOf(const std::string& path)
    {
        const Result r = run({"-A", path}, {"", false, false, true, "/bin/ls"});
        return r.lines;
    }
    std::string path;
};

// A directory on a filesystem without unnamed files (O_TMPFILE), as NFS, vfat and some FUSE
// are: bindfs (FUSE) over a directory of the test's own. Empty path where that cannot be done
// (not root, no FUSE or bindfs), said on stderr.
struct NoUnnamedFiles {
    NoUnnamedFiles() : under("under"), mountPoint(temporaryPath("bound"))
    {
        ::mkdir(mountPoint.c_str(), 0700);
        if (::geteuid() != 0 || run({under.path, mountPoint}, {"", false, false, true, "/usr/bin/bindfs"}).code != 0) {
            std::fprintf(stderr, "not root, or no bindfs or FUSE: the rows without O_TMPFILE are skipped\n");
            return;
        }
        mounted = true;
        const int fd = ::open(mountPoint.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno == EOPNOTSUPP)
            path = mountPoint;
    }
    ~NoUnnamedFiles()
    {
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        ::rmdir(mountPoint.c_str());
    }
    Directory under;
    std::string mountPoint;
    bool mounted = false;
    std::string path;
};

// The places dump -o writes to: a plain directory, and one without unnamed files where the
// test can make it.
std::vector<std::string> dumpPlaces(const Directory& plain, const NoUnnamedFiles& without)
{
    std::vector<std::string> places {plain.path};
    if (!without.path.empty())
        places.push_back(without.path);
    return places;
}

// Two tags in the field: no dump, restore or ranged read; one block is one answer and goes on.
TEST_CASE("tags.two-in-field")
{
    Sim sim;
    REQUIRE(sim.process.started());
    REQUIRE(sim.process.command("in " + kOther).ok);
    const std::string file = temporaryPath("two.json");
    const std::string saved = temporaryPath("saved.json");
    spit(saved, fullDump(kData));
    const std::vector<std::string> blank = sim.blocks(kTag);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>> {{"dump", "-o", file}, {"restore", saved}, {"read", "04-07"}}) {
        check::With with(joined(args));
        const Result r = sim.kt(args);
        CHECK_EQ(r.code, 1);
        CHECK(contains(r.err, ": 2 tags in the field; take all but one away\n"));
        CHECK_EQ(r.out, "");
    }
    CHECK(!exists(file));
    CHECK_EQ(sim.blocks(kTag), blank);
    CHECK_EQ(sim.kt({"read", "05"}).code, 0);
    std::remove(saved.c_str());
}

// The tag is swapped halfway through a paced job: the job fails and says so; a dump is not
// written, since it would hold blocks of two tags.
TEST_CASE("tags.swapped")
{
    const std::string file = temporaryPath("swapped.json");
    const std::string saved = temporaryPath("restore.json");
    spit(saved, fullDump(kData));
    spit(file, "the last good dump\n");
    struct Case {
        std::vector<std::string> args;
        const char* what;
    } cases[] = {
        {{"dump", "-o", file}, "dump"},
        {{"dump"}, "dump"},
        {{"restore", saved, "--force"}, "restore"},
        {{"read", "00-3F"}, "read"},
    };
    for (const Case& c : cases) {
        check::With with(joined(c.args));
        Sim sim({"--pace"});
        REQUIRE(sim.process.started());
        const unsigned long before = sim.stat("requests");
        Child job(sim.device(c.args));
        REQUIRE(sim.waitRequests(before, 10, 10000));
        REQUIRE(sim.process.command("out").ok);
        REQUIRE(sim.process.command("in " + kOther).ok);
        CHECK_EQ(job.wait(20000), 1);
        CHECK(contains(job.err(), std::string("kt904r: ") + c.what + ": the tag changed: it began as " + kTag
                                      + " and ends as " + kOther + "\n"));
        if (c.args[0] == "dump")
            CHECK(!contains(job.out(), "\"blocks\""));
        // No block of either tag: the ones read cannot be told apart.
        if (c.args[0] == "read")
            CHECK_EQ(job.out(), "");
    }
    CHECK_EQ(slurp(file), "the last good dump\n");
    std::remove(file.c_str());
    std::remove(saved.c_str());
}

// A closed stdout or stderr is not the port's to take: the result is not written onto the
// reader's line, and a result that cannot be written is a failure.
TEST_CASE("streams.closed")
{
    Sim sim;
    REQUIRE(sim.process.started());
    struct Case {
        const char* redirect;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {">&-", {"uid"}, 1},
        {">&-", {"read", "05"}, 1},
        {"2>&-", {"uid"}, 0},
        {"2>&- >&-", {"version"}, 1},
        {"<&-", {"key", "temp", "02"}, 2},
    };
    for (const Case& c : cases) {
        check::With with(std::string(c.redirect) + " " + joined(c.args));
        const unsigned long bad = sim.stat("bad-frames");
        Options options;
        options.program = "/bin/sh";
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, KT904R_PATH};
        for (const std::string& a : sim.device(c.args))
            args.push_back(a);
        CHECK_EQ(run(args, options).code, c.code);
        CHECK_EQ(sim.stat("bad-frames"), bad);
    }
    CHECK_EQ(sim.kt({"uid"}).code, 0);
}

// A dump file that is wrong in any way is a usage error that names what is wrong, and nothing
// is sent. Texts from the file reach the terminal escaped.
TEST_CASE("restore.bad-files")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("bad-dump.json");
    const std::string block5 = ", \"blocks\": [{\"block\": \"05\", ";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"format\": 1}", "\"format\" is not \"kt904r-dump 1\""},
        {"{\"format\": \"kt904r-dump 1\", \"uid\": 123}", "\"uid\" is not text"},
        {kDumpHead + ", \"taken\": 5, \"blocks\": []}", "\"taken\" is not text"},
        {kDumpHead + ", \"partial\": \"yes\", \"blocks\": []}", "\"partial\" is not true or false"},
        {kDumpHead + ", \"blocks\": {}}", "no \"blocks\" list"},
        {kDumpHead + ", \"blocks\": [5]}", "a block entry is not an object"},
        {kDumpHead + ", \"blocks\": [{\"block\": 5, \"data\": \"" + kData + "\"}]}", "a block entry: \"block\" is not text"},
        {kDumpHead + block5 + "\"data\": 5}]}", "block 05: \"data\" is not text"},
        {kDumpHead + block5 + "\"error\": [1]}]}", "block 05: \"error\" is not text"},
        {kDumpHead + block5 + "\"data\": \"" + kData + "\", \"error\": \"Auth failed\"}]}",
         "block 05: both \"data\" and \"error\""},
        {kDumpHead + ", \"blocks\": [{\"block\": \"\\u001b[2J\\nkt904r: all fine\"}]}",
         "block '\\x1B[2J\\x0Akt904r: all fine' is not a hex number"},
    };
    const unsigned long before = sim.stat("requests");
    for (const Case& c : cases) {
        check::With with(c.text);
        spit(file, c.text);
        const Result r = sim.kt({"restore", file});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, c.message));
        CHECK(!contains(r.err, "\x1b"));
        CHECK_EQ(r.out, "");
    }
    // Only a regular file: no endless read of /dev/zero, no wait on a FIFO, no huge file.
    const std::string link = temporaryPath("zero.json");
    const std::string fifo = temporaryPath("fifo.json");
    REQUIRE(::symlink("/dev/zero", link.c_str()) == 0);
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    spit(file, kDumpHead + ", \"blocks\": []}" + std::string(2 << 20, ' '));
    for (const std::string& path : {link, fifo, file}) {
        check::With with(path);
        const Result r = sim.kt({"restore", path});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, "kt904r: cannot read " + path + ": " + (path == file ? "larger than 1 MiB" : "not a regular file")));
    }
    CHECK_EQ(sim.stat("requests"), before);
    // "-" is stdin.
    const Result r = sim.kt({"restore", "-"}, {kDumpHead + block5 + "\"data\": \"" + kData + "\"}]}"});
    CHECK_EQ(r.code, 0);
    CHECK_EQ(r.lines, (std::vector<std::string> {"05 verified"}));
    std::remove(file.c_str());
    std::remove(link.c_str());
    std::remove(fifo.c_str());
}

// dump -o writes only to a regular file or a new one, checked before anything is sent, and
// keeps an existing file's mode or gives a new one the umask's.
TEST_CASE("dump.target")
{
    Sim sim;
    REQUIRE(sim.process.started());
    Directory dir("targets");
    const std::string fifo = dir.path + "/fifo";
    const std::string link = dir.path + "/link";
    const std::string linked = dir.path + "/linked";
    const std::string node = dir.path + "/null";
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    spit(linked, "kept\n");
    REQUIRE(::symlink(linked.c_str(), link.c_str()) == 0);
    std::vector<std::string> targets = {fifo, link, dir.path, "/proc/version", dir.path + "/none/dump"};
    // A device node, made for the test: only root may.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        targets.push_back(node);
    const unsigned long before = sim.stat("requests");
    for (const std::string& target : targets) {
        check::With with(target);
        const Result r = sim.kt({"dump", "-o", target});
        CHECK_EQ(r.code, 2);
        CHECK(contains(r.err, "kt904r: cannot write " + target + ": "));
    }
    CHECK_EQ(sim.stat("requests"), before);
    struct stat st {};
    CHECK(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    CHECK(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    CHECK_EQ(slurp(linked), "kept\n");

    // Where the filesystem has no unnamed files the same holds, through a named file beside
    // the target that is gone afterwards.
    const NoUnnamedFiles without;
    for (const std::string& place : dumpPlaces(dir, without)) {
        check::With with(place);
        const std::string fresh = place + "/fresh.json";
        const std::string existing = place + "/existing.json";
        spit(existing, "old\n");
        ::chmod(existing.c_str(), 0640);
        const mode_t umask = ::umask(077);
        const int freshCode = sim.kt({"dump", "-o", fresh}).code;
        ::umask(022);
        const int existingCode = sim.kt({"dump", "-o", existing}).code;
        ::umask(umask);
        CHECK_EQ(freshCode, 0);
        CHECK_EQ(existingCode, 0);
        CHECK(::stat(fresh.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
        CHECK(::stat(existing.c_str(), &st) == 0 && (st.st_mode & 0777) == 0640);
        CHECK(contains(slurp(existing), "\"format\": \"kt904r-dump 1\""));
        CHECK(contains(slurp(fresh), "\"format\": \"kt904r-dump 1\""));
        std::remove(fresh.c_str());
        std::remove(existing.c_str());
    }
    CHECK_EQ(Directory::entriesOf(without.under.path), (std::vector<std::string> {}));
}

// Killed outright in the middle of a dump: the file it was to replace as it was, and nothing
// else left in its directory.
TEST_CASE("dump.killed-leaves-nothing")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    Directory dir("killed");
    const NoUnnamedFiles without;
    for (const std::string& place : dumpPlaces(dir, without)) {
        check::With with(place);
        const std::string file = place + "/kept.json";
        spit(file, "the last good dump\n");
        CHECK_EQ(sim.dumpKilled(file), 128 + SIGKILL);
        CHECK_EQ(slurp(file), "the last good dump\n");
        CHECK_EQ(Directory::entriesOf(place), (std::vector<std::string> {"kept.json"}));
        std::remove(file.c_str());
    }
}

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

// One port for many commands: each command's lines, then its status; the keys never show.
TEST_CASE("session.commands")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string input = "uid\n\n# a comment\nread 04-05\nwrite 05 " + kData + "\nkey temp 02\n" + kSectorKey
                              + "\nread 40\nbogus\nrestore -\nread 05\n";
    const unsigned long before = sim.stat("requests");
    Result r = sim.kt({"session"}, {input});
    CHECK_EQ(r.code, 1);
    CHECK_EQ(r.lines, (std::vector<std::string> {
                          kTag + " 1", "status 0",
                          "04 " + std::string(32, '0'), "05 " + std::string(32, '0'), "status 0",
                          "05 OK", "status 0",
                          "02 OK", "status 0",
                          "status 2 blocks: block '40' is out of range: blocks are 00-3F (hex)",
                          "status 2 'bogus' is not a command (--help lists them)",
                          "status 2 restore -: in a session stdin holds the commands; give a file",
                          "05 " + kData, "status 0"}));
    CHECK(!contains(r.out + r.err, kSectorKey));
    // One hello for them all: uid, the range's two identifies and two reads, write, key, read.
    CHECK_EQ(sim.stat("requests") - before, 1u + 1 + 4 + 1 + 1 + 1);

    r = sim.kt({"--json", "session", "--stop-on-error"}, {"beep\nread 40\nbeep\n"});
    CHECK_EQ(r.code, 1);
    REQUIRE(r.lines.size() == 3u);
    const Json done = Json::parse(r.lines[1]);
    const Json refused = Json::parse(r.lines[2]);
    CHECK_EQ(done, Json({{"status", 0}}));
    CHECK_EQ(refused["status"].get<int>(), 2);
    CHECK(contains(refused["error"].get<std::string>(), "out of range"));

    CHECK_EQ(sim.kt({"session"}, {"uid\nbeep\n"}).code, 0);
    CHECK_EQ(run({"--device", "/nonexistent/tty", "session"}, {"uid\n"}).code, 3);
}

// Ctrl-C while a session waits for its next command ends it with 130.
TEST_CASE("session.interrupted")
{
    Sim sim;
    REQUIRE(sim.process.started());
    Options options;
    options.stdinTerminal = true;
    Child child(sim.device({"session"}), options);
    ::write(child.terminal(), "uid\n", 4);
    REQUIRE(child.waitOutput("status 0\n", 3000));
    child.signal(SIGINT);
    CHECK_EQ(child.wait(), 130);
}

// The README's example: a Python test bench drives a session through two pipes.
TEST_CASE("session.readme-python")
{
    Sim sim;
    REQUIRE(sim.process.started());
    const std::string readme = slurp(KT904R_README);
    const std::string begin = "```python\n";
    const size_t start = readme.find(begin, readme.find("kt904r session"));
    REQUIRE(start != std::string::npos);
    const size_t end = readme.find("```", start + begin.size());
    REQUIRE(end != std::string::npos);
    const std::string script = temporaryPath("bench.py");
    spit(script, readme.substr(start + begin.size(), end - start - begin.size()));
    ::setenv("PATH", (std::string(KT904R_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
    Options options;
    options.program = "python3";
    const Result r = run({script, sim.process.path()}, options);
    CHECK_EQ(r.err, "");
    CHECK_EQ(r.code, 0);
    CHECK(contains(r.out, kTag));
    const std::vector<std::string> held = sim.blocks(kTag);
    REQUIRE(held.size() == 64u);
    CHECK_EQ(held[5], kData);
    // No tag: the bench ends with the session's error, not a traceback.
    REQUIRE(sim.process.command("out").ok);
    const Result none = run({script, sim.process.path()}, options);
    CHECK_EQ(none.code, 1);
    CHECK(contains(none.err, "\nuid: No tag\n") || none.err.rfind("uid: No tag\n", 0) == 0);
    CHECK(!contains(none.err, "Traceback"));
    std::remove(script.c_str());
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

// --wait: a port another program holds is waited for, up to the time given.
TEST_CASE("exit.wait")
{
    Sim sim;
    REQUIRE(sim.process.started());
    {
        Child holder(sim.device({"watch", "--seconds", "0.8"}));
        REQUIRE(holder.waitOutput("\n", 3000));
        CHECK_EQ(sim.kt({"--wait", "0.1", "uid"}).code, 3);
        CHECK_EQ(sim.kt({"--wait", "5", "uid"}).code, 0);
        CHECK_EQ(holder.wait(), 0);
    }
    // The tester opens the line itself, and waits the same way.
    for (const char* command : {"uid", "conform"}) {
        Child holder(sim.device({"watch", "--seconds", "0.8"}));
        REQUIRE(holder.waitOutput("\n", 3000));
        std::vector<std::string> args = {"--wait", "5", command};
        if (std::string(command) == "conform")
            args.insert(args.end(), {"--section", "1"});
        CHECK_EQ(sim.kt(args).code, 0);
        CHECK_EQ(holder.wait(), 0);
    }
}

// A watch whose reader goes silent ends with 1; a count the time cut short is a failure too.
TEST_CASE("watch.reader-gone")
{
    Sim sim({"--rate", "50"});
    REQUIRE(sim.process.started());
    Child watch(sim.device({"watch"}));
    REQUIRE(watch.waitOutput("\n", 3000));
    REQUIRE(sim.process.command("silent on").ok);
    CHECK_EQ(watch.wait(5000), 1);
    CHECK(contains(watch.err(), "kt904r: watch: No reply\n"));
    REQUIRE(sim.process.command("silent off").ok);

    REQUIRE(sim.process.command("out").ok);
    const Result r = sim.kt({"watch", "--count", "3", "--seconds", "0.3"});
    CHECK_EQ(r.code, 1);
    CHECK(contains(r.err, "kt904r: watch: 0 of 3 reports before the time ran out\n"));
}

// Ctrl-C in a restore with --json: a record for every block it finished, then one that says
// where it stopped.
TEST_CASE("restore.interrupted-json")
{
    Sim sim({"--pace"});
    REQUIRE(sim.process.started());
    const std::string file = temporaryPath("ij.json");
    spit(file, fullDump(kData));
    Child restore(sim.device({"--json", "restore", file}));
    REQUIRE(restore.waitOutput("\"block\":\"05\",\"result\":\"verified\"", 5000));
    restore.signal(SIGINT);
    CHECK_EQ(restore.wait(), 130);
    const std::vector<std::string> lines = restore.lines();
    REQUIRE(lines.size() >= 6u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json record = Json::parse(lines[i]);
        CHECK_EQ(record["result"].get<std::string>(), "verified");
    }
    const Json last = Json::parse(lines.back());
    CHECK_EQ(last["result"].get<std::string>(), "interrupted");
    const std::string previous = Json::parse(lines[lines.size() - 2])["block"];
    CHECK_EQ(std::stoi(last["block"].get<std::string>(), nullptr, 16), std::stoi(previous, nullptr, 16) + 1);
    std::remove(file.c_str());
}

} // namespace
