#include "commands.h"

#include "args.h"
#include "dump.h"
#include "key.h"
#include "reader.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The reason of the failed command on stderr, in the library's words.
int failed(const Context& c, const std::string& what)
{
    c.out.error(what + ": " + lastTexts().received);
    return kReaderFailed;
}

std::string upper(std::string text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// "K005" and the block's 32 digits, as CommReadBlock leaves them.
bool readBlock(int block, std::string& data)
{
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommReadBlock(0, block, buf))
        return false;
    const std::string text = buf;
    data = text.size() > 4 ? text.substr(4) : std::string();
    return true;
}

bool readUid(std::string& uid, int& tags)
{
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommTagIDGet(0, buf, 1))
        return false;
    tags = buf[0] ? buf[0] - '0' : 0;
    uid = buf[0] ? buf + 1 : "";
    return true;
}

enum class Outcome { Done, Interrupted, Failed };

// Reads the blocks in order and hands each on, read or refused. Stops at Ctrl-C, when take
// says so, or at a failure that is not the tag refusing one block (that one is handed on too).
Outcome readBlocks(const Context& c, const std::vector<int>& blocks, const std::function<bool(const DumpBlock&)>& take)
{
    Progress progress(blocks.size(), c.out);
    for (const int block : blocks) {
        if (StopSignals::requested())
            return Outcome::Interrupted;
        DumpBlock entry {block, {}, {}};
        if (!readBlock(block, entry.data))
            entry.error = lastTexts().received;
        progress.step();
        if (!take(entry))
            return Outcome::Failed;
        if (!entry.error.empty() && !blockRefused(entry.error)) {
            c.out.error("read block " + hex2(block) + ": " + entry.error);
            return Outcome::Failed;
        }
    }
    return Outcome::Done;
}

Record blockRecord(const DumpBlock& entry)
{
    if (entry.error.empty())
        return {{"block", hex2(entry.block)}, {"data", entry.data}};
    return {{"block", hex2(entry.block)}, {"error", entry.error}};
}

// The dump reaches FILE whole or not at all: written beside it, then renamed over it. The file
// beside it is made before anything is sent, so that a place it cannot go is a usage error.
class DumpFile {
public:
    explicit DumpFile(const std::string& file) : file_(file), temp_(file + ".XXXXXX")
    {
        fd_ = ::mkstemp(temp_.data());
        if (fd_ < 0)
            error_ = std::strerror(errno);
    }
    ~DumpFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
        }
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    const std::string& error() const { return error_; }

    bool commit(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno != EINTR)
                return fail();
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0 || ::rename(temp_.c_str(), file_.c_str()) != 0)
            return fail();
        ::close(fd_);
        fd_ = -1;
        return true;
    }

private:
    bool fail()
    {
        error_ = std::strerror(errno);
        return false;
    }

    std::string file_;
    std::string temp_;
    std::string error_;
    int fd_ = -1;
};

std::string readFile(const std::string& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::strerror(errno);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return {};
}

// One block of a restore: written, then read back. Returns the record and whether the
// restore can go on.
bool restoreBlock(const DumpBlock& entry, Record& record)
{
    const std::string block = hex2(entry.block);
    char data[READER_DATABUF_SIZE] = {};
    std::snprintf(data, sizeof data, "%s", upper(entry.data).c_str());
    if (!CommWriteBlock(0, entry.block, data)) {
        const std::string why = lastTexts().received;
        record = {{"block", block}, {"error", why}};
        return blockRefused(why);
    }
    std::string back;
    if (!readBlock(entry.block, back)) {
        const std::string why = lastTexts().received;
        record = {{"block", block}, {"error", "written, but reading it back failed: " + why}};
        return blockRefused(why);
    }
    if (upper(back) != upper(entry.data)) {
        record = {{"block", block}, {"error", "written, but it reads back as " + back}};
        return true;
    }
    record = {{"block", block}, {"result", "verified"}};
    return true;
}

// Reads and checks a dump file; a bad one is a usage error, found before anything is sent.
int loadDump(const Context& c, const std::string& file, Dump& saved)
{
    std::string text;
    if (const std::string why = readFile(file, text); !why.empty()) {
        c.out.error("cannot read " + file + ": " + why);
        return kUsage;
    }
    if (const std::string why = parseDump(text, saved); !why.empty()) {
        c.out.error(file + ": " + why);
        return kUsage;
    }
    return kSuccess;
}

