/*
 * Turns each command line into a Job, and runs the commands that send a single request to the
 * reader. The add functions register CLI11 subcommands whose options live in shared structs;
 * parsing fills a struct and picks a run function, which is called later with the Context. A run
 * function constructs UsePort first and returns its exit code if that is not kSuccess, then calls
 * the library and prints one record or the failure. The library keeps only the last command's
 * texts, so lastTexts() has to be read before anything else is sent.
 */
#include "commands.h"

#include "args.h"
#include "os.h"
#include "reader.h"

#include <cstdio>
#include <cstring>

namespace cli {

const char* toolVersion()
{
    return KT904R_VERSION;
}

// When the Context already holds a port, nothing is opened and nothing is checked here; otherwise
// the port lives in port_ for as long as this object does.
UsePort::UsePort(Context& c) : held_(c.held)
{
    if (held_)
        return;
    port_.emplace(c.where, c.out);
    exit_ = port_->exitCode();
    // A stop asked for during the open turns a successful open into 130, so the command sends
    // nothing. A failed open keeps its own code.
    if (exit_ == kSuccess && StopSignals::requested())
        exit_ = kInterrupted;
}

// The lambda copies the function pointer, so the validator can outlive this call. CLI11 lets a
// validator change the value, but rule takes it as const and the text stays as typed.
CLI::Validator check(std::string (*rule)(const std::string&), const char* name)
{
    return CLI::Validator([rule](std::string& value) { return rule(value); }, name);
}

namespace {

// Where words hold "key load" or "key temp": the index of "key", else npos.
size_t keyStore(const std::vector<std::string>& words)
{
    // Written as i + 1 < size() because size() - 1 would wrap round on an empty list. For the
    // words --x, key, load the result is 1.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "key" && (words[i + 1] == "load" || words[i + 1] == "temp"))
            return i;
    }
    return std::string::npos;
}

bool looksLikeKey(const std::string& word)
{
    // Both length and digits must match, so an ordinary mistyped command is still quoted back to
    // the user.
    return word.size() == READER_KEY_DIGITS && isHexText(word);
}

} // namespace

std::string parseFailure(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& words)
{
    // This test comes first because CLI11's own text for an ExtrasError lists the surplus words,
    // and one of them may be a key.
    const size_t key = keyStore(words);
    if (key != std::string::npos && dynamic_cast<const CLI::ExtrasError*>(&e))
        return "key " + words[key + 1] + ": words it does not take (not shown: one may be a key, and a key never goes "
               "on the command line; it comes from --key-file FILE or stdin, in a session the line after the command)";
    // "A subcommand is required" would hide the word that is not one.
    const std::vector<std::string> left = app.remaining(true);
    // rfind with position 0 only looks at the start of the word, so this skips words that begin
    // with a dash; those fall through to CLI11's message.
    if (e.get_name() == "RequiredError" && !left.empty() && left[0].rfind('-', 0) != 0) {
        // A key typed on a line of its own ends up here as an unknown command, so it must not be
        // echoed.
        if (looksLikeKey(left[0]))
            return "12 hex digits are not a command (a key? it is not shown)";
        return "'" + left[0] + "' is not a command (--help lists them)";
    }
    return e.what();
}

bool keyFromStdin(const std::vector<std::string>& words)
{
    const size_t key = keyStore(words);
    if (key == std::string::npos)
        return false;
    const std::string option = "--key-file";
    // Starts at key + 2, past "key" and "load" or "temp". The first --key-file found decides; with
    // none, as in "key load 05", the answer is true.
    for (size_t i = key + 2; i < words.size(); ++i) {
        // An option with no value, or an empty one, counts as stdin, just like a name that
        // os::isStdin accepts.
        if (words[i] == option)
            return i + 1 >= words.size() || words[i + 1].empty() || os::isStdin(words[i + 1]);
        // The joined form: "--key-file=" is 11 characters, so "--key-file=k.txt" leaves "k.txt" to
        // be tested.
        if (words[i].rfind(option + "=", 0) == 0) {
            const std::string file = words[i].substr(option.size() + 1);
            return file.empty() || os::isStdin(file);
        }
    }
    return true;
}

std::string stdinInSession(const std::string& what)
{
    return what + ": in a session stdin holds the commands; give a file";
}

// Call it straight after the library call that failed, since another command would replace the
// reason. It returns the exit code so that a caller can report and return in one statement.
int failed(const Context& c, const std::string& what)
{
    const std::string reason = lastTexts().received;
    c.out.error(what + ": " + reason, reason);
    return kReaderFailed;
}

