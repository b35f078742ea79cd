// read, dump and restore: many blocks of one tag. Each makes sure that one tag is in the field
// and that it is still the same one at the end, and with --keys opens each sector with its key.
#include "commands.h"

#include "args.h"
#include "dump.h"
#include "os.h"
#include "reader.h"
#include "sector_keys.h"

#include <cstdio>

namespace cli {

namespace {

// A dump is a few kilobytes; a file far beyond that is not one (nor is /dev/zero).
constexpr size_t kMaxDumpFile = 1 << 20;

enum class Outcome { Done, Interrupted, Failed };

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

// Whether the tag that began the job is still there at its end.
bool sameTag(const Context& c, const std::string& what, const std::string& uid)
{
    std::string now;
    if (!identify(c, what + ", at the end", now))
        return false;
    if (upper(now) == upper(uid))
        return true;
    c.out.error(what + ": the tag changed: it began as " + uid + " and ends as " + now, kReasonOtherTag);
    return false;
}

// Block 00 holds the identifier: reading it tells which tag answered (uid empty: not asked).
bool blockOfTag(const DumpBlock& entry, const std::string& uid)
{
    return uid.empty() || entry.block != 0 || !entry.error.empty()
           || upper(entry.data.substr(0, READER_ID_DIGITS)) == upper(uid);
}

// Why the tag refused a block, and what would open it.
std::string refusal(const std::string& what, int block, const std::string& reason, const SectorKeys& keys)
{
    const int sector = block / READER_BLOCKS_PER_SECTOR;
    const std::string head = what + " block " + hex2(block) + ": " + reason;
    if (keys.holds(sector))
        return head + " (the key --keys gives for sector " + hex2(sector) + " does not open it)";
    if (keys.given())
        return head + " (the key selected does not open sector " + hex2(sector) + ", and --keys gives it none)";
    return head + " (the key selected does not open sector " + hex2(sector) + "; --keys gives each sector its key)";
}

// Reads the blocks in order and hands each on, read or refused. Stops at Ctrl-C, when take
// says so, or at a failure that is not the tag refusing one block (that one is handed on too).
Outcome readBlocks(const Context& c, const std::vector<int>& blocks, SectorKeys& keys, const std::string& uid,
                   const std::function<bool(const DumpBlock&)>& take)
{
    Progress progress(blocks.size(), c.out);
    for (const int block : blocks) {
        if (StopSignals::requested())
            return Outcome::Interrupted;
        if (!keys.open(c, block))
            return Outcome::Failed;
        DumpBlock entry {block, {}, {}};
        if (!readBlock(block, entry.data))
            entry.error = lastTexts().received;
        progress.step();
        if (!take(entry))
            return Outcome::Failed;
        if (!entry.error.empty() && !blockRefused(entry.error)) {
            c.out.error("read block " + hex2(block) + ": " + entry.error, entry.error);
            return Outcome::Failed;
        }
        if (!blockOfTag(entry, uid)) {
            c.out.error("block 00 holds " + entry.data.substr(0, READER_ID_DIGITS) + ", not " + uid + ": another tag answered",
                        kReasonOtherTag);
            return Outcome::Failed;
        }
    }
    return Outcome::Done;
}

Record blockRecord(const DumpBlock& entry)
{
    if (entry.error.empty())
        return {{"block", hex2(entry.block)}, {"data", entry.data}};
    return {{"block", hex2(entry.block)}, {"error", entry.error}, {"reason", entry.error}};
}

// Records of one tag's blocks, held until the tag is known to be the same at the end, so that
// none of another tag's blocks is ever printed. Printed when it goes unless dropped.
class HeldRecords {
public:
    explicit HeldRecords(const Context& c) : c_(c) {}
    void add(const Record& record) { held_.push_back(record); }
    // Prints them, unless uid is not empty and the tag in the field is no longer that one.
    bool print(const std::string& what, const std::string& uid)
    {
        if (!uid.empty() && !sameTag(c_, what, uid))
            return false;
        for (const Record& record : held_) {
            if (!c_.out.print(record))
                return false;
        }
        return true;
    }

private:
    const Context& c_;
    std::vector<Record> held_;
};

// --keys FILE read before anything is sent; a bad one is a usage error.
bool loadKeys(const Context& c, const std::string& file, SectorKeys& keys)
{
    const std::string why = keys.load(file, c.out, c.session != nullptr);
    if (!why.empty())
        c.out.error(why);
    return why.empty();
}

// The --keys option of read, dump and restore.
void addKeysOption(CLI::App* command, std::string& file)
{
    command->add_option("--keys", file, "a file of sector keys that differ from the selected slot's (kt904r(1))")
        ->check(check(checkFileName, "FILE"));
}

// read -----------------------------------------------------------------------------------------

struct ReadOptions {
    std::vector<std::string> blocks;
    std::string keys;
};

int read(Context& c, const ReadOptions& o)
{
    SectorKeys keys;
    if (!loadKeys(c, o.keys, keys))
        return kUsage;
    const std::vector<int> blocks = blockList(o.blocks);
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    // One block is one answer; more must all come from one tag.
    std::string uid;
    const bool ranged = blocks.size() > 1;
    if (ranged && !identify(c, "read", uid))
        return kReaderFailed;
    bool refused = false;
    HeldRecords records(c);
    const Outcome outcome = readBlocks(c, blocks, keys, uid, [&](const DumpBlock& entry) {
        if (!entry.error.empty() && blockRefused(entry.error)) {
            refused = true;
            c.out.error(refusal("read", entry.block, entry.error, keys), entry.error);
        }
        if (!ranged)
            return c.out.print(blockRecord(entry));
        records.add(blockRecord(entry));
        return true;
    });
    const bool keysBack = keys.close(c);
    // Whatever ended it, the blocks it read are shown if they are the tag's that began it.
    const bool shown = !ranged || records.print("read", uid);
    if (outcome == Outcome::Interrupted)
        return kInterrupted;
    if (outcome == Outcome::Failed || !keysBack || !shown)
        return kReaderFailed;
    return refused ? kReaderFailed : kSuccess;
}

} // namespace

void addRead(CLI::App& app, Job& job)
{
    auto o = std::make_shared<ReadOptions>();
    CLI::App* read = app.add_subcommand("read", "blocks as 32 hex digits, one line each: read BLOCK... or read FROM-TO");
    read->add_option("blocks", o->blocks, "blocks (00-3F) or ranges FROM-TO")->required()->check(check(checkBlockOrRange, "BLOCK"));
    addKeysOption(read, o->keys);
    onParsed(read, job, o, cli::read);
}

// dump -----------------------------------------------------------------------------------------

namespace {

struct DumpOptions {
    std::string file;
    bool toFile = false;
    std::string keys;
};

int dump(Context& c, const DumpOptions& o)
{
    // The place is checked before anything is sent.
    std::optional<os::AtomicFile> saved;
    if (o.toFile && !saved.emplace(o.file).error().empty()) {
        c.out.error("cannot write " + o.file + ": " + saved->error());
        return kUsage;
    }
    SectorKeys keys;
    if (!loadKeys(c, o.keys, keys))
        return kUsage;
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    Dump taken;
    if (!identify(c, "dump", taken.uid))
        return kReaderFailed;
    taken.taken = os::utcNow();
    std::vector<int> all;
    for (int b = 0; b < READER_BLOCKS; ++b)
        all.push_back(b);
    bool refused = false;
    HeldRecords records(c);
    const Outcome outcome = readBlocks(c, all, keys, taken.uid, [&](const DumpBlock& entry) {
        taken.blocks.push_back(entry);
        if (entry.error.empty())
            return true;
        refused = true;
        // With the dump on stdout, the refusals go to the person.
        if (o.toFile)
            records.add(blockRecord(entry));
        else
            c.out.note("block " + hex2(entry.block) + ": " + entry.error, entry.error);
        return true;
    });
    const bool keysBack = keys.close(c);
    // Blocks of two tags are no dump of either.
    if (outcome == Outcome::Done && !records.print("dump", taken.uid)) {
        c.out.error("no dump written: its blocks may come from two tags", kReasonOtherTag);
        return kReaderFailed;
    }
    if (outcome != Outcome::Done)
        records.print("dump", taken.uid);
    taken.partial = outcome != Outcome::Done;
    if (taken.partial)
        c.out.note("the dump is partial: " + std::to_string(taken.blocks.size()) + " of " + std::to_string(READER_BLOCKS) + " blocks");
    if (!o.toFile) {
        // With --json, stdout holds one JSON object a line: the dump is one.
        if (!c.out.write(c.out.json() ? formatDumpLine(taken) : formatDump(taken)))
            return kReaderFailed;
    } else if (!saved->commit(formatDump(taken))) {
        c.out.error("cannot write " + o.file + ": " + saved->error());
        return kReaderFailed;
    }
    if (outcome == Outcome::Interrupted)
        return kInterrupted;
    return outcome == Outcome::Failed || refused || !keysBack ? kReaderFailed : kSuccess;
}

} // namespace

void addDump(CLI::App& app, Job& job)
{
    auto o = std::make_shared<DumpOptions>();
    CLI::App* dump = app.add_subcommand("dump", "all " + std::to_string(READER_BLOCKS) + " blocks into a dump file (stdout without -o)");
    dump->add_option("-o,--output", o->file, "the dump file: a new one, or a regular file it replaces")
        ->check(check(checkFileName, "FILE"))
        ->each([o](const std::string&) { o->toFile = true; });
    addKeysOption(dump, o->keys);
    onParsed(dump, job, o, cli::dump);
}

// restore --------------------------------------------------------------------------------------

namespace {

struct RestoreOptions {
    std::string file;
    bool force = false;
    std::string keys;
};

// Reads and checks a dump file; a bad one is a usage error, found before anything is sent.
int loadDump(const Context& c, const std::string& file, Dump& saved)
{
    os::Input in(file);
    std::string why = in.error();
    if (why.empty() && file != "-" && !in.regular())
        why = "not a regular file";
    std::string text;
    char buf[4096];
    while (why.empty()) {
        const long n = in.readSome(buf, sizeof buf);
        if (n < 0)
            why = in.error();
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxDumpFile)
            why = "larger than " + std::to_string(kMaxDumpFile >> 20) + " MiB: not a dump";
    }
    if (!why.empty()) {
        c.out.error("cannot read " + file + ": " + why);
        return kUsage;
    }
    if (const std::string bad = parseDump(text, saved); !bad.empty()) {
        c.out.error(file + ": " + bad);
        return kUsage;
    }
    return kSuccess;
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
        record = {{"block", block}, {"error", why}, {"reason", why}};
        return blockRefused(why);
    }
    std::string back;
    if (!readBlock(entry.block, back)) {
        const std::string why = lastTexts().received;
        record = {{"block", block}, {"error", "written, but reading it back failed: " + why}, {"reason", why}};
        return blockRefused(why);
    }
    if (upper(back) != upper(entry.data)) {
        record = {{"block", block}, {"error", "written, but it reads back as " + back}, {"reason", kReasonVerify}};
        return true;
    }
    record = {{"block", block}, {"result", "verified"}};
    return true;
}

