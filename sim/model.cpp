/*
 * Keeps the state of a simulated tag reader and answers request payloads from it. Text specs
 * become Tag values, addTag stores them by ID, and putIn and takeOut move only IDs in and out of
 * the field, so a tag's contents stay in one place. A payload goes through handle, which parses
 * it, to handleRequest, which reads or changes the slots, the modes and the first tag in the
 * field. Continuous reports are pulled separately through nextReport, which keeps its own position
 * in the field.
 */
#include "model.h"

#include "hex.h"

#include <algorithm>

using namespace orvelink;

namespace sim {

namespace {

// Gives one part more than there are separators, empty ones included, so even an empty text yields
// one part and parts[0] is there for the caller.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// At most two digits get through, so stoi cannot overflow. The limit is exclusive, and out is
// already overwritten when a number is refused for reaching it.
bool parseIndex(const std::string& text, int limit, int& out)
{
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    out = std::stoi(text);
    return out < limit;
}

} // namespace

Tag makeTag(const std::string& id, const std::string& key)
{
    Tag tag;
    tag.id = upperHex(id);
    tag.blocks.fill(std::string(kBlockDigits, '0'));
    tag.blocks[0] = tag.id + std::string(kBlockDigits - kIdDigits, '0');
    tag.sectorKeys.fill(key);
    return tag;
}

// Settings apply from left to right, so a later "key=" overwrites an earlier "sN=". On an error
// out may hold the settings before the bad one; known is never changed, and the caller has to
// store the result.
std::string applyTagSpec(const std::string& spec, const std::map<std::string, Tag>& known,
                         const std::string& key, Tag& out)
{
    const std::vector<std::string> parts = split(spec, ':');
    if (!isHex(parts[0], kIdDigits))
        return "a tag identifier is 16 hex digits";
    const std::string id = upperHex(parts[0]);
    const auto found = known.find(id);
    out = found != known.end() ? found->second : makeTag(id, key);
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const size_t eq = part.find('=');
        // Refusing an empty name also guarantees that name[0] below is a real character.
        if (eq == std::string::npos || eq == 0)
            return "expected key=K, sN=K or bN=DATA, got '" + part + "'";
        const std::string name = part.substr(0, eq);
        const std::string value = part.substr(eq + 1);
        int index = 0;
        if (name == "key") {
            if (!isHex(value, kKeyDigits))
                return "a key is 12 hex digits";
            out.sectorKeys.fill(upperHex(value));
        } else if (name[0] == 's' && parseIndex(name.substr(1), kSectors, index)) {
            if (!isHex(value, kKeyDigits))
                return "a key is 12 hex digits";
            out.sectorKeys[static_cast<size_t>(index)] = upperHex(value);
        } else if (name[0] == 'b' && parseIndex(name.substr(1), kBlocks, index) && index > 0) {
            if (!isHex(value, kBlockDigits))
                return "block data is 32 hex digits";
            out.blocks[static_cast<size_t>(index)] = upperHex(value);
        } else {
            return "unknown tag setting '" + name + "' (sectors 0-15, blocks 1-63)";
        }
    }
    return {};
}

// A known ID is replaced even when the table is full, and its place in the field stays as it was.
bool Model::addTag(const Tag& tag)
{
    const auto it = known_.find(tag.id);
    if (it != known_.end()) {
        it->second = tag;
        return true;
    }
    if (known_.size() >= kMaxTags)
        return false;
    known_.emplace(tag.id, tag);
    return true;
}

bool Model::putIn(const std::string& id)
{
    if (!known_.count(id))
        return false;
    if (!inField(id))
        field_.push_back(id);
    return true;
}

// With A, B, C in the field and nextReported_ at 2, removing A lowers it to 1, which is still C.
// Removing C itself leaves the index alone.
bool Model::takeOut(const std::string& id)
{
    const auto it = std::find(field_.begin(), field_.end(), id);
    if (it == field_.end())
        return false;
    // The round goes on with the tag that followed the one that left.
    if (static_cast<size_t>(it - field_.begin()) < nextReported_)
        --nextReported_;
    field_.erase(it);
    return true;
}

