// --keys FILE: a key for each sector that the selected slot's key does not open. Before such a
// sector's blocks the key is set as the temporary key of a lent slot and selected; the slot
// selected before comes back for the other sectors and at the end. The keys never show.
#pragma once

#include "commands.h"

#include <map>
#include <string>

namespace cli {

class SectorKeys {
public:
    SectorKeys() = default;
    ~SectorKeys();
    SectorKeys(const SectorKeys&) = delete;
    SectorKeys& operator=(const SectorKeys&) = delete;

    // Reads the file ("" is none). Empty on success, else what is wrong, by line number. In a
    // session a file that is stdin is refused: stdin holds the commands.
    std::string load(const std::string& file, const Output& out, bool inSession);
    // Before a block: its sector's key selected. False, with the reason on stderr, on failure.
    bool open(const Context& c, int block);
    // The selection as it was before the first open.
    bool close(const Context& c);
    // Whether a file was given, and whether it has a key for the sector.
    bool given() const { return !keys_.empty(); }
    bool holds(int sector) const { return keys_.count(sector) != 0; }

private:
    bool choose(const Context& c, int sector);

    std::map<int, std::string> keys_;
    int selected_ = 1;
    int lent_ = 0;
    int current_ = -1; // the sector whose key is selected; -1: the slot selected before
};

} // namespace cli