// Every block of the dump, written and read back, one line each. A stop comes only between
// blocks, so no block is left written but unreported.
int restoreBlocks(const Context& c, const Dump& saved)
{
    size_t writable = 0;
    for (const DumpBlock& entry : saved.blocks)
        writable += entry.block != 0 && entry.error.empty();
    Progress progress(writable, c.out);
    bool clean = true;
    for (const DumpBlock& entry : saved.blocks) {
        const std::string block = hex2(entry.block);
        if (entry.block == 0 || !entry.error.empty()) {
            if (!c.out.print({{"block", block}, {"result", "skipped"}}))
                return kReaderFailed;
            continue;
        }
        if (StopSignals::requested()) {
            c.out.note("stopped before block " + block + ": it and the blocks after it were not written");
            return kInterrupted;
        }
        Record record;
        const bool goOn = restoreBlock(entry, record);
        progress.step();
        clean = clean && record.back().first == "result";
        if (!c.out.print(record))
            return kReaderFailed;
        if (!goOn) {
            c.out.error("restore block " + block + ": " + record.back().second.get<std::string>()
                        + "; the blocks after it were not written");
            return kReaderFailed;
        }
    }
    return clean ? kSuccess : kReaderFailed;
}

// What watch has shown so far.
struct Reports {
    long shown = 0;
    long missed = 0;
    long last = -1;
};

// A line lost while the field is empty shows in no report: after this long without one, watch
// asks once who is there, which changes nothing on the reader.
constexpr auto kQuiet = std::chrono::seconds(1);

bool lineAlive()
{
    char buf[READER_DATABUF_SIZE] = {};
    if (CommTagIDGet(0, buf, 1))
        return true;
    const std::string why = lastTexts().received;
    return why != "Port not open" && why != "Line lost";
}

// Shows the newest report, if one came; written goes false when stdout fails.
bool showReport(const Context& c, Reports& seen, bool& written)
{
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    int32_t scratch = 0;
    if (!CommRead(0, &scratch, cmd, data))
        return false;
    const long seq = std::strtol(cmd + 3, nullptr, 16);
    if (seen.last >= 0)
        seen.missed += (seq - seen.last - 1) & 0xFFFF;
    seen.last = seq;
    ++seen.shown;
    written = c.out.print({{"report", std::string(cmd + 3)}, {"uid", std::string(data + 1)}, {"tags", data[0] - '0'}});
    return true;
}

