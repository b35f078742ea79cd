#include "session.h"

#include "reader.h"

#include <csignal>
#include <cstdlib>

namespace cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int signal)
{
    stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

// CommOpen's reasons that are about the device, not the reader behind it.
bool portFailure(const std::string& reason)
{
    for (const char* text : {"No such port", "No device", "Permission denied", "Not a serial device", "In use", "Open failed"}) {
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
    return reason == "Auth failed";
}

Port::Port(const Where& where, const Output& out) : number_(where.port)
{
    if (!where.device.empty()) {
        // The library names COMn's device after ORVELINK_COM<n>.
        ::setenv("ORVELINK_COM1", where.device.c_str(), 1);
        number_ = 1;
    }
    open(out);
}

Port::~Port()
{
    CommClose(0);
}

bool Port::open(const Output& out)
{
    if (CommOpen(0, number_) != 0) {
        exit_ = kSuccess;
        return true;
    }
    const Texts texts = lastTexts();
    out.error("cannot open COM" + std::to_string(number_) + ": " + texts.received);
    // A device that opened but whose reader did not take the hello is a reader that did not answer.
    exit_ = portFailure(texts.received) ? kNoPort : kReaderFailed;
    return false;
}

bool Port::endContinuous(const Output& out)
{
    CommClose(0);
    return open(out);
}

StopSignals::StopSignals()
{
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    // No SA_RESTART: a write to a pipe nobody reads must give way to Ctrl-C.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i)
        sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals()
{
    for (size_t i = 0; i < 3; ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
}

bool StopSignals::requested()
{
    return stopSignal != 0;
}

} // namespace cli
