#include "key_input.h"

#include "os.h"

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// A key file is one line; anything much longer is not a key file.
constexpr size_t kMaxKeyFile = 256;

// Reads up to kMaxKeyFile bytes (a terminal: one line).
std::string readAll(os::Input& in, std::string& text)
{
    char buf[kMaxKeyFile + 1];
    size_t size = 0;
    std::string why;
    while (size < sizeof buf) {
        const long n = in.readSome(buf + size, sizeof buf - size);
        if (n < 0) {
            why = in.error();
            break;
        }
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
        if (buf[size - 1] == '\n' && in.terminal())
            break;
    }
    if (why.empty())
        text.assign(buf, size > kMaxKeyFile ? kMaxKeyFile + 1 : size);
    os::wipe(buf, sizeof buf);
    return why;
}

} // namespace

Secret::~Secret()
{
    os::wipe(text_.data(), text_.size());
}

void skipKeyLine(Lines& session)
{
    Secret line;
    session.next(line.text());
}

void trimKey(std::string& text)
{
    const char* space = " \t\r\n";
    const size_t end = text.find_last_not_of(space);
    const size_t start = text.find_first_not_of(space);
    if (end == std::string::npos) {
        os::wipe(text.data(), text.size());
        text.clear();
        return;
    }
    std::string kept = text.substr(start, end - start + 1);
    os::wipe(text.data(), text.size());
    text.swap(kept);
    os::wipe(kept.data(), kept.size());
}

std::string keyFileWarning(const std::string& keyFile)
{
    os::Input in(keyFile);
    if (!in.readableByOthers())
        return {};
    return "warning: others may read the key file " + keyFile + " (chmod 600 it)";
}

std::string readKey(const std::string& keyFile, Secret& key, const Output& out, Lines* session)
{
    const std::string source = keyFile.empty() ? "stdin" : "the key file " + keyFile;
    os::Input in(keyFile);
    if (!in.error().empty())
        return "cannot read " + source + ": " + in.error();
    if (in.directory())
        return "cannot read " + source + ": " + std::strerror(EISDIR);
    if (const std::string warning = keyFileWarning(keyFile); !keyFile.empty() && !warning.empty())
        out.error(warning);
    std::string why;
    Lines::Got got = Lines::kLine;
    if (in.terminal()) {
        // A signal at the prompt must not leave the terminal without echo.
        os::StopSignals stop;
        out.prompt("Key (12 hex digits): ");
        os::NoEcho noEcho(in);
        if (session && keyFile.empty())
            got = session->next(key.text());
        else
            why = readAll(in, key.text());
    } else if (session && keyFile.empty()) {
        got = session->next(key.text());
    } else {
        why = readAll(in, key.text());
    }
    // Ctrl-C at the prompt (an interrupted read on POSIX, an aborted one on Windows) is a stop.
    if (os::StopSignals::requested())
        return "no key read: stopped by a signal";
    if (got == Lines::kEnd)
        return "no key given: the session ended before the key's line";
    if (!why.empty())
        return "cannot read " + source + ": " + why;
    if (got == Lines::kTooLong || key.text().size() > kMaxKeyFile)
        return "the key is 12 hex digits; the key text is far longer";
    trimKey(key.text());
    return {};
}

} // namespace cli