// The library's answer is one digit, the number of tags, followed by the identifier. Both false
// returns have already printed their message, so callers add none. With several tags uid is filled
// in although the result is false, so test the result before using it.
bool identify(const Context& c, const std::string& what, std::string& uid)
{
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommTagIDGet(0, buf, 1)) {
        failed(c, what);
        return false;
    }
    uid = buf + 1;
    if (buf[0] != '1') {
        c.out.error(what + ": " + std::string(1, buf[0]) + " tags in the field; take all but one away", kReasonTags);
        return false;
    }
    return true;
}

void addCommands(CLI::App& app, Job& job)
{
    addUid(app, job);
    addWatch(app, job);
    addRead(app, job);
    addWrite(app, job);
    addDump(app, job);
    addRestore(app, job);
    addKey(app, job);
    addSimple(app, job);
}

// uid ------------------------------------------------------------------------------------------

namespace {

struct NoOptions {};

// Unlike identify, this accepts more than one tag and reports the count: the character '2' minus
// '0' prints as the number 2.
int uid(Context& c, const NoOptions&)
{
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommTagIDGet(0, buf, 1))
        return failed(c, "uid");
    return c.out.print({{"uid", std::string(buf + 1)}, {"tags", buf[0] - '0'}}) ? kSuccess : kReaderFailed;
}

} // namespace

void addUid(CLI::App& app, Job& job)
{
    onParsed(app.add_subcommand("uid", "identify the tag in the field once"), job, std::make_shared<NoOptions>(), uid);
}

// write ----------------------------------------------------------------------------------------

