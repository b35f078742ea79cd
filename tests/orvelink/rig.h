// The library against a simulator on a fresh pseudo-terminal: the fixture of the line tests.
#pragma once

#include "check.h"
#include "reader.h"
#include "sim_process.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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
        const SimProcess::Result r = sim.command("stats");
        if (!r.ok || r.lines.empty())
            return ~uint64_t{0};
        const std::string& line = r.lines[0];
        const size_t at = line.find(" " + name + "=");
        if (at == std::string::npos)
            return ~uint64_t{0};
        return std::stoull(line.substr(at + name.size() + 2), nullptr, name == "report-seq" ? 16 : 10);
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
        char name[] = "/tmp/orvelink-stderr-XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        if (file_ >= 0)
            ::close(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text()
    {
        restore();
        std::string out;
        char buf[4096];
        ::lseek(file_, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::read(file_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    int file_ = -1;
    int saved_ = -1;
};

} // namespace rig
