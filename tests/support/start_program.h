// Starting a test's or a benchmark's child program with its standard streams on given descriptors.
#pragma once

#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace support {

// Runs `program` (looked up on PATH unless it has a slash) with `args` after it, its stdin, stdout
// and stderr on these descriptors (-1 leaves that one as this process has it). Returns 0 or the
// error number of the failure.
inline int spawnProgram(const std::string& program, const std::vector<std::string>& args, pid_t& pid,
                        int in, int out, int err = -1)
{
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const int fds[] = {in, out, err};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0)
            ::posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

} // namespace support
