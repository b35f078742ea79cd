// write: one block, with --expect-uid only to the tag named.
#include "commands.h"

#include "program/args.h"
#include "reader.h"

#include <cstdio>

namespace cli {

namespace {

struct WriteOptions {
    std::string block;
    std::string data;
    std::string expectUid;
};

std::string checkUid(const std::string& text)
{
    if (text.size() != READER_ID_DIGITS || !isHexText(text))
        return "a UID is " + std::to_string(READER_ID_DIGITS) + " hex digits";
    return {};
}

int write(Context& c, const WriteOptions& o)
{
    return withReader(c, [&](OpenReader&) -> int {
        const int block = blockNumber(o.block);
        if (!o.expectUid.empty()) {
            std::string uid;
            if (!identify(c, "write block " + hex2(block), uid))
                return kReaderFailed;
            if (upper(uid) != upper(o.expectUid)) {
                c.out.error("write block " + hex2(block) + ": the tag in the field is " + uid + ", not " + upper(o.expectUid)
                                + "; nothing written",
                            kReasonOtherTag);
                return kReaderFailed;
            }
        }
        char buf[READER_DATABUF_SIZE] = {};
        std::snprintf(buf, sizeof buf, "%s", upper(o.data).c_str());
        return answered(c, CommWriteBlock(0, block, buf) != 0, "write block", "block", block);
    });
}

} // namespace

void addWrite(CLI::App& app, Job& job)
{
    auto o = std::make_shared<WriteOptions>();
    CLI::App* write = app.add_subcommand("write", "write 32 hex digits to a block (not 00)");
    write->add_option("block", o->block, "01-3F")->required()->check(check(checkWritableBlock, "BLOCK"));
    write->add_option("data", o->data, "32 hex digits")->required()->check(check(checkData, "DATA"));
    write->add_option("--expect-uid", o->expectUid, "write only to this tag: another tag, or none, and nothing is written")
        ->check(check(checkUid, "UID"));
    onParsed(write, job, o, cli::write);
}

} // namespace cli
