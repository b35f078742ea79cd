// The reader as its firmware would see it: tags in the field, key slots, modes.
#pragma once

#include "protocol.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The factory key, unless --factory-key gives another.
constexpr const char* kDefaultKey = "FFFFFFFFFFFF";
constexpr const char* kDefaultTagId = "04A1B2C3D4E5F607";
constexpr const char* kDefaultVersion = "KT-904R SIM 1.0";

struct Tag {
    std::string id;                                         // 16 hex digits
    std::array<std::string, orvelink::kBlocks> blocks;      // 32 hex digits each
    std::array<std::string, orvelink::kSectors> sectorKeys; // 12 hex digits each
};

// A new tag: block 0 is the identifier and 16 zero digits, every other block zero,
// every sector key the given one (the power-on key of the slots).
Tag makeTag(const std::string& id, const std::string& key);

// Parses "ID[:key=K][:sN=K][:bN=DATA]" onto a tag (new, or the known one of that ID).
// Returns an error in words, empty on success.
// A new tag's sector keys are `key` unless the tag's text gives others.
std::string applyTagSpec(const std::string& spec, const std::map<std::string, Tag>& known,
                         const std::string& key, Tag& out);

struct Slot {
    std::string stored = kDefaultKey; // kept across reset
    std::string temp;                 // empty when none; cleared by reset
    const std::string& key() const { return temp.empty() ? stored : temp; }
};

class Model {
public:
    // Handles one request payload and returns the reply payload.
    std::string handle(const std::string& payload);

    // Far above any real field; past it a new tag is refused, so that the table stays small.
    static constexpr size_t kMaxTags = 1000;
    // The field: tags keep their memory while out of it. False when the tag is new and
    // kMaxTags are known already.
    bool addTag(const Tag& tag);
    bool putIn(const std::string& id);
    bool takeOut(const std::string& id);
    void takeAllOut()
    {
        field_.clear();
        nextReported_ = 0;
    }
    bool inField(const std::string& id) const;
    const std::vector<std::string>& field() const { return field_; }
    const std::map<std::string, Tag>& known() const { return known_; }
    const Tag* find(const std::string& id) const;

    bool continuous() const { return continuous_; }
    // The next continuous report, going round the tags in the field in order of entry;
    // empty field, nothing.
    std::optional<std::string> nextReport();
    void restartReports() { nextReported_ = 0; }
    std::string reportFor(const std::string& id) const;

    const std::array<Slot, orvelink::kSlots>& slots() const { return slots_; }
    int selectedSlot() const { return selected_; }
    std::string version = kDefaultVersion;
    // The key every slot holds at power-on; set before the first request.
    void setFactoryKey(const std::string& key);
    const std::string& factoryKey() const { return factoryKey_; }
    std::function<void()> onBeep;

private:
    std::string handleRequest(const orvelink::Request& request);
    Tag* firstInField();

    std::map<std::string, Tag> known_;
    std::vector<std::string> field_; // in order of entry; commands address the first
    std::array<Slot, orvelink::kSlots> slots_;
    std::string factoryKey_ = kDefaultKey;
    int selected_ = 1;
    bool continuous_ = false;
    size_t nextReported_ = 0;
};

} // namespace sim
