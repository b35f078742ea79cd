// restore: a dump's blocks written onto the tag in the field, each read back.
#include "blocks.h"

#include "program/args.h"
#include "program/os.h"
#include "reader.h"

#include <cstdio>

namespace cli {

namespace {

// A dump is a few kilobytes; a file far beyond that is not one (nor is /dev/zero).
constexpr size_t kMaxDumpFile = 1 << 20;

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
    return withReader(c, [&](OpenReader&) -> int {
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
    });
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
