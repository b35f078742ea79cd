// The library against a simulator on a fresh pseudo-terminal: the fixture of the line tests.
#pragma once

#include "check.h"
#include "reader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "sim_process_win.h"
#include <io.h>
// msvcrt's own _putenv, whose environment the library's getenv reads.
inline int setenv(const char* name, const char* value, int) { return _putenv((std::string(name) + "=" + value).c_str()); }
inline int unsetenv(const char* name) { return _putenv((std::string(name) + "=").c_str()); }
#else
#include "sim_process.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace rig {

using Clock = std::chrono::steady_clock;
using kt904r::test::SimProcess;

const std::string kTag = "04A1B2C3D4E5F607"; // the simulator's default tag
const std::string kDefaultKey = "FFFFFFFFFFFF";

struct Texts {
    std::string sent;
    std::string received;
};

inline Texts lastExchange()
{
    char cmd[READER_CMDBUF_SIZE] = {};
    char data[READER_DATABUF_SIZE] = {};
    int32_t scratch = 0;
    CommGetReturnData(0, &scratch, cmd, data);
    return {cmd, data};
}

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every command operation once, on block 5 and the given slot, with the header it sends.
// The buffers are the caller's and must outlive the calls.
struct Command {
    std::string sent;
    std::function<int32_t()> call;
};

struct CommandBuffers {
    char data[READER_DATABUF_SIZE] = {};
    char key[13] = "FFFFFFFFFFFF";
    char block[33] = "00112233445566778899AABBCCDDEEFF";
};

inline std::vector<Command> everyCommand(CommandBuffers& b, int slot)
{
    char s[8];
    std::snprintf(s, sizeof s, "%02X", slot);
    const std::string ss = s;
    return {
        {"A0", [] { return CommTagIDAutoGet(0); }},
        {"A1", [&b] { return CommTagIDGet(0, b.data, 1); }},
        {"K0 05", [&b] { return CommReadBlock(0, 5, b.data); }},
        {"K1 05", [&b] { return CommWriteBlock(0, 5, b.block); }},
        {"K2 " + ss, [slot] { return CommSelectKey(0, slot); }},
        {"K3 " + ss, [&b, slot] { return CommLoadKey(0, slot, b.key); }},
        {"K4 " + ss, [&b, slot] { return CommTempKey(0, slot, b.key); }},
        {"E1", [&b] { return CommVersion(0, b.data); }},
        {"E2", [] { return CommReset(0); }},
        {"E3", [] { return CommBuzzerBeep(0); }},
    };
}

// Every command operation succeeding against the simulator's default tag, in an order where each
// one's result is known: the sent header, the call (given a data buffer), the received text, and
// whether the call also writes that text into its buffer. `key` and `block` are the caller's.
struct Success {
    const char* sent;
    std::function<int32_t(char*)> call;
    std::string received;
    bool writesDataBuf;
};

const std::string kData = "00112233445566778899AABBCCDDEEFF"; // what `block` writes to block 01
const std::string kZeros(32, '0');

inline std::vector<Success> everySuccess(char* key, char* block)
{
    return {
        {"A1", [](char* d) { return CommTagIDGet(0, d, 1); }, "1" + kTag, true},
        {"K0 00", [](char* d) { return CommReadBlock(0, 0, d); }, "K000" + kTag + std::string(16, '0'), true},
        {"K0 3F", [](char* d) { return CommReadBlock(0, 63, d); }, "K03F" + kZeros, true},
        {"K1 01", [block](char*) { return CommWriteBlock(0, 1, block); }, "OK", false},
        {"K0 01", [](char* d) { return CommReadBlock(0, 1, d); }, "K001" + kData, true},
        {"K2 20", [](char*) { return CommSelectKey(0, 32); }, "OK", false},
        {"K3 01", [key](char*) { return CommLoadKey(0, 1, key); }, "OK", false},
        {"K4 20", [key](char*) { return CommTempKey(0, 32, key); }, "OK", false},
        {"E1", [](char* d) { return CommVersion(0, d); }, "KT-904R SIM 1.0", true},
        {"E2", [](char*) { return CommReset(0); }, "OK", false},
        {"E3", [](char*) { return CommBuzzerBeep(0); }, "OK", false},
        {"A0", [](char*) { return CommTagIDAutoGet(0); }, "OK", false},
    };
}

