#include "dump.h"

#include "args.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <set>

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "kt904r-dump 1";

std::string blockLine(const DumpBlock& entry)
{
    Json line = {{"block", hex2(entry.block)}};
    if (entry.error.empty())
        line["data"] = entry.data;
    else
        line["error"] = entry.error;
    return line.dump();
}

std::string parseBlock(const Json& line, DumpBlock& entry)
{
    if (!line.is_object() || !line.contains("block") || !line["block"].is_string())
        return "a block entry has no \"block\"";
    const std::string block = line["block"].get<std::string>();
    if (std::string why = checkBlock(block); !why.empty())
        return why;
    entry.block = blockNumber(block);
    const std::string where = "block " + hex2(entry.block) + ": ";
    if (line.contains("data")) {
        if (!line["data"].is_string())
            return where + "\"data\" is not text";
        entry.data = line["data"].get<std::string>();
        if (std::string why = checkData(entry.data); !why.empty())
            return where + why;
    } else if (line.contains("error") && line["error"].is_string()) {
        entry.error = line["error"].get<std::string>();
    } else {
        return where + "neither \"data\" nor \"error\"";
    }
    return {};
}

} // namespace

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string formatDump(const Dump& dump)
{
    std::string text = "{\n";
    text += "  \"format\": " + Json(kFormat).dump() + ",\n";
    text += "  \"uid\": " + Json(dump.uid).dump() + ",\n";
    text += "  \"taken\": " + Json(dump.taken).dump() + ",\n";
    text += std::string("  \"partial\": ") + (dump.partial ? "true" : "false") + ",\n";
    text += "  \"blocks\": [";
    for (size_t i = 0; i < dump.blocks.size(); ++i)
        text += std::string(i ? ",\n    " : "\n    ") + blockLine(dump.blocks[i]);
    text += dump.blocks.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

std::string parseDump(const std::string& text, Dump& dump)
{
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return "not a dump: not a JSON object";
    if (root.value("format", "") != kFormat)
        return std::string("not a dump: \"format\" is not \"") + kFormat + "\"";
    if (!root.contains("uid") || !root["uid"].is_string() || root["uid"].get<std::string>().size() != 16
        || !isHexText(root["uid"].get<std::string>()))
        return "\"uid\" is not 16 hex digits";
    if (!root.contains("blocks") || !root["blocks"].is_array())
        return "no \"blocks\" list";
    dump.uid = root["uid"].get<std::string>();
    dump.taken = root.value("taken", "");
    dump.partial = root.value("partial", false);
    std::set<int> seen;
    for (const Json& line : root["blocks"]) {
        DumpBlock entry;
        if (std::string why = parseBlock(line, entry); !why.empty())
            return why;
        if (!seen.insert(entry.block).second)
            return "block " + hex2(entry.block) + " is there twice";
        dump.blocks.push_back(entry);
    }
    return {};
}

} // namespace cli
