// kt904r: the KT-904R reader from a shell, one command per job, through reader.h only.
#include "args.h"
#include "commands.h"
#include "conform.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <functional>

namespace {

const char kFooter[] = R"(Blocks are hex, 00-3F; slots hex, 01-20. A key is 12 hex digits read from
--key-file FILE or stdin, never from the command line.

Exit codes:
  0    success
  1    the reader refused or did not answer (the reason on stderr)
  2    a usage error: nothing was sent
  3    the port could not be opened
  130  read, dump, restore or a key prompt stopped by Ctrl-C; a partial dump says
       "partial": true
       (Ctrl-C is the usual end of watch: 0)
See kt904r(1).
)";

// A CLI11 check from one of ours: an empty text means the value is good.
CLI::Validator check(std::string (*rule)(const std::string&), const char* name)
{
    return CLI::Validator([rule](std::string& value) { return rule(value); }, name);
}

struct Arguments {
    bool json = false;
    bool quiet = false;
    std::string port = "COM1";
    std::string device;
    long count = 0;
    double seconds = 0;
    std::vector<std::string> blocks;
    std::string block;
    std::string data;
    std::string file;
    bool force = false;
    std::string slot;
    std::string keyFile;
};

using Job = std::function<int(cli::Context&)>;

void addCommands(CLI::App& app, Arguments& a, Job& job)
{
    auto on = [&job](CLI::App* command, Job run) { command->callback([&job, run] { job = run; }); };

    on(app.add_subcommand("uid", "identify the tag in the field once"), cli::uid);

    CLI::App* watch = app.add_subcommand("watch", "one line per report of continuous identification, until N reports, "
                                                  "S seconds or Ctrl-C; continuous mode off again at the end");
    watch->add_option("--count", a.count, "stop after N reports")->check(CLI::PositiveNumber);
    watch->add_option("--seconds", a.seconds, "stop after S seconds")->check(CLI::PositiveNumber)->check(CLI::Range(0.0, 1e9));
    on(watch, [&a](cli::Context& c) { return cli::watch(c, a.count, a.seconds); });

    CLI::App* read = app.add_subcommand("read", "blocks as 32 hex digits, one line each: read BLOCK... or read FROM-TO");
    read->add_option("blocks", a.blocks, "blocks (00-3F) or ranges FROM-TO")->required()->check(check(cli::checkBlockOrRange, "BLOCK"));
    on(read, [&a](cli::Context& c) { return cli::read(c, cli::blockList(a.blocks)); });

    CLI::App* write = app.add_subcommand("write", "write 32 hex digits to a block (not 00)");
    write->add_option("block", a.block, "01-3F")->required()->check(check(cli::checkWritableBlock, "BLOCK"));
    write->add_option("data", a.data, "32 hex digits")->required()->check(check(cli::checkData, "DATA"));
    on(write, [&a](cli::Context& c) { return cli::write(c, cli::blockNumber(a.block), a.data); });

    CLI::App* dump = app.add_subcommand("dump", "all 64 blocks into a dump file (stdout without -o)");
    dump->add_option("-o,--output", a.file, "the dump file");
    on(dump, [&a](cli::Context& c) { return cli::dump(c, a.file); });

    CLI::App* restore = app.add_subcommand("restore", "write a dump's blocks onto the tag in the field, then read each back");
    restore->add_option("file", a.file, "the dump file")->required();
    restore->add_flag("--force", a.force, "restore a dump of another tag");
    on(restore, [&a](cli::Context& c) { return cli::restore(c, a.file, a.force); });

    CLI::App* key = app.add_subcommand("key", "the reader's key slots");
    key->require_subcommand(1);
    CLI::App* select = key->add_subcommand("select", "the slot block access uses");
    select->add_option("slot", a.slot, "01-20")->required()->check(check(cli::checkSlot, "SLOT"));
    on(select, [&a](cli::Context& c) { return cli::selectKey(c, cli::slotNumber(a.slot)); });
    for (const bool temporary : {false, true}) {
        CLI::App* store = key->add_subcommand(temporary ? "temp" : "load",
                                              temporary ? "set a slot's temporary key (cleared by reset)"
                                                        : "store a slot's key (kept across reset)");
        store->add_option("slot", a.slot, "01-20")->required()->check(check(cli::checkSlot, "SLOT"));
        store->add_option("--key-file", a.keyFile, "the file holding the key (else stdin)");
        on(store, [&a, temporary](cli::Context& c) { return cli::storeKey(c, cli::slotNumber(a.slot), a.keyFile, temporary); });
    }

    on(app.add_subcommand("version", "the reader's version text"), cli::version);
    on(app.add_subcommand("reset", "reset the reader: temporary keys cleared, slot 01, continuous mode off"), cli::reset);
    on(app.add_subcommand("beep", "sound the reader's buzzer"), cli::beep);
    cli::addConform(app, job);
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe is a failed write to report, not a death that leaves continuous mode on.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app("The KT-904R tag reader from a shell.", "kt904r");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    Arguments a;
    CLI::Option* port = app.add_option("--port", a.port, "COM1-COM8, mapped as the console does (default COM1)")
                            ->check(check(cli::checkPort, "COMn"));
    CLI::Option* device = app.add_option("--device", a.device, "the reader's serial device");
    port->excludes(device);
    app.add_flag("--json", a.json, "one JSON object per line on stdout");
    app.add_flag("-q,--quiet", a.quiet, "no progress bar and no notes on stderr; errors still show");
    Job job;
    addCommands(app, a, job);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return cli::kUsage;
    }
    cli::Output out(a.json, a.quiet);
    cli::Context context {{cli::portNumber(a.port), a.device}, out};
    return job(context);
}
