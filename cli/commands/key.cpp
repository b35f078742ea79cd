// key select, key load, key temp: the reader's key slots. A key never comes from the command line.
#include "commands.h"

#include "program/args.h"
#include "program/os.h"
#include "reader.h"

#include <cstring>

namespace cli {

namespace {

struct SelectOptions {
    std::string slot;
};

int selectKey(Context& c, const SelectOptions& o)
{
    return withReader(c, [&](OpenReader&) -> int {
        const int slot = slotNumber(o.slot);
        return answered(c, CommSelectKey(0, slot) != 0, "key select", "slot", slot);
    });
}

struct StoreOptions {
    std::string slot;
    std::string keyFile;
    bool temporary = false;
};

int storeKey(Context& c, const StoreOptions& o)
{
    const int slot = slotNumber(o.slot);
    if (c.session && !o.keyFile.empty() && os::isStdin(o.keyFile)) {
        skipKeyLine(*c.session);
        c.out.error(stdinInSession("--key-file " + o.keyFile));
        return kUsage;
    }
    Secret key;
    std::string why = readKey(o.keyFile, key, c.out, c.session);
    if (why.empty())
        why = checkKey(key.text());
    if (!why.empty()) {
        c.out.error(why);
        return StopSignals::requested() ? kInterrupted : kUsage;
    }
    return withReader(c, [&](OpenReader&) -> int {
        char buf[READER_KEY_DIGITS + 4] = {};
        std::memcpy(buf, key.text().data(), READER_KEY_DIGITS);
        const int32_t ok = o.temporary ? CommTempKey(0, slot, buf) : CommLoadKey(0, slot, buf);
        os::wipe(buf, sizeof buf);
        return answered(c, ok != 0, o.temporary ? "key temp" : "key load", "slot", slot);
    });
}

} // namespace

void addKey(CLI::App& app, Job& job)
{
    CLI::App* key = app.add_subcommand("key", "the reader's key slots");
    key->require_subcommand(1);
    auto select = std::make_shared<SelectOptions>();
    CLI::App* selecting = key->add_subcommand("select", "the slot block access uses");
    selecting->add_option("slot", select->slot, "01-20")->required()->check(check(checkSlot, "SLOT"));
    onParsed(selecting, job, select, selectKey);
    for (const bool temporary : {false, true}) {
        auto o = std::make_shared<StoreOptions>();
        o->temporary = temporary;
        CLI::App* store = key->add_subcommand(temporary ? "temp" : "load",
                                              temporary ? "set a slot's temporary key (cleared by reset)"
                                                        : "store a slot's key (kept across reset)");
        store->add_option("slot", o->slot, "01-20")->required()->check(check(checkSlot, "SLOT"));
        store->add_option("--key-file", o->keyFile,
                          "the file holding the key (else stdin; in a session, the line after the command)")
            ->check(check(checkFileName, "FILE"));
        onParsed(store, job, o, storeKey);
    }
}

} // namespace cli
