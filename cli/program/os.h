// What kt904r asks of the OS, behind plain C++ types: one file per OS implements it
// (os_posix.cpp, os_win.cpp), os.cpp what both do alike. Elsewhere in cli/ only the tester's
// port and the MQTT client's thread (its signal mask) call the OS directly.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace cli::os {

// First thing in main: stdin, stdout and stderr are open (a closed one is taken by the null
// device, opened so that writing to it fails, so no port gets its number), a closed pipe is a
// failed write rather than a death, and the process leaves no core file that could hold a key
// (where it cannot make sure of that, it says why and ends, exit code 125).
void prepareProcess();

enum class Stream { In, Out, Err };

bool isTerminal(Stream stream);
// Whether a terminal there takes escape sequences (ESC[K erases the rest of the line): a POSIX
// terminal does; a Windows console is drawn on with spaces and carriage returns, which every
// console takes (Wine's accepts the terminal mode and still prints the escapes).
bool takesEscapes(Stream stream);
// All of text, or the OS's words for why not. A stop request (StopSignals) ends a blocked write.
std::string writeAll(Stream stream, const std::string& text);
void setEnvironment(const std::string& name, const std::string& value);
// Now, in UTC, as 2026-01-31T12:00:00Z.
std::string utcNow();
// Clears memory that held a key, in a way the compiler keeps.
void wipe(void* data, std::size_t size);
// Whether the file at path is this process's stdin ("-", /dev/stdin, /proc/self/fd/0, a
// file stdin was redirected from, the console): the same file, not the same name.
bool isStdin(const std::string& path);

// stderr goes to the null device while it lives: the library's line for each of many tries.
class MutedStderr {
public:
    MutedStderr();
    ~MutedStderr();
    MutedStderr(const MutedStderr&) = delete;
    MutedStderr& operator=(const MutedStderr&) = delete;

private:
    int saved_ = -1;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, a kill, a hang-up, Ctrl-\) ask for a stop while
// one lives, instead of ending the program with the port or the terminal half set; a second
// signal acts as usual.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool requested();
};

// A file read by kt904r: "" and "-" are stdin. A FIFO does not block the open.
class Input {
public:
    explicit Input(const std::string& path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Empty once open, else the OS's words.
    const std::string& error() const { return error_; }
    bool terminal() const;
    bool regular() const;
    bool directory() const;
    // A regular file that others than its owner may read.
    bool readableByOthers() const;
    // Bytes read into buf, 0 at the end, -1 on an error (error() says) or a stop request.
    long readSome(char* buf, std::size_t size);

private:
    friend class NoEcho;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// The terminal's echo off while it lives, when input is a terminal; put back however it ends.
class NoEcho {
public:
    explicit NoEcho(Input& input);
    ~NoEcho();
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A file that appears whole or not at all. The constructor checks the place before anything
// is sent: only a regular file is replaced (keeping its mode), a new one gets the umask's,
// and nothing is left behind however the program ends.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Empty while all is well, else why the file cannot be written.
    const std::string& error() const { return error_; }
    // The text, whole, under the path's name; false (error() says why) where it cannot be.
    bool commit(const std::string& text);

private:
    static const char kNotRegular[];

    struct Impl;
    // The OS's part of commit: "" once the text stands whole under the path's name, else why not.
    std::string replaceWith(const std::string& text);

    std::unique_ptr<Impl> impl_;
    std::string error_;
};

} // namespace cli::os
