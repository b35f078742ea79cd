// version, reset, beep: one operation each, no arguments, its answer printed.
#include "commands.h"

#include "reader.h"

namespace cli {

namespace {

int version(Context& c, const NoOptions&)
{
    return withReader(c, [&](OpenReader&) -> int {
        char buf[READER_DATABUF_SIZE] = {};
        if (!CommVersion(0, buf))
            return failed(c, "version");
        return c.out.print({{"version", std::string(buf)}}) ? kSuccess : kReaderFailed;
    });
}

struct SimpleOptions {
    int32_t(READER_CALL* operation)(int32_t);
    const char* name;
};

int simple(Context& c, const SimpleOptions& o)
{
    return withReader(c, [&](OpenReader&) -> int {
        if (!o.operation(0))
            return failed(c, o.name);
        return c.out.print({{"result", lastTexts().received}}) ? kSuccess : kReaderFailed;
    });
}

} // namespace

void addSimple(CLI::App& app, Job& job)
{
    onParsed(app.add_subcommand("version", "the reader's version text"), job, std::make_shared<NoOptions>(), version);
    onParsed(app.add_subcommand("reset", "reset the reader: temporary keys cleared, slot 01, continuous mode off"), job,
             std::make_shared<SimpleOptions>(SimpleOptions {CommReset, "reset"}), simple);
    onParsed(app.add_subcommand("beep", "sound the reader's buzzer"), job,
             std::make_shared<SimpleOptions>(SimpleOptions {CommBuzzerBeep, "beep"}), simple);
}

} // namespace cli