int simple(Context& c, int32_t (*operation)(int32_t), const char* what)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    if (!operation(0))
        return failed(c, what);
    return c.out.print({{"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

} // namespace

int uid(Context& c)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    std::string id;
    int tags = 0;
    if (!readUid(id, tags))
        return failed(c, "uid");
    return c.out.print({{"uid", id}, {"tags", tags}}) ? kSuccess : kReaderFailed;
}

int watch(Context& c, long count, double seconds)
{
    // From before continuous mode starts, so that no signal can leave it on.
    StopSignals stop;
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    if (!CommTagIDAutoGet(0)) {
        const int code = failed(c, "watch");
        // The reader may have started before its reply was lost.
        port.endContinuous(c.out);
        return code;
    }
    const auto end = seconds > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                                 : Clock::time_point::max();
    Reports seen;
    auto quietSince = Clock::now();
    bool written = true;
    while (written && !StopSignals::requested() && (count == 0 || seen.shown < count) && Clock::now() < end) {
        if (showReport(c, seen, written)) {
            quietSince = Clock::now();
            continue;
        }
        if (Clock::now() - quietSince >= kQuiet) {
            if (!lineAlive())
                return failed(c, "watch");
            quietSince = Clock::now();
        }
        // Reports come at most every few milliseconds; a shorter nap loses none.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seen.missed > 0)
        c.out.note(std::to_string(seen.missed) + " reports missed: the report counter jumped past them");
    if (!port.endContinuous(c.out))
        return kReaderFailed;
    return written ? kSuccess : kReaderFailed;
}

int read(Context& c, const std::vector<int>& blocks)
{
    StopSignals stop;
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    bool refused = false;
    const Outcome outcome = readBlocks(c, blocks, [&](const DumpBlock& entry) {
        refused = refused || !entry.error.empty();
        return c.out.print(blockRecord(entry));
    });
    if (outcome == Outcome::Interrupted)
        return kInterrupted;
    return outcome == Outcome::Failed || refused ? kReaderFailed : kSuccess;
}

int write(Context& c, int block, const std::string& data)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    char buf[READER_DATABUF_SIZE] = {};
    std::snprintf(buf, sizeof buf, "%s", upper(data).c_str());
    if (!CommWriteBlock(0, block, buf))
        return failed(c, "write block " + hex2(block));
    return c.out.print({{"block", hex2(block)}, {"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

int dump(Context& c, const std::string& file)
{
    std::optional<DumpFile> saved;
    if (!file.empty() && !saved.emplace(file).error().empty()) {
        c.out.error("cannot write " + file + ": " + saved->error());
        return kUsage;
    }
    StopSignals stop;
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    Dump taken;
    int tags = 0;
    if (!readUid(taken.uid, tags))
        return failed(c, "dump");
    taken.taken = utcNow();
    std::vector<int> all;
    for (int b = 0; b < kBlocks; ++b)
        all.push_back(b);
    bool refused = false;
    const Outcome outcome = readBlocks(c, all, [&](const DumpBlock& entry) {
        taken.blocks.push_back(entry);
        refused = refused || !entry.error.empty();
        if (entry.error.empty())
            return true;
        // With the dump on stdout, the refusals go to the person.
        if (!file.empty())
            return c.out.print(blockRecord(entry));
        c.out.note("block " + hex2(entry.block) + ": " + entry.error);
        return true;
    });
    taken.partial = outcome != Outcome::Done;
    if (taken.partial)
        c.out.note("the dump is partial: " + std::to_string(taken.blocks.size()) + " of 64 blocks");
    const std::string text = formatDump(taken);
    if (file.empty()) {
        if (!c.out.write(text))
            return kReaderFailed;
    } else if (!saved->commit(text)) {
        c.out.error("cannot write " + file + ": " + saved->error());
        return kReaderFailed;
    }
    if (outcome == Outcome::Interrupted)
        return kInterrupted;
    return outcome == Outcome::Failed || refused ? kReaderFailed : kSuccess;
}

int restore(Context& c, const std::string& file, bool force)
{
    Dump saved;
    if (const int code = loadDump(c, file, saved); code != kSuccess)
        return code;
    StopSignals stop;
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    std::string id;
    int tags = 0;
    if (!readUid(id, tags))
        return failed(c, "restore");
    if (upper(id) != upper(saved.uid) && !force) {
        c.out.error("the dump is of tag " + saved.uid + ", the tag in the field is " + id + " (--force restores it anyway)");
        return kReaderFailed;
    }
    if (saved.partial)
        c.out.note(file + " is a partial dump: only its blocks are restored");
    return restoreBlocks(c, saved);
}

int selectKey(Context& c, int slot)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    if (!CommSelectKey(0, slot))
        return failed(c, "key select " + hex2(slot));
    return c.out.print({{"slot", hex2(slot)}, {"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

int storeKey(Context& c, int slot, const std::string& keyFile, bool temporary)
{
    Secret key;
    std::string why = readKey(keyFile, key);
    if (why.empty())
        why = checkKey(key.text());
    if (!why.empty()) {
        c.out.error(why);
        return StopSignals::requested() ? kInterrupted : kUsage;
    }
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    char buf[16] = {};
    std::memcpy(buf, key.text().data(), kKeyDigits);
    const int32_t ok = temporary ? CommTempKey(0, slot, buf) : CommLoadKey(0, slot, buf);
    explicit_bzero(buf, sizeof buf);
    if (!ok)
        return failed(c, std::string(temporary ? "key temp " : "key load ") + hex2(slot));
    return c.out.print({{"slot", hex2(slot)}, {"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

int version(Context& c)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommVersion(0, buf))
        return failed(c, "version");
    return c.out.print({{"version", std::string(buf)}}) ? kSuccess : kReaderFailed;
}

int reset(Context& c)
{
    return simple(c, CommReset, "reset");
}

int beep(Context& c)
{
    return simple(c, CommBuzzerBeep, "beep");
}

} // namespace cli
