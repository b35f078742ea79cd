// The dump file: a tag's identifier, each block's data or the reason it could not be read, when
// it was taken and whether it is complete. JSON, one block to a line (docs/kt904r.1).
#pragma once

#include <string>
#include <vector>

namespace cli {

struct DumpBlock {
    int block = 0;
    std::string data;  // 32 hex digits, or empty when
    std::string error; // the tag refused the block, with the library's text
};

struct Dump {
    std::string uid;
    std::string taken; // UTC, ISO 8601
    bool partial = false;
    std::vector<DumpBlock> blocks;
};

std::string formatDump(const Dump& dump);
// The same document on one line.
std::string formatDumpLine(const Dump& dump);
// Empty on success, else what is wrong with the text, naming the field.
std::string parseDump(const std::string& text, Dump& dump);

} // namespace cli
