// A key read from a file or stdin, wiped from memory when it goes.
#pragma once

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

// Reads the key from keyFile, or from stdin when it is empty (without echo on a terminal).
// Empty on success, else why it could not be read; the message never holds the key.
std::string readKey(const std::string& keyFile, Secret& key);

} // namespace cli