bool Model::inField(const std::string& id) const
{
    return std::find(field_.begin(), field_.end(), id) != field_.end();
}

const Tag* Model::find(const std::string& id) const
{
    const auto it = known_.find(id);
    return it == known_.end() ? nullptr : &it->second;
}

Tag* Model::firstInField()
{
    if (field_.empty())
        return nullptr;
    // Indexing would insert a blank tag for an unknown ID; putIn admits only known ones, and
    // nothing here removes a tag from known_.
    return &known_[field_.front()];
}

std::string Model::reportFor(const std::string& id) const
{
    return reportPayload(static_cast<int>(field_.size()), id);
}

std::optional<std::string> Model::nextReport()
{
    if (field_.empty())
        return std::nullopt;
    // The index may equal the field's size after the last tag: with two tags, 2 wraps to 0.
    // Wrapping here rather than after the increment lets a tag that has just entered at the end be
    // reported next.
    nextReported_ %= field_.size();
    return reportFor(field_[nextReported_++]);
}

std::string Model::handle(const std::string& payload)
{
    const ParsedRequest parsed = parseRequest(payload);
    if (!parsed.request) {
        const std::string code = payload.size() >= 2 ? payload.substr(0, 2) : "??";
        return negativeReply(code, parsed.error);
    }
    return handleRequest(*parsed.request);
}

std::string Model::handleRequest(const Request& request)
{
    const std::string code(commandCode(request.command));
    // Slot addresses count from 1, so address 1 is slots_[0].
    auto slot = [&]() -> Slot& { return slots_[static_cast<size_t>(request.address - 1)]; };
    // The reply's shape (the echo of a block or slot) comes from the command table.
    auto ok = [&](std::string_view data = {}) { return positiveReply(request, data); };
    switch (request.command) {
    case Command::Hello:
        continuous_ = false;
        return ok();
    case Command::AutoGet:
        continuous_ = true;
        return ok();
    case Command::OnceGet: {
        const Tag* tag = firstInField();
        if (!tag)
            return negativeReply(code, kNoTag);
        return ok(std::string(1, reportFor(tag->id)[3]) + tag->id);
    }
    case Command::ReadBlock:
    case Command::WriteBlock: {
        Tag* tag = firstInField();
        if (!tag)
            return negativeReply(code, kNoTag);
        const size_t sector = static_cast<size_t>(request.address / kBlocksPerSector);
        // The selected slot's temporary key, if it has one, is compared instead of its stored key.
        if (tag->sectorKeys[sector] != slots_[static_cast<size_t>(selected_ - 1)].key())
            return negativeReply(code, kAuthFailed);
        std::string& block = tag->blocks[static_cast<size_t>(request.address)];
        if (request.command == Command::ReadBlock)
            return ok(block);
        // Checked after the key, so writing block 0 with a wrong key answers kAuthFailed, not
        // kReadOnly.
        if (request.address == 0)
            return negativeReply(code, kReadOnly);
        block = request.data;
        return ok();
    }
    case Command::SelectKey:
        selected_ = request.address;
        return ok();
    case Command::LoadKey:
        // A temporary key in the same slot still takes precedence until a reset clears it.
        slot().stored = request.data;
        return ok();
    case Command::TempKey:
        slot().temp = request.data;
        return ok();
    case Command::Version:
        return ok(version);
    case Command::Reset:
        for (Slot& s : slots_)
            s.temp.clear();
        selected_ = 1;
        continuous_ = false;
        return ok();
    case Command::Beep:
        if (onBeep)
            onBeep();
        return ok();
    }
    return negativeReply(code, kUnknownCommand);
}

void Model::setFactoryKey(const std::string& key)
{
    factoryKey_ = upperHex(key);
    for (Slot& slot : slots_)
        slot.stored = factoryKey_;
}

} // namespace sim
