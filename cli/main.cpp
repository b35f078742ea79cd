// kt904r: the KT-904R reader from a shell, one command per job or a session of many. The
// options every command shares are here; each subcommand's own are with it (commands/).
#include "commands/commands.h"
#include "conform/conform.h"
#include "program/args.h"
#include "program/os.h"

#include <CLI/CLI.hpp>

#include <cmath>

namespace {

const char kFooter[] = R"(Blocks are hex, 00-3F; slots hex, 01-20. A key is 12 hex digits read from
--key-file FILE or stdin, never from the command line; --keys FILE gives sectors their own keys.

Exit codes:
  0    success; for conform, no check failed
  1    the reader refused or did not answer (the reason on stderr; Line busy too, and a
       reader that does not take the hello); watch --count N --seconds S that ended on
       the time; a session with a command that failed; conform: a check failed, the
       line was lost, or stdout could not be written
  2    a usage error: nothing was sent
  3    the port could not be opened (No device, Permission denied, Not a serial device,
       In use, Open failed)
  4    watch or session --publish: the run itself succeeded, but messages did not reach
       the broker (left unsent, dropped from the full queue, or refused; counts on stderr)
  130  read, dump, restore, a session, conform or a key prompt stopped by Ctrl-C; a
       partial dump says "partial": true
       (Ctrl-C is the usual end of watch: 0)
See kt904r(1).
)";

std::string checkDevice(const std::string& text)
{
    return text.empty() ? "--device is empty (an unset variable?)" : std::string();
}

std::string checkWait(const std::string& text)
{
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(s) || s < 0)
        return "--wait is a number of seconds, 0 or more";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    cli::os::prepareProcess();

    CLI::App app("The KT-904R tag reader from a shell.", "kt904r");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("kt904r ") + cli::toolVersion());
    cli::Where where;
    std::string port = "COM1";
    bool json = false;
    bool quiet = false;
    CLI::Option* portOption = app.add_option("--port", port, "COM1-COM8, mapped as the console does (default COM1)")
                                  ->check(cli::check(cli::checkPort, "COMn"));
    CLI::Option* device = app.add_option("--device", where.device, "the reader's serial device")
                              ->check(cli::check(checkDevice, "DEVICE"));
    portOption->excludes(device);
    app.add_option("--wait", where.wait, "wait up to S seconds for a port that another program holds")
        ->check(cli::check(checkWait, "S"));
    app.add_flag("--json", json, "one JSON object per line on stdout");
    app.add_flag("-q,--quiet", quiet, "no progress bar and no notes on stderr; errors still show");
    cli::Job job;
    cli::addCommands(app, job);
    cli::addSession(app, job);
    cli::addConform(app, job);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (const std::string why = cli::parseFailure(app, e, std::vector<std::string>(argv + 1, argv + argc));
            why != e.what())
            cli::Output(false, false).error(why);
        else
            app.exit(e);
        return cli::kUsage;
    }
    where.port = cli::portNumber(port);
    cli::Output out(json, quiet);
    cli::Context context {where, out};
    // Every command, from its open to its close: a signal asks it to stop, so that the port's
    // line settings and the terminal always come back.
    cli::StopSignals stop;
    return job(context);
}
