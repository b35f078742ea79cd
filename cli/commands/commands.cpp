// What the subcommands share: the reader each uses, their checks, their failures and the words
// of a failed parse.
#include "commands.h"

#include "program/args.h"
#include "program/os.h"
#include "reader.h"

namespace cli {

const char* toolVersion()
{
    return KT904R_VERSION;
}

// A held reader goes straight to the work and stays open afterwards. Otherwise the local
// OpenReader closes the line when this function returns, so work must not keep the reference it is
// given.
int withReader(Context& c, const std::function<int(OpenReader&)>& work)
{
    if (c.held)
        return work(*c.held);
    OpenReader reader(c.where, c.out);
    if (reader.exitCode() != kSuccess)
        return reader.exitCode();
    // Checked after the exit code, so a failed open reports its own reason even when a stop came
    // too.
    if (StopSignals::requested())
        return kInterrupted;
    return work(reader);
}

// The rule's text goes back to CLI11 unchanged: empty accepts the value, anything else becomes the
// error.
CLI::Validator check(std::string (*rule)(const std::string&), const char* name)
{
    return CLI::Validator([rule](std::string& value) { return rule(value); }, name);
}

namespace {

// Where words hold "key load" or "key temp": the index of "key", else npos.
size_t keyStore(const std::vector<std::string>& words)
{
    // Stops one short of the end because each step looks at two words; a lone "key" gives npos.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "key" && (words[i + 1] == "load" || words[i + 1] == "temp"))
            return i;
    }
    return std::string::npos;
}

bool looksLikeKey(const std::string& word)
{
    return word.size() == READER_KEY_DIGITS && isHexText(word);
}

} // namespace

std::string parseFailure(const CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& words)
{
    const size_t key = keyStore(words);
    // Only surplus words are hidden this way. Other parse errors of a key command go on to the
    // tests below.
    if (key != std::string::npos && dynamic_cast<const CLI::ExtrasError*>(&e))
        return "key " + words[key + 1] + ": words it does not take (not shown: one may be a key, and a key never goes "
               "on the command line; it comes from --key-file FILE or stdin, in a session the line after the command)";
    // "A subcommand is required" would hide the word that is not one.
    const std::vector<std::string> left = app.remaining(true);
    // remaining(true) also collects words left over in subcommands. Only the first is looked at,
    // and one starting with a dash is left to CLI11's message.
    if (e.get_name() == "RequiredError" && !left.empty() && left[0].rfind('-', 0) != 0) {
        if (looksLikeKey(left[0]))
            return "12 hex digits are not a command (a key? it is not shown)";
        return "'" + left[0] + "' is not a command (--help lists them)";
    }
    return e.what();
}

bool keyFromStdin(const std::vector<std::string>& words)
{
    // Works on the raw words, without a parse, so it has to accept both spellings, "--key-file F"
    // and "--key-file=F".
    const size_t key = keyStore(words);
    if (key == std::string::npos)
        return false;
    const std::string option = "--key-file";
    for (size_t i = key + 2; i < words.size(); ++i) {
        if (words[i] == option)
            return i + 1 >= words.size() || words[i + 1].empty() || os::isStdin(words[i + 1]);
        if (words[i].rfind(option + "=", 0) == 0) {
            const std::string file = words[i].substr(option.size() + 1);
            // An empty name is treated as no file, so the key is still expected on stdin.
            return file.empty() || os::isStdin(file);
        }
    }
    return true;
}

std::string stdinInSession(const std::string& what)
{
    return what + ": in a session stdin holds the commands; give a file";
}

int failed(const Context& c, const std::string& what)
{
    // Copied once because it is used twice, in the message and as the separate reason passed to
    // error.
    const std::string reason = lastTexts().received;
    c.out.error(what + ": " + reason, reason);
    return kReaderFailed;
}

bool identify(const Context& c, const std::string& what, std::string& uid)
{
    char buf[READER_DATABUF_SIZE] = {};
    if (!CommTagIDGet(0, buf, 1)) {
        failed(c, what);
        return false;
    }
    // For an answer that starts with '1', the rest is the identifier of the only tag. Any other
    // first character is quoted in the message as the number of tags.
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

// A block or slot command's end: the library's reason when it failed, else the reader's answer.
int answered(const Context& c, bool ok, const std::string& command, const char* field, int number)
{
    // ok has to be the result of the most recent library call, since both branches go on to use
    // that call's texts.
    if (!ok)
        return failed(c, command + " " + hex2(number));
    return c.out.print({{field, hex2(number)}, {"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
}

} // namespace cli
