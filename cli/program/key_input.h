// A key read from a file, stdin or a session's next line, wiped from memory when it goes.
#pragma once

#include "output.h"

#include <string>

namespace cli {

class Secret {
public:
    Secret() = default;
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string& text() { return text_; }

private:
    std::string text_;
};

// Where a session's lines come from: the key of a key command is the line after it.
class Lines {
public:
    enum Got { kLine, kTooLong, kEnd };
    virtual ~Lines() = default;
    // The next line without its newline. One too long to be a command or a key is taken whole
    // but kept only in part (kTooLong), so that its rest is never read as lines of its own.
    virtual Got next(std::string& line) = 0;
};

// Reads the key from keyFile, else from the session's next line, else from stdin; on a
// terminal (stdin, or a key file that is one) it asks and does not echo. Warns on stderr when
// others may read the key file. Empty on success, else why not; the message never holds the key.
std::string readKey(const std::string& keyFile, Secret& key, const Output& out, Lines* session = nullptr);

// Takes a session's next line, a key command's key that is not used, and wipes it.
void skipKeyLine(Lines& session);

// Trims blanks around a key, wiping every copy.
void trimKey(std::string& text);

// The warning for a key file that others may read; empty when it is private.
std::string keyFileWarning(const std::string& keyFile);

} // namespace cli
