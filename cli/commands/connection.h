// kt904r's hold on the reader: where it is, the reader opened for one command (or one session)
// and closed after it, the library's texts, and the exit codes.
#pragma once

#include "program/os.h"
#include "program/output.h"

#include <functional>
#include <string>

namespace cli {

using os::StopSignals;

enum Exit {
    kSuccess = 0,
    kReaderFailed = 1, // refused, did not answer, or the line went
    kUsage = 2,        // nothing was sent
    kNoPort = 3,
    kNotPublished = 4, // --publish: messages that did not reach the broker (the count on stderr)
    kInterrupted = 130,
};

struct Where {
    int port = 1;       // COMn
    std::string device; // names the device directly when set
    double wait = 0;    // seconds to wait for a port another program holds
};

struct Texts {
    std::string sent;
    std::string received;
};

// The library's texts of the last command: on failure the reason.
Texts lastTexts();

// Reasons a tag gives for one block while the rest of the tag can still be read.
bool blockRefused(const std::string& reason);

// The COMn whose device `where` names: --device is COM1's, as ORVELINK_COM1 tells the library.
int comNumber(const Where& where);

// One try at opening the device: empty when it opened, else why not in reader.h's words.
using OpenTry = std::function<std::string()>;

// Tries until the device opens or fails for another reason than being in use, for up to --wait's
// seconds or until a stop; the library's words on the tries after the first are muted, being the
// same again. kSuccess when it opened; else its exit code, said on stderr in the same words for
// every command.
int openWaiting(const Where& where, const Output& out, const OpenTry& tryOpen);

// The reader opened through the library (CommOpen), closed when it goes. Opening failed when
// exitCode() is not kSuccess.
class OpenReader {
public:
    OpenReader(const Where& where, const Output& out);
    ~OpenReader();
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;

    int exitCode() const { return exit_; }
    // Opens and closes the port once more: opening says hello, which ends continuous mode
    // without a reset (that would clear the temporary keys).
    bool endContinuous(const Output& out);
    // Closes the line and opens it again, as a new one (an adapter unplugged and back): the
    // exit code of the open.
    int reopen(const Output& out);

private:
    bool open(const Output& out);

    Where where_;
    int number_;
    int exit_ = kSuccess;
};

} // namespace cli
