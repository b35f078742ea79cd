// read: blocks as they are, one line each; many blocks all from one tag.
#include "blocks.h"

#include "program/args.h"
#include "reader.h"

namespace cli {

namespace {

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
    return withReader(c, [&](OpenReader&) -> int {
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
    });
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

} // namespace cli
