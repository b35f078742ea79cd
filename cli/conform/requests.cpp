// Section 3 of docs/protocol.md: requests and replies, every command, the error codes and the order the reader checks in.
#include "checks.h"

#include "hex.h"

namespace cli::conform {

namespace {

using orvelink::Command;

Outcome sequenceEcho(Tester& t)
{
    // The sequence goes out as 00ab and 00AB is expected back. A reader that copies the characters
    // instead of writing the number anew fails here.
    if (!t.ask(rawFrame("02", "00ab", kHello), "00AB", "00ab " + kHello, kHello + "\\+", ok(Command::Hello)))
        return t.failed();
    return Tester::pass(kHello + " with sequence 00ab answered with 00AB");
}

Outcome statusAsArgument(Tester& t)
{
    // Made up in the form of a real report: one digit for the count, 1, then the 16 digits of an
    // identifier. The reader is fed messages that only it would send, and must treat what follows
    // the code as arguments: the status and all after it are of the wrong format.
    const std::string report = kAuto + orvelink::kReportMark + "104A1B2C3D4E5F607";
    const std::string helloRefused = refused(Command::Hello, orvelink::kBadFormat);
    const std::string unknown = refusedAs("ZZ", orvelink::kUnknownCommand);
    const std::string readRefused = refused(Command::ReadBlock, orvelink::kBadFormat);
    return expectAll(t,
                     {{ok(Command::Hello), helloRefused}, {"ZZ*", unknown}, {report, refused(Command::AutoGet, orvelink::kBadFormat)},
                      {refused(Command::ReadBlock, orvelink::kAuthFailed), readRefused}},
                     ok(Command::Hello) + " answered " + helloRefused + ", ZZ* " + unknown + ", a report "
                         + refused(Command::AutoGet, orvelink::kBadFormat) + ", " + refused(Command::ReadBlock, orvelink::kAuthFailed)
                         + " " + readRefused);
}

// Requests that come together: in one write (gapMs 0), or each gapMs after the one before, while
// its reply may still be owed. Their replies must come in the order sent, one each.
Outcome inTurn(Tester& t, const std::vector<std::pair<std::string, std::string>>& asks, int gapMs, const std::string& evidence)
{
    // Filled by index as the frames are built, so that reply i can later be held against the
    // sequence number of request i.
    std::vector<std::string> seqs(asks.size());
    std::vector<std::string> writes;
    std::string sent;
    for (size_t i = 0; i < asks.size(); ++i) {
        const std::string bytes = t.wire.frame(asks[i].first, &seqs[i]);
        // With a gap of 0 every frame is added to the first write, so four requests make one
        // write. With a gap of 2 ms, two requests make two writes.
        if (gapMs == 0 && !writes.empty())
            writes.back() += bytes;
        else
            writes.push_back(bytes);
        sent += (i ? ", " : "") + seqs[i] + " " + asks[i].first;
    }
    sent += gapMs == 0 ? " in one write" : ", each " + std::to_string(gapMs) + " ms after the one before";
    // No reply is taken until every write is out, so the reader gets no pause beyond gapMs to
    // catch up in.
    for (const std::string& bytes : writes) {
        if (!t.wire.send(bytes))
            return t.fail(sent, "the line to take them", "it would not");
        if (gapMs > 0)
            t.wire.listen(gapMs);
    }
    // Reply i must carry request i's sequence number, so two replies that changed places fail at
    // the first of them, and one left out fails where the next arrives in its stead. Each reply
    // has its own kReplyWaitMs.
    for (size_t i = 0; i < asks.size(); ++i) {
        const auto reply = t.wire.reply(kReplyWaitMs);
        const std::string want = seqs[i] + " " + asks[i].first + "'s reply";
        if (!reply)
            return t.fail(sent, want, "no more replies after " + std::to_string(i));
        // The frame is checked before its sequence number and payload are taken from it, so a
        // malformed reply is reported as such and not as one out of order.
        if (const std::string fault = frameFault(*reply); !fault.empty())
            return t.fail(sent, want, orvelink::shown("\x02" + reply->body + "\x03") + ": " + fault);
        if (reply->seq() != seqs[i] || !std::regex_match(reply->payload(), std::regex(asks[i].second)))
            return t.fail(sent, want, shownFrame(reply->body));
    }
    return Tester::pass(evidence);
}

Outcome backToBack(Tester& t)
{
    // None of the four needs a tag, so the check runs on an empty field too. The version's text
    // differs between readers, hence a pattern that takes any printable characters.
    return inTurn(t, {{kVersion, kVersion + "\\+[ -~]*"}, {kSelect + "01", kSelect + "\\+01"}, {kBeep, kBeep + "\\+"},
                      {kHello, kHello + "\\+"}},
                  0, "4 requests in one write, 4 replies in order");
}

Outcome slowFirst(Tester& t)
{
    // A read works the tag and an identify searches the field, so a reader that answered each
    // request when it was done would let the E0 and E3 after them overtake.
    const std::vector<std::pair<std::string, std::string>> asks = {
        {kRead + "01", kRead + "[-+].*"}, {kHello, kHello + "\\+"}, {kOnce, kOnce + "[-+].*"}, {kBeep, kBeep + "\\+"}};
    // The evidence passed in is empty because a pass from either run is discarded; only a failure
    // is returned as it stands.
    if (Outcome together = inTurn(t, asks, 0, ""); together.result == Result::Fail)
        return together;
    // The second run sends the hello 2 ms after the read, when the reader may already be at work
    // on the tag, instead of having both requests waiting from the start.
    if (Outcome apart = inTurn(t, {asks[0], asks[1]}, 2, ""); apart.result == Result::Fail)
        return apart;
    return Tester::pass(kRead + ", " + kHello + ", " + kOnce + ", " + kBeep + " in one write, and " + kHello + " 2 ms after a "
                        + kRead + ": every reply in the order of the requests");
}

Outcome hello(Tester& t)
{
    return expectAll(t, {{kHello, ok(Command::Hello)}}, ok(Command::Hello));
}

Outcome autoGet(Tester& t)
{
    // The E0 is there to end the reports that the A0 starts, so that they do not run on past this
    // check.
    return expectAll(t, {{kAuto, ok(Command::AutoGet)}, {kHello, ok(Command::Hello)}},
                     ok(Command::AutoGet) + ", and " + ok(Command::Hello) + " after it");
}

Outcome onceGet(Tester& t)
{
    // The reply is compared whole: the tester already knows the number of tags and the identifier,
    // and both must be exactly those.
    if (!t.expect(kOnce, ok(Command::OnceGet, t.count + t.id)))
        return t.failed();
    return Tester::pass(t.got());
}

Outcome readBlock(Tester& t)
{
    if (t.readBlock(1).empty())
        return t.failed();
    // Kept now, because the reads below replace what t.got() returns.
    const std::string first = t.got();
    // The probe reads 00 and 01 only: the rest of their sector is read here, each block
    // answered under its own number, the sector's last one too.
    for (int block = 2; block < orvelink::kBlocksPerSector; ++block) {
        if (t.readBlock(block).empty())
            return t.failed();
    }
    return Tester::pass(first + "; blocks 02-" + hex2(orvelink::kBlocksPerSector - 1) + " of its sector read too");
}

Outcome writeBlock(Tester& t)
{
    // This copy is what the block is restored from, so without it nothing is written at all.
    const std::string before = t.readBlock(1);
    if (before.empty())
        return t.failed();
    // Data that is sure to differ from what the block holds. With the same data, a reader that
    // answered K1+ and wrote nothing would pass the read-back.
    const std::string other = complement(before);
    const bool written = t.expect(kWrite + "01" + other, ok(Command::WriteBlock, "01"))
        && t.expect(kRead + "01", ok(Command::ReadBlock, "01" + other));
    // Saved before the restoring exchanges, so that a failed write or read-back is still reported
    // as what it was.
    Outcome failure = t.failed();
    // The block as it was, whatever happened.
    if (!t.expect(kWrite + "01" + before, ok(Command::WriteBlock, "01")) || !t.expect(kRead + "01", ok(Command::ReadBlock, "01" + before)))
        return t.failed();
    if (!written)
        return failure;
    return Tester::pass("block 01 written, read back, and written back as it was");
}

Outcome selectKey(Tester& t)
{
    // Slots are numbered in hex, so 20 is slot 32, the highest there is. Slot 01 comes second and
    // is the one left selected.
    return expectAll(t, {{kSelect + "20", ok(Command::SelectKey, "20")}, {kSelect + "01", ok(Command::SelectKey, "01")}},
                     ok(Command::SelectKey, "20") + ", " + ok(Command::SelectKey, "01"));
}

Outcome loadKey(Tester& t)
{
    // The key written is the one the tester uses for the tag, the same that the stored-key checks
    // put back, so nothing has to be restored afterwards. Whether a stored key is really used is
    // left to storedKey.
    if (!t.expect(kStore + slot(t) + t.key, ok(Command::LoadKey, slot(t))))
        return t.failed();
    return Tester::pass(ok(Command::LoadKey, slot(t)) + " (the slot's key stored again)");
}

Outcome tempKey(Tester& t)
{
    // Only the acknowledgement is checked, so no tag is needed. That the key is then used is for
    // temporaryFirst to show.
    return expectAll(t, {{kTemp + "02" + t.key, ok(Command::TempKey, "02")}}, ok(Command::TempKey, "02"));
}

Outcome version(Tester& t)
{
    // The limit follows from the frame: a length of two hex digits reaches 255, and E1+ takes 3 of
    // those, which leaves 252 for the text. An empty text passes too.
    if (!t.expectLike(kVersion, kVersion + "\\+[ -~]{0,252}", ok(Command::Version) + " and up to 252 printable characters"))
        return t.failed();
    return Tester::pass(orvelink::shown(t.got()));
}

Outcome reset(Tester& t)
{
    // Only the reply is checked here. What a reset clears, selects, keeps and stops has its own
    // checks among those of section 4.
    return expectAll(t, {{kReset, ok(Command::Reset)}}, ok(Command::Reset));
}

Outcome beep(Tester& t)
{
    return expectAll(t, {{kBeep, ok(Command::Beep)}}, ok(Command::Beep));
}

Outcome errorNoTag(Tester& t)
{
    // The first three requests cover each command that needs a tag. The last read comes after a
    // wrong key is selected and must still give 01: a reader that looked at the key before the tag
    // would give 02.
    if (!t.expect(kOnce, refused(Command::OnceGet, orvelink::kNoTag))
        || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kNoTag))
        || !t.expect(kWrite + "01" + kZeros, refused(Command::WriteBlock, orvelink::kNoTag)) || !selectWrongKey(t, "03")
        || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kNoTag)))
        return t.failed();
    return Tester::pass(refused(Command::OnceGet, orvelink::kNoTag) + ", " + refused(Command::ReadBlock, orvelink::kNoTag) + ", "
                        + refused(Command::WriteBlock, orvelink::kNoTag) + ", and " + refused(Command::ReadBlock, orvelink::kNoTag)
                        + " (not 02) with a wrong key selected");
}

