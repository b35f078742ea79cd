// The simulator and kt904r together, for the kt904r tests.
#pragma once

#include "check.h"
#include "cli_run.h"
#include "sim_process.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <termios.h>

namespace check {

inline std::string show(const std::vector<std::string>& values)
{
    std::string text = "{";
    for (const std::string& v : values)
        text += (text.size() > 1 ? ", " : "") + show(v);
    return text + "}";
}

} // namespace check

namespace clitest {

using kt904r::test::SimProcess;
using Json = nlohmann::ordered_json;


inline const std::string kTag = "04A1B2C3D4E5F607";
inline const std::string kOther = "1122334455667788";
inline const std::string kData = "00112233445566778899AABBCCDDEEFF";
inline const std::string kSectorKey = "A1A2A3A4A5A6";

struct Sim {
    explicit Sim(const std::vector<std::string>& args = {}) : process(args) {}

    // kt904r against this simulator.
    Result kt(std::vector<std::string> args, const Options& options = {})
    {
        return run(device(std::move(args)), options);
    }
    std::vector<std::string> device(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--device", process.path()});
        return args;
    }

    // A counter from the "stats" line.
    unsigned long stat(const std::string& name)
    {
        return static_cast<unsigned long>(process.stat(name));
    }

    // dump -o file, killed outright (SIGKILL) once 10 requests are in: its exit status, or -1
    // when the requests did not come.
    int dumpKilled(const std::string& file)
    {
        const unsigned long before = stat("requests");
        Child dump(device({"dump", "-o", file}));
        if (!waitRequests(before, 10, 10000))
            return -1;
        dump.signal(SIGKILL);
        return dump.wait();
    }

    // Whether the simulator has had `count` more requests than `since` within timeoutMs.
    bool waitRequests(unsigned long since, unsigned long count, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stat("requests") < since + count) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Whether continuous reports have stopped: none comes in the next 100 ms.
    bool reportsStopped()
    {
        const unsigned long reports = stat("reports");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return stat("reports") == reports;
    }

    // The line settings of the simulator's device, as a program that opens it finds them.
    bool lineSettings(termios& settings)
    {
        const int fd = ::open(process.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool ok = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    // The tag's 64 blocks as the simulator holds them.
    std::vector<std::string> blocks(const std::string& id)
    {
        const SimProcess::Result r = process.command("dump " + id);
        std::istringstream words(r.lines.empty() ? "" : r.lines[0]);
        std::vector<std::string> all;
        std::string word;
        words >> word >> word; // "dump" and the identifier
        while (words >> word)
            all.push_back(word);
        return all;
    }

    SimProcess process;
};

inline std::string temporaryPath(const std::string& name)
{
    return "/tmp/kt904r-test-" + std::to_string(::getpid()) + "-" + name;
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void spit(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// For the cases of several groups: a block of tag A (dump_test.cpp), the blocks a restore
// verified, a key, a dump file's parts.
inline const std::string kBlockA5 = "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5";

inline std::vector<std::string> verifiedBlocks(const Result& r)
{
    std::vector<std::string> blocks;
    for (const std::string& line : r.lines) {
        if (line.size() > 3 && line.substr(3) == "verified")
            blocks.push_back(line.substr(0, 2));
    }
    return blocks;
}

inline const std::string kKey = "7C41D9A2E05B";

inline const std::string kDumpHead = "{\"format\": \"kt904r-dump 1\", \"uid\": \"" + kTag + "\"";

inline std::string blockLine(int b, const std::string& data)
{
    return std::string("{\"block\": \"") + "0123"[b / 16] + "0123456789ABCDEF"[b % 16] + "\", \"data\": \"" + data + "\"}";
}

// A dump of kTag whose blocks 01-3F all hold data.
inline std::string fullDump(const std::string& data)
{
    std::string blocks;
    for (int b = 1; b < 64; ++b)
        blocks += std::string(b > 1 ? ",\n" : "") + blockLine(b, data);
    return kDumpHead + ", \"blocks\": [" + blocks + "]}";
}

// Every command, as a user types it after the port.
struct Command {
    std::vector<std::string> args;
    std::string input;     // stdin (the key)
    std::string firstLine; // stdout on success; empty: not looked at
    bool needsTag;         // fails with "No tag" in an empty field
};

inline std::vector<Command> everyCommand()
{
    return {
        {{"uid"}, "", kTag + " 1", true},
        {{"watch", "--count", "1"}, "", "", false},
        {{"read", "05"}, "", "05 00000000000000000000000000000000", true},
        {{"read", "00"}, "", "00 " + kTag + "0000000000000000", true},
        {{"read", "04-06"}, "", "04 00000000000000000000000000000000", true},
        {{"write", "05", kData}, "", "05 OK", true},
        {{"dump"}, "", "{", true},
        {{"key", "select", "02"}, "", "02 OK", false},
        {{"key", "load", "03"}, kSectorKey + "\n", "03 OK", false},
        {{"key", "temp", "04"}, kSectorKey, "04 OK", false},
        {{"version"}, "", "KT-904R SIM", false},
        {{"reset"}, "", "OK", false},
        {{"beep"}, "", "OK", false},
    };
}

} // namespace clitest
