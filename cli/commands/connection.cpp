/*
 * Opens and closes the reader's line and turns the library's reasons into exit codes. OpenReader
 * resolves the port number once, then opens through openWaiting, which repeats the try while the
 * port is in use. The library is addressed as reader 0 throughout, so its last texts are shared by
 * all who call it.
 */
#include "connection.h"

#include "reader.h"

#include <chrono>
#include <optional>
#include <thread>

namespace cli {

namespace {

// CommOpen's reasons that are about the device, not the reader behind it.
bool portFailure(const std::string& reason)
{
    // Compares whole texts, so these must stay exactly the library's constants; an unlisted reason
    // counts as the reader's failure.
    for (const char* text : {READER_NO_SUCH_PORT, READER_NO_DEVICE, READER_PERMISSION_DENIED, READER_NOT_SERIAL,
                             READER_IN_USE, READER_OPEN_FAILED}) {
        if (reason == text)
            return true;
    }
    return false;
}

} // namespace

Texts lastTexts()
{
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    int32_t scratch = 0;
    // Both buffers start zeroed and end as strings.
    CommGetReturnData(0, &scratch, cmd, data);
    return {cmd, data};
}

bool blockRefused(const std::string& reason)
{
    return reason == READER_AUTH_FAILED;
}

int comNumber(const Where& where)
{
    if (where.device.empty())
        return where.port;
    // The library names COMn's device after ORVELINK_COM<n>.
    os::setEnvironment("ORVELINK_COM1", where.device);
    return 1;
}

int openWaiting(const Where& where, const Output& out, const OpenTry& tryOpen)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, before the first try. With a wait of 0 it has passed by the
    // first check, so there is no second try.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(where.wait));
    std::optional<os::MutedStderr> muted;
    for (;;) {
        const std::string why = tryOpen();
        if (why.empty())
            return kSuccess;
        if (why == READER_IN_USE && Clock::now() < end && !StopSignals::requested()) {
            // Muting begins after the first failure, so the library's first message is still seen.
            if (!muted)
                muted.emplace();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Stderr has to be restored first, or the error below would be lost.
        muted.reset();
        out.error("cannot open " + (where.device.empty() ? "COM" + std::to_string(where.port) : where.device) + ": " + why, why);
        // A device that opened but whose reader did not take the hello is a reader that did not answer.
        return portFailure(why) ? kNoPort : kReaderFailed;
    }
}

OpenReader::OpenReader(const Where& where, const Output& out) : where_(where), number_(comNumber(where))
{
    open(out);
}

OpenReader::~OpenReader()
{
    // Runs even when the open failed, since the constructor does not throw for that.
    CommClose(0);
}

bool OpenReader::open(const Output& out)
{
    // The reason is read right after CommOpen, while it is still the last one.
    exit_ = openWaiting(where_, out, [this] { return CommOpen(0, number_) != 0 ? std::string() : lastTexts().received; });
    return exit_ == kSuccess;
}

bool OpenReader::endContinuous(const Output& out)
{
    CommClose(0);
    return open(out);
}

int OpenReader::reopen(const Output& out)
{
    // The result can be ignored because open() has stored it in exit_.
    endContinuous(out);
    return exit_;
}

} // namespace cli
