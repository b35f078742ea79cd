// Section 4 of docs/protocol.md: the tag, the key slots, reset.
#include "checks.h"

#include "hex.h"

namespace cli::conform {

namespace {

using orvelink::Command;

// The pattern covers all 32 digits of the block: the identifier must match exactly, while the
// maker's 8 bytes differ from tag to tag and need only be 16 uppercase hex digits.
Outcome blockZero(Tester& t)
{
    if (!t.expectLike(kRead + "00", kRead + "\\+00" + t.id + "[0-9A-F]{16}",
                      ok(Command::ReadBlock, "00") + ", the identifier " + t.id + " and 16 digits"))
        return t.failed();
    return Tester::pass(t.got());
}

// The same block is read twice with nothing but slot 01's key changed in between. A reader that
// authenticated once and kept the sector open would answer the second read with data and fail
// here.
Outcome everyAccess(Tester& t)
{
    if (t.readBlock(1).empty() || !t.setWrongTemporary("01") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed)))
        return t.failed();
    return Tester::pass(ok(Command::ReadBlock, "01") + " with slot 01, then " + refused(Command::ReadBlock, orvelink::kAuthFailed)
                        + " once its temporary key is wrong");
}

// Slot 03 is not selected again after its key is put right, so the last read also shows that a new
// temporary key takes effect in a slot already selected.
Outcome temporaryFirst(Tester& t)
{
    if (!selectWrongKey(t, "03") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed))
        || !t.expect(kTemp + "03" + t.key, ok(Command::TempKey, "03")) || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 03's temporary key decides: wrong " + refused(Command::ReadBlock, orvelink::kAuthFailed) + ", right "
                        + ok(Command::ReadBlock, "01"));
}

Outcome storedKey(Tester& t)
{
    const std::string s = slot(t);
    // The outcome is kept in a flag instead of returned at once, because the slot may hold the
    // wrong key from the first exchange on and has to be restored on every path.
    const bool stored = t.expect(kStore + s + t.wrongKey, ok(Command::LoadKey, s)) && t.expect(kSelect + s, ok(Command::SelectKey, s))
        && t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed));
    // Taken before the restoring exchanges, so that the failure reported is the one from the test
    // itself.
    Outcome failure = t.failed();
    // A failed restore is reported ahead of a failed test, since it can leave the slot with a
    // wrong key. No select is sent here: the read goes through the slot selected above and so
    // proves the restored key as well.
    if (!t.expect(kStore + s + t.key, ok(Command::LoadKey, s)) || t.readBlock(1).empty())
        return t.failed();
    if (!stored)
        return failure;
    return Tester::pass("slot " + s + " stored wrong: " + refused(Command::ReadBlock, orvelink::kAuthFailed) + "; stored right again: "
                        + ok(Command::ReadBlock, "01"));
}

Outcome resetClearsTemporary(Tester& t)
{
    const std::string authFailed = refused(Command::ReadBlock, orvelink::kAuthFailed);
    if (t.temporaryOnly) {
        // Only a temporary key opens the tag: slot 02's opens it until E2, then its stored key is used.
        if (!t.expect(kTemp + "02" + t.key, ok(Command::TempKey, "02")) || !t.expect(kSelect + "02", ok(Command::SelectKey, "02"))
            || t.readBlock(1).empty() || !t.expect(kReset, ok(Command::Reset)) || !t.expect(kSelect + "02", ok(Command::SelectKey, "02"))
            || !t.expect(kRead + "01", authFailed))
            return t.failed();
        return Tester::pass("slot 02 with the tag's key as its temporary key: " + ok(Command::ReadBlock, "01") + "; after " + kReset
                            + ": " + authFailed + " (its stored key)");
    }
    // The mirror image of the case above: here the stored key opens the tag and the temporary one
    // does not, so a successful read after the reset shows that the temporary key is gone.
    if (!selectWrongKey(t, "02") || !t.expect(kRead + "01", authFailed) || !t.expect(kReset, ok(Command::Reset))
        || !t.expect(kSelect + "02", ok(Command::SelectKey, "02")) || t.readBlock(1).empty())
        return t.failed();
    return Tester::pass("slot 02 with a wrong temporary key: " + authFailed + "; after " + kReset + ": " + ok(Command::ReadBlock, "01"));
}