Outcome errorAuth(Tester& t)
{
    // The block is read while the key is still right, both to have something to write and to
    // compare with at the end.
    const std::string before = t.readBlock(1);
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect(kRead + "01", refused(Command::ReadBlock, orvelink::kAuthFailed))
        || !t.expect(kWrite + "01" + complement(before), refused(Command::WriteBlock, orvelink::kAuthFailed))
        || !t.expect(kSelect + "01", ok(Command::SelectKey, "01")) || !t.expect(kRead + "01", ok(Command::ReadBlock, "01" + before)))
        return t.failed();
    return Tester::pass("with a wrong temporary key in slot 03: " + refused(Command::ReadBlock, orvelink::kAuthFailed) + ", "
                        + refused(Command::WriteBlock, orvelink::kAuthFailed) + ", and block 01 unchanged");
}

Outcome errorArgument(Tester& t)
{
    const int bad = orvelink::kBadArgument;
    // Each value lies just outside its range or at the far end: block 40 is 64, one above 3F, and
    // slot 21 is 33, one above 20. Length and digits are right everywhere, so the range is the
    // only thing to refuse, and no slot or block is touched.
    return expectAll(t,
                     {{kRead + "40", refused(Command::ReadBlock, bad)}, {kRead + "FF", refused(Command::ReadBlock, bad)},
                      {kWrite + "40" + kZeros, refused(Command::WriteBlock, bad)}, {kSelect + "00", refused(Command::SelectKey, bad)},
                      {kSelect + "21", refused(Command::SelectKey, bad)}, {kStore + "00" + t.key, refused(Command::LoadKey, bad)},
                      {kTemp + "21" + t.key, refused(Command::TempKey, bad)}},
                     "blocks 40 and FF, slots 00 and 21: " + hex2(bad));
}

