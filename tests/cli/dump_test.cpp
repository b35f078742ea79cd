// dump: to stdout or a file, a dump restored onto another tag, the file a stop leaves behind.
#include "cli_sim.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace clitest;

// Tag A carries data; tag B, another tag, keeps sector 2 (blocks 08-0B) under its own key.
const std::string kBlockA9 = "0909090909090909090909090909090A";
const std::string kTagA = kTag + ":b5=" + kBlockA5 + ":b9=" + kBlockA9 + ":b63=" + kData;
const std::string kTagB = kOther + ":s2=" + kSectorKey;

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

} // namespace