// A stored key that differs from the power-on key in the --allow-store slot, and put back.
Outcome withWrongStored(Tester& t, const std::function<bool(const std::string&)>& body, const std::string& evidence)
{
    const std::string s = slot(t);
    // The body runs only if the wrong key was stored, and gets the slot's two digits. What it
    // returns is held until the key is back.
    const bool done = t.expect(kStore + s + t.wrongKey, ok(Command::LoadKey, s)) && body(s);
    Outcome failure = t.failed();
    // Runs whether the body passed or not, and comes first in what is reported. Selecting slot 01
    // takes the reader off the slot the body may have left selected.
    if (!t.expect(kStore + s + t.key, ok(Command::LoadKey, s)) || !t.expect(kSelect + "01", ok(Command::SelectKey, "01")))
        return t.failed();
    return done ? Tester::pass(evidence) : failure;
}

Outcome resetSelectsOne(Tester& t)
{
    return withWrongStored(
        t,
        [&t](const std::string& s) {
            // The read can succeed only through a slot that opens the tag. Had the reset left slot
            // s selected, its wrong stored key would give 02.
            return t.expect(kSelect + s, ok(Command::SelectKey, s)) && t.expect(kReset, ok(Command::Reset)) && !t.readBlock(1).empty();
        },
        "a wrong stored key selected, then " + kReset + ": " + ok(Command::ReadBlock, "01") + " (slot 01 selected)");
}

Outcome resetKeepsStored(Tester& t)
{
    const std::string authFailed = refused(Command::ReadBlock, orvelink::kAuthFailed);
    return withWrongStored(
        t,
        [&t, authFailed](const std::string& s) {
            // The refusal is the pass here. A reset that put the power-on key back into the slot
            // would let this read through. The slot is selected anew because the reset went to
            // slot 01.
            return t.expect(kReset, ok(Command::Reset)) && t.expect(kSelect + s, ok(Command::SelectKey, s))
                && t.expect(kRead + "01", authFailed);
        },
        "a stored key that differs from the power-on key, " + kReset + ", then " + authFailed + ": it is still used");
}

Outcome resetStopsReports(Tester& t)
{
    return stopsReports(t, kReset);
}

} // namespace

std::vector<Check> keyChecks()
{
    // Store::Slot marks the three checks that write a stored key; the others change temporary keys
    // and the selection at most.
    return {
        {"4.1", "block 00", "Block 0 is the maker's block and cannot be written: the identifier in its first 8 bytes, then 8 bytes of the maker's data", Needs::OpenTag, Store::None, blockZero},
        {"4.2", "key on every access", "K0 and K1 authenticate with the selected slot's key against the block's sector key, for every access", Needs::OpenTag, Store::None, everyAccess},
        {"4.2", "temporary key first", "A slot's key is its temporary key when one is set, else its stored key", Needs::OpenTag, Store::None, temporaryFirst},
        {"4.2", "stored key", "A slot's key is its temporary key when one is set, else its stored key", Needs::OpenTag, Store::Slot, storedKey},
        {"4.3", "reset clears temporary keys", "E2 clears every temporary key", Needs::OpenTag, Store::None, resetClearsTemporary},
        {"4.3", "reset selects slot 01", "E2 ... selects slot 1", Needs::OpenTag, Store::Slot, resetSelectsOne},
        {"4.3", "reset keeps stored keys", "Stored keys and the tags' memory stay", Needs::OpenTag, Store::Slot, resetKeepsStored},
        {"4.3", "reset stops reports", "E2 ... stops continuous identification", Needs::Nothing, Store::None, resetStopsReports},
    };
}

} // namespace cli::conform