Outcome errorUnknown(Tester& t)
{
    const int unknown = orvelink::kUnknownCommand;
    // E and the empty payload are too short to hold a code, so there is none to repeat and two
    // question marks take its place. Their literal is split so that they cannot begin a trigraph;
    // the compiler joins the halves.
    return expectAll(t, {{"ZZ", refusedAs("ZZ", unknown)}, {"E9", refusedAs("E9", unknown)}, {"E", refusedAs("?" "?", unknown)},
                         {"", refusedAs("?" "?", unknown)}},
                     refusedAs("ZZ", unknown) + ", " + refusedAs("E9", unknown) + ", and " + refusedAs("?" "?", unknown)
                         + " for E and for an empty payload");
}

Outcome errorFormat(Tester& t)
{
    const int bad = orvelink::kBadFormat;
    // One fault to a request: a block of one digit, a G, an argument where none belongs, 31 digits
    // of data, a key one digit short, a key one too long, a slot of three digits. All blocks and
    // slots are in range, so 05 cannot be confused with 03.
    return expectAll(t,
                     {{kRead + "5", refused(Command::ReadBlock, bad)}, {kRead + "0G", refused(Command::ReadBlock, bad)},
                      {kHello + "X", refused(Command::Hello, bad)}, {kOnce + "X", refused(Command::OnceGet, bad)},
                      {kWrite + "01" + kZeros.substr(1), refused(Command::WriteBlock, bad)},
                      {kTemp + "02" + t.key.substr(1), refused(Command::TempKey, bad)},
                      {kStore + "01" + t.key + "F", refused(Command::LoadKey, bad)}, {kSelect + "001", refused(Command::SelectKey, bad)}},
                     "short, long and non-hex arguments: " + hex2(bad));
}

