// kt904r as a benchmark's child (KT904R_PATH): its exit code once it ends, and a `kt904r session`
// as a coprocess, lines in, lines out up to each status.
#pragma once

#include "start_program.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Waits for the process: its exit code, or 128 + the signal that ended it.
inline int reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Session {
public:
    // kt904r with these arguments, its stderr into the file `errors` when one is named.
    explicit Session(const std::vector<std::string>& args, const std::string& errors = {})
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        const int err = errors.empty() ? -1 : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (support::spawnProgram(KT904R_PATH, args, pid_, in[0], out[1], err) != 0)
            pid_ = -1;
        if (err >= 0)
            ::close(err);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Session() { finish(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pid_t pid() const { return pid_; }

    bool send(const std::string& lines) { return ::write(in_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()); }

    // The next "status ..." line, the lines before it passed over; empty once the output ends.
    std::string status()
    {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl == std::string::npos) {
                char buf[4096];
                const ssize_t n = ::read(out_, buf, sizeof buf);
                if (n <= 0)
                    return {};
                buffer_.append(buf, static_cast<size_t>(n));
                continue;
            }
            const std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.rfind("status ", 0) == 0)
                return line;
        }
    }

    // Ends its input and waits for it: its exit code, -1 when it never started.
    int finish()
    {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
        const int code = pid_ > 0 ? reap(pid_) : -1;
        pid_ = -1;
        if (out_ >= 0)
            ::close(out_);
        out_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

} // namespace bench
