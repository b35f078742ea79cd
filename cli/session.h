// The reader as kt904r holds it: the port opened for one command and closed after it,
// the library's texts, and a clean stop on Ctrl-C.
#pragma once

#include "output.h"

#include <string>

namespace cli {

enum Exit {
    kSuccess = 0,
    kReaderFailed = 1, // refused, did not answer, or the line went
    kUsage = 2,        // nothing was sent
    kNoPort = 3,
    kInterrupted = 130,
};

struct Where {
    int port = 1;       // COMn
    std::string device; // names the device directly when set
};

struct Texts {
    std::string sent;
    std::string received;
};

// The library's texts of the last command: on failure the reason.
Texts lastTexts();

// Reasons a tag gives for one block while the rest of the tag can still be read.
bool blockRefused(const std::string& reason);

// The open port, closed when it goes. Opening failed when exitCode() is not kSuccess.
class Port {
public:
    Port(const Where& where, const Output& out);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int exitCode() const { return exit_; }
    // Opens and closes the port once more: opening says hello, which ends continuous mode
    // without a reset (that would clear the temporary keys).
    bool endContinuous(const Output& out);

private:
    bool open(const Output& out);

    int number_;
    int exit_ = kSuccess;
};

// SIGINT, SIGTERM and SIGHUP ask for a stop while it lives; a second signal acts as usual.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool requested();
};

} // namespace cli
