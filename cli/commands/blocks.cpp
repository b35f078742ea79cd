/*
 * Reads many blocks while making sure they come from one tag. readBlocks opens each block's
 * sector, reads the block and passes the entry to a callback; block 00 gives a check on the tag
 * along the way. Records can be gathered in HeldRecords, whose print identifies the tag again
 * before anything goes out. The helpers report their own failures, so a caller only has to turn
 * the result into an exit code.
 */
#include "blocks.h"

#include "program/args.h"
#include "reader.h"

namespace cli {

namespace {

// Block 00 holds the identifier: reading it tells which tag answered (uid empty: not asked).
bool blockOfTag(const DumpBlock& entry, const std::string& uid)
{
    // Only a block 00 that was read can contradict uid; other blocks, and a refused block 00,
    // count as matching because they show no identifier.
    return uid.empty() || entry.block != 0 || !entry.error.empty()
           || upper(entry.data.substr(0, READER_ID_DIGITS)) == upper(uid);
}

} // namespace

bool readBlock(int block, std::string& data)
{
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommReadBlock(0, block, buf))
        return false;
    const std::string text = buf;
    // Drops the four characters before the data: "K005" and 32 digits leave the 32. The length
    // test matters because substr(4) throws on a text shorter than four.
    data = text.size() > 4 ? text.substr(4) : std::string();
    return true;
}

bool sameTag(const Context& c, const std::string& what, const std::string& uid)
{
    std::string now;
    if (!identify(c, what + ", at the end", now))
        return false;
    // Case is ignored, so the same identifier in other letters is not taken for a new tag.
    if (upper(now) == upper(uid))
        return true;
    c.out.error(what + ": the tag changed: it began as " + uid + " and ends as " + now, kReasonOtherTag);
    return false;
}

std::string refusal(const std::string& what, int block, const std::string& reason, const SectorKeys& keys)
{
    const int sector = block / READER_BLOCKS_PER_SECTOR;
    const std::string head = what + " block " + hex2(block) + ": " + reason;
    // Three cases: the file's key for this sector was wrong, the file has no key for it, or no
    // file was given.
    if (keys.holds(sector))
        return head + " (the key --keys gives for sector " + hex2(sector) + " does not open it)";
    if (keys.given())
        return head + " (the key selected does not open sector " + hex2(sector) + ", and --keys gives it none)";
    return head + " (the key selected does not open sector " + hex2(sector) + "; --keys gives each sector its key)";
}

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
        // Fetch the reason now, before the next command replaces it.
        if (!readBlock(block, entry.data))
            entry.error = lastTexts().received;
        progress.step();
        // The callback sees the entry before the two checks below, so what it has taken is not
        // confirmed until the function returns Done.
        if (!take(entry))
            return Outcome::Failed;
        // A refused block does not end the loop, since other sectors may still open; any other
        // error does.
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
    // The same text fills both fields, so a refused block's record carries its reason as well.
    return {{"block", hex2(entry.block)}, {"error", entry.error}, {"reason", entry.error}};
}

bool HeldRecords::print(const std::string& what, const std::string& uid)
{
    // An empty uid skips the check. Otherwise a changed tag returns before the first record is
    // printed.
    if (!uid.empty() && !sameTag(c_, what, uid))
        return false;
    for (const Record& record : held_) {
        if (!c_.out.print(record))
            return false;
    }
    return true;
}

bool loadKeys(const Context& c, const std::string& file, SectorKeys& keys)
{
    // An empty text means the keys were loaded; the caller still has to choose the exit code.
    const std::string why = keys.load(file, c.out, c.session != nullptr);
    if (!why.empty())
        c.out.error(why);
    return why.empty();
}

void addKeysOption(CLI::App* command, std::string& file)
{
    command->add_option("--keys", file, "a file of sector keys that differ from the selected slot's (kt904r(1))")
        ->check(check(checkFileName, "FILE"));
}

} // namespace cli
