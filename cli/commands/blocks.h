// What read, dump and restore share: many blocks of one tag. Each makes sure that one tag is in
// the field and that it is still the same one at the end, and with --keys opens each sector with
// its key.
#pragma once

#include "commands.h"
#include "dump_file.h"
#include "sector_keys.h"

#include <functional>
#include <string>
#include <vector>

namespace cli {

enum class Outcome { Done, Interrupted, Failed };

// "K005" and the block's 32 digits, as CommReadBlock leaves them.
bool readBlock(int block, std::string& data);

// Whether the tag that began the job is still there at its end.
bool sameTag(const Context& c, const std::string& what, const std::string& uid);

// Why the tag refused a block, and what would open it.
std::string refusal(const std::string& what, int block, const std::string& reason, const SectorKeys& keys);

// Reads the blocks in order and hands each on, read or refused. Stops at Ctrl-C, when take
// says so, or at a failure that is not the tag refusing one block (that one is handed on too).
Outcome readBlocks(const Context& c, const std::vector<int>& blocks, SectorKeys& keys, const std::string& uid,
                   const std::function<bool(const DumpBlock&)>& take);

Record blockRecord(const DumpBlock& entry);

// Records of one tag's blocks, held until the tag is known to be the same at the end, so that
// none of another tag's blocks is ever printed.
class HeldRecords {
public:
    explicit HeldRecords(const Context& c) : c_(c) {}
    void add(const Record& record) { held_.push_back(record); }
    // Prints them, unless uid is not empty and the tag in the field is no longer that one.
    bool print(const std::string& what, const std::string& uid);

private:
    const Context& c_;
    std::vector<Record> held_;
};

// --keys FILE read before anything is sent; a bad one is a usage error.
bool loadKeys(const Context& c, const std::string& file, SectorKeys& keys);

// The --keys option of read, dump and restore.
void addKeysOption(CLI::App* command, std::string& file);

} // namespace cli
