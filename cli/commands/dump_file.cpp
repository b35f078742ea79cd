#include "dump_file.h"

#include "program/args.h"
#include "reader.h"

#include <nlohmann/json.hpp>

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

// The field's text; why not when it is missing (and needed) or not text.
std::string textField(const Json& object, const char* name, std::string& value, bool needed)
{
    const auto field = object.find(name);
    if (field == object.end())
        return needed ? std::string("no \"") + name + "\"" : std::string();
    if (!field->is_string())
        return std::string("\"") + name + "\" is not text";
    value = field->get<std::string>();
    return {};
}

std::string parseBlock(const Json& line, DumpBlock& entry)
{
    if (!line.is_object())
        return "a block entry is not an object";
    std::string block;
    if (std::string why = textField(line, "block", block, true); !why.empty())
        return "a block entry: " + why;
    if (std::string why = checkBlock(block); !why.empty())
        return why;
    entry.block = blockNumber(block);
    const std::string where = "block " + hex2(entry.block) + ": ";
    if (std::string why = textField(line, "data", entry.data, false); !why.empty())
        return where + why;
    if (std::string why = textField(line, "error", entry.error, false); !why.empty())
        return where + why;
    const bool data = line.contains("data");
    if (data == line.contains("error"))
        return where + (data ? "both \"data\" and \"error\"" : "neither \"data\" nor \"error\"");
    if (data) {
        if (std::string why = checkData(entry.data); !why.empty())
            return where + why;
    }
    return {};
}

} // namespace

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

std::string formatDumpLine(const Dump& dump)
{
    return Json::parse(formatDump(dump)).dump() + "\n";
}

std::string parseDump(const std::string& text, Dump& dump)
{
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return "not a dump: not a JSON object";
    std::string format;
    if (!textField(root, "format", format, true).empty() || format != kFormat)
        return std::string("not a dump: \"format\" is not \"") + kFormat + "\"";
    if (std::string why = textField(root, "uid", dump.uid, true); !why.empty())
        return why;
    if (dump.uid.size() != READER_ID_DIGITS || !isHexText(dump.uid))
        return "\"uid\" is not 16 hex digits";
    if (std::string why = textField(root, "taken", dump.taken, false); !why.empty())
        return why;
    if (root.contains("partial")) {
        if (!root["partial"].is_boolean())
            return "\"partial\" is not true or false";
        dump.partial = root["partial"].get<bool>();
    }
    if (!root.contains("blocks") || !root["blocks"].is_array())
        return "no \"blocks\" list";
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