// Every block of the dump, written and read back, one line each. A stop comes only between
// blocks, so no block is left written but unreported; the line after the last says so.
int restoreBlocks(const Context& c, const Dump& saved, SectorKeys& keys, bool& whole)
{
    whole = false;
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
            c.out.print({{"block", block}, {"result", "interrupted"}});
            c.out.note("stopped before block " + block + ": it and the blocks after it were not written");
            return kInterrupted;
        }
        if (!keys.open(c, entry.block))
            return kReaderFailed;
        Record record;
        const bool goOn = restoreBlock(entry, record);
        progress.step();
        const bool verified = record.back().first == "result";
        clean = clean && verified;
        if (!c.out.print(record))
            return kReaderFailed;
        const std::string why = verified ? std::string() : record[1].second.get<std::string>();
        const std::string reason = verified ? std::string() : record[2].second.get<std::string>();
        if (!goOn) {
            c.out.error("restore block " + block + ": " + why + "; the blocks after it were not written", reason);
            return kReaderFailed;
        }
        if (!verified)
            c.out.error(blockRefused(why) ? refusal("restore", entry.block, why, keys) : "restore block " + block + ": " + why,
                        reason);
    }
    whole = true;
    return clean ? kSuccess : kReaderFailed;
}

int restore(Context& c, const RestoreOptions& o)
{
    if (c.session && os::isStdin(o.file)) {
        c.out.error(stdinInSession("restore " + o.file));
        return kUsage;
    }
    Dump saved;
    if (const int code = loadDump(c, o.file, saved); code != kSuccess)
        return code;
    SectorKeys keys;
    if (!loadKeys(c, o.keys, keys))
        return kUsage;
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    std::string uid;
    if (!identify(c, "restore", uid))
        return kReaderFailed;
    if (upper(uid) != upper(saved.uid) && !o.force) {
        c.out.error("the dump is of tag " + saved.uid + ", the tag in the field is " + uid + " (--force restores it anyway)",
                    kReasonOtherTag);
        return kReaderFailed;
    }
    if (saved.partial)
        c.out.note(o.file + " is a partial dump: only its blocks are restored");
    bool whole = false;
    const int code = restoreBlocks(c, saved, keys, whole);
    const bool keysBack = keys.close(c);
    if (!whole)
        return code;
    if (!sameTag(c, "restore", uid))
        return kReaderFailed;
    return keysBack ? code : kReaderFailed;
}

} // namespace

void addRestore(CLI::App& app, Job& job)
{
    auto o = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand("restore", "write a dump's blocks onto the tag in the field, then read each back");
    restore->add_option("file", o->file, "the dump file (- for stdin)")->required()->check(check(checkFileName, "FILE"));
    restore->add_flag("--force", o->force, "restore a dump of another tag");
    addKeysOption(restore, o->keys);
    onParsed(restore, job, o, cli::restore);
}

} // namespace cli
