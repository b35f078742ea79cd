// dump: all of a tag's blocks into a dump file, or stdout.
#include "blocks.h"

#include "program/args.h"
#include "program/os.h"
#include "reader.h"

#include <optional>

namespace cli {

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
    return withReader(c, [&](OpenReader&) -> int {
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
    });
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

} // namespace cli
