// session: one open port for many commands, read from stdin one a line in the words of the
// command line; after each, one status line. For a test bench or a station script driving
// kt904r as a coprocess through two pipes.
#include "commands.h"

#include "os.h"

namespace cli {

namespace {

// A line is a command; one far longer than any is cut there.
constexpr size_t kMaxLine = 4096;

class StdinLines : public Lines {
public:
    StdinLines() : in_("") {}
    ~StdinLines() override { os::wipe(buffer_.data(), buffer_.size()); }

    bool next(std::string& line) override
    {
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end == std::string::npos && (ended_ || buffer_.size() >= kMaxLine))
                end = buffer_.size();
            if (end != std::string::npos && (end > 0 || !buffer_.empty())) {
                line.assign(buffer_, 0, end);
                const size_t taken = std::min(end + 1, buffer_.size());
                // The line may be a key.
                os::wipe(buffer_.data(), taken);
                buffer_.erase(0, taken);
                return true;
            }
            if (ended_)
                return false;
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
    os::Input in_;
    std::string buffer_;
    bool ended_ = false;
};

// One line, parsed as the command line's subcommands are and run on the session's port.
int runLine(Context& c, const std::string& line, bool& parsed)
{
    parsed = false;
    CLI::App app("a kt904r session line", "");
    app.require_subcommand(1);
    Job job;
    addCommands(app, job);
    try {
        app.parse(line, false);
    } catch (const CLI::CallForHelp&) {
        c.out.prompt(app.help());
        return kSuccess;
    } catch (const CLI::ParseError& e) {
        c.out.error(parseFailure(app, e));
        return kUsage;
    }
    parsed = true;
    return job(c);
}

struct SessionOptions {
    bool stopOnError = false;
    PublishOptions publish;
};

int sessionLines(Context& c, const SessionOptions& o)
{
    Port port(c.where, c.out);
    if (port.exitCode() != kSuccess)
        return port.exitCode();
    StdinLines lines;
    Context inner {c.where, c.out, &port, &lines, c.publisher};
    bool clean = true;
    std::string line;
    while (!StopSignals::requested() && lines.next(line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        c.out.forget();
        bool parsed = false;
        const int code = runLine(inner, line, parsed);
        if (c.publisher) {
            const std::string words = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
            c.publisher->commandDone(parsed ? &words : nullptr, code, c.out.lastError());
        }
        if (!c.out.status(code))
            return kReaderFailed;
        clean = clean && code == kSuccess;
        if (code == kInterrupted)
            break;
        if (code != kSuccess && o.stopOnError)
            return kReaderFailed;
    }
    if (StopSignals::requested())
        return kInterrupted;
    return clean ? kSuccess : kReaderFailed;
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
                   "line after it), over one open port; after each a line \"status N\" and the error if any");
    session->add_flag("--stop-on-error", o->stopOnError, "end at the first command that fails");
    addPublishOptions(session, o->publish);
    onParsed(session, job, o, cli::session);
}

} // namespace cli