#ifdef _WIN32
const std::string kNullDevice = "NUL";
#else
const std::string kNullDevice = "/dev/null";
#endif

// Whether the program, run with one argument, exits with 0.
inline bool programSucceeds(const std::string& path, const std::string& arg)
{
#ifdef _WIN32
    std::string commandLine = "\"" + path + "\" " + arg;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // No application name: Windows looks for the program beside this one first.
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code == 0;
#else
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// A new empty directory of its own; the caller removes it.
inline std::string tempDir()
{
    static std::mt19937 random(std::random_device {}());
    for (;;) {
        const auto dir = std::filesystem::temp_directory_path() / ("orvelink-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(dir))
            return dir.string();
    }
}

// A simulator whose device keeps its name when it is unplugged and plugged again.
#ifdef _WIN32
struct PluggableSim {
    SimProcess sim; // its port has a fixed name anyway
    std::string path() const { return sim.path(); }
};
#else
struct PluggableSim {
    ~PluggableSim()
    {
        sim.stop();
        std::filesystem::remove_all(dir);
    }
    std::string dir = tempDir();
    SimProcess sim{{"--link", dir + "/ttyKT"}};
    std::string path() const { return dir + "/ttyKT"; }
};
#endif

// A simulator mapped to COM<port> and opened.
class Rig {
public:
    explicit Rig(const std::vector<std::string>& args = {}, int port = 1) : sim(args)
    {
        setenv(("ORVELINK_COM" + std::to_string(port)).c_str(), sim.path().c_str(), 1);
        opened = sim.started() && CommOpen(0, port) != 0;
        if (!opened)
            std::fprintf(stderr, "rig: could not open the simulator: %s\n", sim.error().c_str());
    }
    ~Rig() { CommClose(0); }

    // A counter of the simulator's "stats" line.
    uint64_t stat(const std::string& name)
    {
        return sim.stat(name);
    }

    // The simulator's own copy of a block of the tag, from its dump.
    std::vector<std::string> dump(const std::string& id = kTag)
    {
        const SimProcess::Result r = sim.command("dump " + id);
        std::vector<std::string> words;
        if (!r.ok || r.lines.empty())
            return words;
        std::string word;
        for (const char c : r.lines[0] + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        // "dump", the identifier, then the 64 blocks.
        return words.size() == 66 ? std::vector<std::string>(words.begin() + 2, words.end()) : std::vector<std::string>{};
    }

    SimProcess sim;
    bool opened = false;
};

// What the library prints on stderr while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        temp_ = std::tmpfile();
        file_ = temp_ ? fileno(temp_) : -1;
        saved_ = ::dup(fileno(stderr));
        ::dup2(file_, fileno(stderr));
    }
    ~StderrCapture()
    {
        restore();
        if (temp_)
            std::fclose(temp_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text()
    {
        restore();
        std::string out;
        char buf[4096];
        ::lseek(file_, 0, SEEK_SET);
        int n;
        while ((n = static_cast<int>(::read(file_, buf, sizeof buf))) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, fileno(stderr));
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* temp_ = nullptr;
    int file_ = -1;
    int saved_ = -1;
};

// CommOpen with what it printed on stderr, taken before any check can print there.
struct OpenAttempt {
    int32_t status;
    std::string said;
};

inline OpenAttempt openCapturing(int port)
{
    StderrCapture err;
    const int32_t status = CommOpen(0, port);
    return {status, err.text()};
}

} // namespace rig