namespace {

// A block or slot command's end: the library's reason when it failed, else the reader's answer.
int answered(const Context& c, bool ok, const std::string& command, const char* field, int number)
{
    // The library call is made in the caller's argument list, so it has finished by now and
    // lastTexts() describes it, whether it failed or succeeded.
    if (!ok)
        return failed(c, command + " " + hex2(number));
    return c.out.print({{field, hex2(number)}, {"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

// Values are kept as typed and converted only when the command runs. An empty expectUid means that
// no particular tag was asked for.
struct WriteOptions {
    std::string block;
    std::string data;
    std::string expectUid;
};

// An empty result means the text is good, as check() expects of a rule.
std::string checkUid(const std::string& text)
{
    if (text.size() != READER_ID_DIGITS || !isHexText(text))
        return "a UID is " + std::to_string(READER_ID_DIGITS) + " hex digits";
    return {};
}

int write(Context& c, const WriteOptions& o)
{
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    const int block = blockNumber(o.block);
    // The tag is identified on the same open port just before the write, and each mismatch or
    // failure returns before CommWriteBlock is reached.
    if (!o.expectUid.empty()) {
        std::string uid;
        if (!identify(c, "write block " + hex2(block), uid))
            return kReaderFailed;
        // Both sides are put in upper case, so a UID typed in lower case still matches.
        if (upper(uid) != upper(o.expectUid)) {
            c.out.error("write block " + hex2(block) + ": the tag in the field is " + uid + ", not " + upper(o.expectUid)
                            + "; nothing written",
                        kReasonOtherTag);
            return kReaderFailed;
        }
    }
    // The options are const, so the library gets a local copy; snprintf bounds it to the buffer
    // and ends it with a null.
    char buf[READER_DATABUF_SIZE] = {};
    std::snprintf(buf, sizeof buf, "%s", upper(o.data).c_str());
    return answered(c, CommWriteBlock(0, block, buf) != 0, "write block", "block", block);
}

} // namespace

void addWrite(CLI::App& app, Job& job)
{
    // Shared ownership is needed: CLI11 writes into these strings during parsing and the job reads
    // them after this function has returned.
    auto o = std::make_shared<WriteOptions>();
    CLI::App* write = app.add_subcommand("write", "write 32 hex digits to a block (not 00)");
    write->add_option("block", o->block, "01-3F")->required()->check(check(checkWritableBlock, "BLOCK"));
    write->add_option("data", o->data, "32 hex digits")->required()->check(check(checkData, "DATA"));
    write->add_option("--expect-uid", o->expectUid, "write only to this tag: another tag, or none, and nothing is written")
        ->check(check(checkUid, "UID"));
    // The qualifier is needed because the local variable write hides the function of that name.
    onParsed(write, job, o, cli::write);
}

// key select, key load, key temp ---------------------------------------------------------------

namespace {

struct SelectOptions {
    std::string slot;
};

int selectKey(Context& c, const SelectOptions& o)
{
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    const int slot = slotNumber(o.slot);
    return answered(c, CommSelectKey(0, slot) != 0, "key select", "slot", slot);
}

// temporary is not an option the user types; addKey sets it according to the subcommand.
struct StoreOptions {
    std::string slot;
    std::string keyFile;
    bool temporary = false;
};

// The key is read and checked before the port is opened, so a missing or malformed key ends as a
// usage error with nothing sent.
int storeKey(Context& c, const StoreOptions& o)
{
    const int slot = slotNumber(o.slot);
    // In a session stdin carries the commands, so naming it as the key file is refused. The key
    // line is skipped first, so that it is not taken for the next command.
    if (c.session && !o.keyFile.empty() && os::isStdin(o.keyFile)) {
        skipKeyLine(*c.session);
        c.out.error(stdinInSession("--key-file " + o.keyFile));
        return kUsage;
    }
    Secret key;
    std::string why = readKey(o.keyFile, key, c.out, c.session);
    // checkKey runs only on a key that was read, so a reading failure keeps its own reason.
    if (why.empty())
        why = checkKey(key.text());
    if (!why.empty()) {
        c.out.error(why);
        // A stop can also be what ended the reading; that gives 130 instead of a usage error.
        return StopSignals::requested() ? kInterrupted : kUsage;
    }
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    // The copy takes exactly READER_KEY_DIGITS characters, which relies on checkKey having passed.
    // The zeroed bytes beyond them end the string.
    char buf[READER_KEY_DIGITS + 4] = {};
    std::memcpy(buf, key.text().data(), READER_KEY_DIGITS);
    const int32_t ok = o.temporary ? CommTempKey(0, slot, buf) : CommLoadKey(0, slot, buf);
    // Wiped before the result is looked at, so the copy is cleared on success and on failure
    // alike.
    os::wipe(buf, sizeof buf);
    return answered(c, ok != 0, o.temporary ? "key temp" : "key load", "slot", slot);
}

} // namespace

void addKey(CLI::App& app, Job& job)
{
    CLI::App* key = app.add_subcommand("key", "the reader's key slots");
    // Makes "key" alone a parse error, as it has no run function of its own.
    key->require_subcommand(1);
    auto select = std::make_shared<SelectOptions>();
    CLI::App* selecting = key->add_subcommand("select", "the slot block access uses");
    selecting->add_option("slot", select->slot, "01-20")->required()->check(check(checkSlot, "SLOT"));
    onParsed(selecting, job, select, selectKey);
    // Each pass makes its own StoreOptions; a shared one would leave load and temp with the same
    // temporary flag.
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

// version, reset, beep -------------------------------------------------------------------------

namespace {

int version(Context& c, const NoOptions&)
{
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    // The whole buffer is the version text here, with no leading count as in uid.
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommVersion(0, buf))
        return failed(c, "version");
    return c.out.print({{"version", std::string(buf)}}) ? kSuccess : kReaderFailed;
}

// A library function that needs nothing but the reader's index, and the word that names it in a
// failure message. The pointer type carries READER_CALL so that the calling convention matches.
struct SimpleOptions {
    int32_t(READER_CALL* operation)(int32_t);
    const char* name;
};

int simple(Context& c, const SimpleOptions& o)
{
    UsePort use(c);
    if (use.exitCode() != kSuccess)
        return use.exitCode();
    if (!o.operation(0))
        return failed(c, o.name);
    return c.out.print({{"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

} // namespace

// reset and beep share one run function and differ only in the SimpleOptions they carry; version
// has its own because its answer arrives in a buffer.
void addSimple(CLI::App& app, Job& job)
{
    onParsed(app.add_subcommand("version", "the reader's version text"), job, std::make_shared<NoOptions>(), version);
    onParsed(app.add_subcommand("reset", "reset the reader: temporary keys cleared, slot 01, continuous mode off"), job,
             std::make_shared<SimpleOptions>(SimpleOptions {CommReset, "reset"}), simple);
    onParsed(app.add_subcommand("beep", "sound the reader's buzzer"), job,
             std::make_shared<SimpleOptions>(SimpleOptions {CommBuzzerBeep, "beep"}), simple);
}

} // namespace cli
