// session: one open port for many commands, read from stdin one a line in the words of the
// command line; after each, one status line. For a test bench or a station script driving
// kt904r as a coprocess through two pipes.
#include "commands.h"

#include "program/os.h"

#include <algorithm>

namespace cli {

namespace {

// A line is a command or a key; one longer than this (its newline not counted) is neither, and
// is taken whole and refused, never cut into lines of its own. Memory stays within this bound.
constexpr size_t kMaxLine = 4096;

class StdinLines : public Lines {
public:
    StdinLines() : in_("") {}
    ~StdinLines() override { os::wipe(buffer_.data(), buffer_.size()); }

    Got next(std::string& line) override
    {
        bool tooLong = false;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                if (!tooLong)
                    line.assign(buffer_, 0, std::min(end, kMaxLine));
                tooLong = tooLong || end > kMaxLine;
                take(end + 1);
                return tooLong ? kTooLong : kLine;
            }
            if (!tooLong && buffer_.size() > kMaxLine) {
                // Its beginning, to tell a comment; the rest is read and dropped up to its newline.
                line.assign(buffer_, 0, kMaxLine);
                tooLong = true;
            }
            if (tooLong)
                take(buffer_.size());
            if (ended_) {
                if (tooLong)
                    return kTooLong;
                if (buffer_.empty())
                    return kEnd;
                line = buffer_;
                take(buffer_.size());
                return kLine;
            }
            char buf[kMaxLine];
            const long n = in_.readSome(buf, sizeof buf);
            if (n <= 0)
                ended_ = true;
            else
                buffer_.append(buf, static_cast<size_t>(n));
            os::wipe(buf, sizeof buf);
        }
    }

private:
    // The line may be a key.
    void take(size_t size)
    {
        os::wipe(buffer_.data(), size);
        buffer_.erase(0, size);
    }

    os::Input in_;
    std::string buffer_;
    bool ended_ = false;
};

// Commands of the command line that a session does not run.
bool notInSession(const std::string& word)
{
    return word == "session" || word == "conform";
}

struct Session {
    Context& c;
    OpenReader& reader;
    Lines& lines;
};

// One line, parsed as the command line's subcommands are and run on the session's port.
int runLine(Session& s, const std::string& line, bool& parsed)
{
    Context& c = s.c;
    parsed = false;
    const std::vector<std::string> words = CLI::detail::split_up(line);
    CLI::App app("a kt904r session line", "");
    app.require_subcommand(1);
    Job job;
    addCommands(app, job);
    bool reopen = false;
    app.add_subcommand("reopen", "close the line and open it again (an adapter unplugged and back)")
        ->callback([&reopen] { reopen = true; });
    try {
        if (!words.empty() && notInSession(words[0])) {
            c.out.error("'" + words[0] + "' is not available in a session: run kt904r " + words[0] + " on its own", kReasonUsage);
            return kUsage;
        }
        app.parse(line, false);
    } catch (const CLI::CallForHelp&) {
        c.out.prompt(app.help());
        return kSuccess;
    } catch (const CLI::ParseError& e) {
        // A key command refused before it read its key still takes the key's line, which must
        // never run as a command.
        if (keyFromStdin(words))
            skipKeyLine(s.lines);
        c.out.error(parseFailure(app, e, words), kReasonUsage);
        return kUsage;
    }
    parsed = true;
    if (reopen)
        return s.reader.reopen(c.out);
    return job(c);
}

struct SessionOptions {
    bool stopOnError = false;
    PublishOptions publish;
};

// Whether a line is nothing to run: blank, or a comment.
bool skipped(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t\r");
    return start == std::string::npos || line[start] == '#';
}

int sessionLines(Context& c, const SessionOptions& o)
{
    OpenReader reader(c.where, c.out);
    if (reader.exitCode() != kSuccess)
        return reader.exitCode();
    c.out.inSession();
    StdinLines lines;
    Context inner {c.where, c.out, &reader, &lines, c.publisher};
    Session s {inner, reader, lines};
    bool clean = true;
    std::string line;
    for (Lines::Got got; !StopSignals::requested() && (got = lines.next(line)) != Lines::kEnd;) {
        // A long comment is still a comment; a long blank line is not.
        if ((got == Lines::kLine || line.find_first_not_of(" \t\r") != std::string::npos) && skipped(line))
            continue;
        c.out.forget();
        int code;
        bool parsed = false;
        if (got == Lines::kTooLong) {
            c.out.error("a line of more than " + std::to_string(kMaxLine) + " bytes is no command: refused whole", kReasonUsage);
            code = kUsage;
        } else {
            code = runLine(s, line, parsed);
        }
        if (StopSignals::requested() && code != kSuccess) {
            code = kInterrupted;
            if (c.out.lastError().empty())
                c.out.error("stopped by a signal", kReasonStopped);
        }
        if (c.publisher) {
            const size_t start = line.find_first_not_of(" \t\r");
            const std::string given = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
            c.publisher->commandDone(parsed ? &given : nullptr, c.out.statusRecord(code));
        }
        if (!c.out.status(code))
            break;
        clean = clean && code == kSuccess;
        if (code == kInterrupted)
            break;
        if (code != kSuccess && o.stopOnError)
            return kReaderFailed;
    }
    // A signal ends a session however it was blocked (a read, or a write to a full pipe).
    if (StopSignals::requested())
        return kInterrupted;
    return clean && !c.out.failed() ? kSuccess : kReaderFailed;
}

int session(Context& c, const SessionOptions& o)
{
    return publishing(c, o.publish, Stream::Results, [&o](Context& context) { return sessionLines(context, o); });
}

} // namespace

void addSession(CLI::App& app, Job& job)
{
    auto o = std::make_shared<SessionOptions>();
    CLI::App* session = app.add_subcommand(
        "session", "commands from stdin, one a line in the words of the command line (a key command's key on the "
                   "line after it), over one open port; after each a line \"status N\" and the error if any. "
                   "reopen closes the line and opens it again. The options --port, --device, --wait, --json and "
                   "--quiet go before the word session");
    session->add_flag("--stop-on-error", o->stopOnError, "end at the first command that fails");
    addPublishOptions(session, o->publish);
    onParsed(session, job, o, cli::session);
}

} // namespace cli
