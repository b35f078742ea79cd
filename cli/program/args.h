// The texts a user types for blocks, slots, data and ports, checked before anything is sent.
// Each check returns an empty string when the text is good, else what is wrong with it.
#pragma once

#include <string>
#include <vector>

namespace cli {

std::string checkBlock(const std::string& text);
std::string checkWritableBlock(const std::string& text);
std::string checkBlockOrRange(const std::string& text);
std::string checkSlot(const std::string& text);
std::string checkData(const std::string& text);
std::string checkPort(const std::string& text);
// A file named on the command line: "" (a script's unset variable) is none.
std::string checkFileName(const std::string& text);
// Never quotes the key: it must not reach a terminal or a log.
std::string checkKey(const std::string& key);

// Only for texts that passed their check.
int blockNumber(const std::string& text);
int slotNumber(const std::string& text);
int portNumber(const std::string& text);
// The blocks of "05", "04-07", ... in the order given.
std::vector<int> blockList(const std::vector<std::string>& texts);

std::string upper(std::string text);
std::string hex2(int value);
bool isHexText(const std::string& text);

} // namespace cli