Outcome errorReadOnly(Tester& t)
{
    const std::string before = t.readBlock(0);
    // Block 00 is sent its own contents, so even a reader that accepted the write would leave the
    // tag as it was. The second read confirms it.
    if (before.empty() || !t.expect(kWrite + "00" + before, refused(Command::WriteBlock, orvelink::kReadOnly))
        || !t.expect(kRead + "00", ok(Command::ReadBlock, "00" + before)))
        return t.failed();
    return Tester::pass(kWrite + " to block 00: " + refused(Command::WriteBlock, orvelink::kReadOnly) + ", the block unchanged");
}

Outcome codeFirst(Tester& t)
{
    const int unknown = orvelink::kUnknownCommand;
    // Both requests also have arguments that are not hex, so a reader that checked the arguments
    // first would answer 05 instead of 04.
    return expectAll(t, {{"ZZ0G", refusedAs("ZZ", unknown)}, {"K9XYZ", refusedAs("K9", unknown)}},
                     "unknown codes with bad arguments: " + hex2(unknown));
}

Outcome formatBeforeRange(Tester& t)
{
    const int bad = orvelink::kBadFormat;
    // Each request has two faults, a slot or block out of range and, behind it, a bad key or bad
    // data. A reader that checked its arguments one after the other, range included, would stop at
    // the slot 00 or block 40 and answer 03.
    return expectAll(t,
                     {{kTemp + "00" + t.key.substr(1), refused(Command::TempKey, bad)},
                      {kStore + "00" + "GGGGGGGGGGGG", refused(Command::LoadKey, bad)},
                      {kWrite + "40" + kZeros.substr(1), refused(Command::WriteBlock, bad)}},
                     "slot 00 with a short key, slot 00 with a non-hex key, block 40 with short data: " + hex2(bad));
}

Outcome rangeBeforeTagAndKey(Tester& t)
{
    const int bad = orvelink::kBadArgument;
    // The wrong key adds a second reason to refuse: 02 with a tag in the field, 01 without. Since
    // 03 must come before both, the check gives the same result either way and needs no tag.
    if (!selectWrongKey(t, "03") || !t.expect(kRead + "40", refused(Command::ReadBlock, bad))
        || !t.expect(kWrite + "40" + kZeros, refused(Command::WriteBlock, bad)))
        return t.failed();
    return Tester::pass("block 40 with a wrong key selected: " + hex2(bad));
}

Outcome keyBeforeReadOnly(Tester& t)
{
    // Read before the wrong key is selected, as the block could not be read afterwards. It also
    // means that the write carries the block's own contents.
    const std::string before = t.readBlock(0);
    // Both the key and the block forbid this write, and the answer must name the key: 02, where a
    // reader that looked at the block number first would say 06.
    if (before.empty() || !selectWrongKey(t, "03") || !t.expect(kWrite + "00" + before, refused(Command::WriteBlock, orvelink::kAuthFailed)))
        return t.failed();
    return Tester::pass(kWrite + " to block 00 with a wrong key selected: " + refused(Command::WriteBlock, orvelink::kAuthFailed));
}

} // namespace

