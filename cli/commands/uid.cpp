// uid: the tag in the field, once.
#include "commands.h"

#include "reader.h"

namespace cli {

namespace {

int uid(Context& c, const NoOptions&)
{
    return withReader(c, [&](OpenReader&) -> int {
        char buf[READER_DATABUF_SIZE] = {};
        if (!CommTagIDGet(0, buf, 1))
            return failed(c, "uid");
        return c.out.print({{"uid", std::string(buf + 1)}, {"tags", buf[0] - '0'}}) ? kSuccess : kReaderFailed;
    });
}

} // namespace

void addUid(CLI::App& app, Job& job)
{
    onParsed(app.add_subcommand("uid", "identify the tag in the field once"), job, std::make_shared<NoOptions>(), uid);
}

} // namespace cli
