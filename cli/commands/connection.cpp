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
    CommGetReturnData(0, &scratch, cmd, data);
    return {cmd, data};
}

bool blockRefused(const std::string& reason)
{
    return reason == READER_AUTH_FAILED;
}

OpenReader::OpenReader(const Where& where, const Output& out) : where_(where), number_(where.port)
{
    if (!where.device.empty()) {
        // The library names COMn's device after ORVELINK_COM<n>.
        os::setEnvironment("ORVELINK_COM1", where.device);
        number_ = 1;
    }
    open(out);
}

OpenReader::~OpenReader()
{
    CommClose(0);
}

bool OpenReader::open(const Output& out)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(where_.wait));
    // The library says why each try failed; after the first, the tries while the port is in use
    // are the same line again.
    std::optional<os::MutedStderr> muted;
    for (;;) {
        if (CommOpen(0, number_) != 0) {
            exit_ = kSuccess;
            return true;
        }
        const Texts texts = lastTexts();
        if (texts.received == READER_IN_USE && Clock::now() < end && !StopSignals::requested()) {
            if (!muted)
                muted.emplace();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        muted.reset();
        out.error("cannot open " + (where_.device.empty() ? "COM" + std::to_string(number_) : where_.device) + ": "
                      + texts.received,
                  texts.received);
        // A device that opened but whose reader did not take the hello is a reader that did not answer.
        exit_ = portFailure(texts.received) ? kNoPort : kReaderFailed;
        return false;
    }
}

bool OpenReader::endContinuous(const Output& out)
{
    CommClose(0);
    return open(out);
}

int OpenReader::reopen(const Output& out)
{
    endContinuous(out);
    return exit_;
}

} // namespace cli