std::vector<Check> requestChecks()
{
    // Only the K3 check stands under Store::Slot. Some of the error checks send K3 as well, but
    // with arguments that must be refused, so they expect no slot to change. The one for 01 is
    // alone in needing an empty field.
    return {
        {"3", "sequence echo", "written like every hex field a sender writes, in uppercase: the request 00ab gets the reply 00AB", Needs::Nothing, Store::None, sequenceEcho},
        {"3", "status character as argument", "A status character where arguments belong is an argument of the wrong format, so E0+ is answered E0-05 and ZZ* (an unknown code) ZZ-04", Needs::Nothing, Store::None, statusAsArgument},
        {"3", "requests back to back", "The reader handles requests one at a time, in the order they arrive, and answers each one", Needs::Nothing, Store::None, backToBack},
        {"3", "requests in order, a slow one first", "A request that arrives before the previous reply has gone out is answered after that reply, never dropped", Needs::Nothing, Store::None, slowFirst},
        {"3.1", kHello + " hello", "E0 | E0 | E0+ | Hello: stop continuous identification.", Needs::Nothing, Store::None, hello},
        {"3.1", kAuto + " continuous", "A0 | A0 | A0+ | Start continuous identification", Needs::Nothing, Store::None, autoGet},
        {"3.1", kOnce + " identify", "A1 | A1 | A1+ n id | Identify once: n is the number of tags in the field (1-9, 9 meaning nine or more), id the identifier of the first tag that entered.", Needs::Tag, Store::None, onceGet},
        {"3.1", kRead + " read", "K0 | K0 bb | K0+ bb data | Read block bb: 2 digits of the block, 32 of its data.", Needs::OpenTag, Store::None, readBlock},
        {"3.1", kWrite + " write", "K1 | K1 bb data | K1+ bb | Write 32 digits to block bb.", Needs::OpenTag, Store::None, writeBlock},
        {"3.1", kSelect + " select", "K2 | K2 ss | K2+ ss | Select key slot ss for block access.", Needs::Nothing, Store::None, selectKey},
        {"3.1", kStore + " store", "K3 | K3 ss key | K3+ ss | Load the stored key of slot ss.", Needs::Nothing, Store::Slot, loadKey},
        {"3.1", kTemp + " temporary key", "K4 | K4 ss key | K4+ ss | Set the temporary key of slot ss.", Needs::Nothing, Store::None, tempKey},
        {"3.1", kVersion + " version", "E1 | E1 | E1+ text | Version: the reader's own text, printable ASCII, 0 to 252 characters", Needs::Nothing, Store::None, version},
        {"3.1", kReset + " reset", "E2 | E2 | E2+ | Reset", Needs::Nothing, Store::None, reset},
        {"3.1", kBeep + " buzzer", "E3 | E3 | E3+ | Sound the buzzer.", Needs::Nothing, Store::None, beep},
        {"3.2", "01 no tag", "01 | no tag | A1, K0, K1 with no tag in the field", Needs::EmptyField, Store::None, errorNoTag},
        {"3.2", "02 authentication failed", "02 | authentication failed | the selected slot's key is not the sector's key", Needs::OpenTag, Store::None, errorAuth},
        {"3.2", "03 bad argument", "03 | bad argument | block above 3F, slot 00 or above 20", Needs::Nothing, Store::None, errorArgument},
        {"3.2", "04 unknown command", "04 | unknown command | the code is not in the table; a payload shorter than 2 characters is answered with code ??", Needs::Nothing, Store::None, errorUnknown},
        {"3.2", "05 bad format", "05 | bad format | arguments of the wrong length, or not hex", Needs::Nothing, Store::None, errorFormat},
        {"3.2", "06 read-only", "06 | read-only | K1 to block 00", Needs::OpenTag, Store::None, errorReadOnly},
        {"3.3", "code first", "the code (04), the length and digits of the arguments (05), their range (03)", Needs::Nothing, Store::None, codeFirst},
        {"3.3", "format before range", "Step 2 checks the format of every argument before the range of any", Needs::Nothing, Store::None, formatBeforeRange},
        {"3.3", "range before tag and key", "2. ... their range (03); 3. for A1, K0 and K1: a tag in the field (01); for K0 and K1 the sector key (02)", Needs::Nothing, Store::None, rangeBeforeTagAndKey},
        {"3.3", "key before read-only", "for K0 and K1 the sector key (02); for K1 block 0 (06)", Needs::OpenTag, Store::None, keyBeforeReadOnly},
    };
}

} // namespace cli::conform
