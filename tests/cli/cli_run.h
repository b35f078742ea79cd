// kt904r as a child process: arguments, stdin text, stdout and stderr collected, exit code.
// stderr can be a terminal (a pseudo-terminal), alone or shared with stdout as on a person's
// screen, and stdout a pipe nobody reads.
#pragma once

#include "start_program.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string input;           // on stdin, then end of file
    bool stderrTerminal = false; // stderr on a pseudo-terminal
    bool stdinTerminal = false;  // stdin on a pseudo-terminal, typed on through terminal()
    bool readStdout = true;      // false: a pipe nobody reads
    std::string program = KT904R_PATH;
    bool sharedTerminal = false; // stdout and stderr on one pseudo-terminal, collected as err()
};

class Child {
public:
    Child(const std::vector<std::string>& args, const Options& options = {}) : readStdout_(options.readStdout)
    {
        int in[2], out[2], err[2];
        if (options.stdinTerminal) {
            ::openpty(&terminal_, &in[0], nullptr, nullptr, nullptr);
            ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
            ::fcntl(in[0], F_SETFD, FD_CLOEXEC);
            in[1] = -1;
        } else {
            ::pipe2(in, O_CLOEXEC);
        }
        ::pipe2(out, O_CLOEXEC);
        int errWrite;
        if (options.stderrTerminal || options.sharedTerminal) {
            ::openpty(&err[0], &errWrite, nullptr, nullptr, nullptr);
            ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
        } else {
            ::pipe2(err, O_CLOEXEC);
            errWrite = err[1];
        }
        support::spawnProgram(options.program, args, pid_, in[0], options.sharedTerminal ? errWrite : out[1], errWrite);
        ::close(in[0]);
        ::close(out[1]);
        ::close(errWrite);
        if (in[1] >= 0) {
            // A child that ends before it reads (a usage error) must not end this process too.
            struct sigaction ignore {}, previous {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, &previous);
            ::write(in[1], options.input.data(), options.input.size());
            ::sigaction(SIGPIPE, &previous, nullptr);
            ::close(in[1]);
        }
        out_ = out[0];
        err_ = err[0];
        // A small pipe, so that one nobody reads is full after a hundred lines.
        if (!readStdout_)
            ::fcntl(out_, F_SETPIPE_SZ, 4096);
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        ::close(err_);
        if (terminal_ >= 0)
            ::close(terminal_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // The terminal side of stdin with stdinTerminal: type on it, read its settings.
    int terminal() const { return terminal_; }

    // Collects stderr until it holds `text` or the time is up.
    bool waitError(const std::string& text, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stderr_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline)
                return false;
            pump(10);
        }
        return true;
    }
    // Whether stdout's pipe, read by nobody, is full within timeoutMs: the child then blocks.
    // Full is less than a line short of its size, since a short write waits to go whole.
    bool waitStdoutFull(int timeoutMs)
    {
        const int size = ::fcntl(out_, F_GETPIPE_SZ);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int queued = 0;
        while (::ioctl(out_, FIONREAD, &queued) == 0 && queued + 128 < size) {
            if (Clock::now() >= deadline)
                return false;
            pump(10);
        }
        return true;
    }

    // The reader of stdout goes away.
    void closeStdout()
    {
        ::close(out_);
        out_ = -1;
        readStdout_ = false;
    }

    // Collects output until stdout holds `text` or the time is up.
    bool waitOutput(const std::string& text, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stdout_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline)
                return false;
            pump(10);
        }
        return true;
    }

    // The exit code once the child ends; -1 when it is still running after timeoutMs.
    int wait(int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline)
                return -1;
            pump(5);
        }
        pump(0);
        return code_;
    }

    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        size_t start = 0, nl;
        while ((nl = stdout_.find('\n', start)) != std::string::npos) {
            all.push_back(stdout_.substr(start, nl - start));
            start = nl + 1;
        }
        return all;
    }

private:
    void pump(int ms)
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (readStdout_)
            drain(out_, stdout_);
        drain(err_, stderr_);
    }

    static void drain(int fd, std::string& into)
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            into.append(buf, static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int code_ = -1;
    int terminal_ = -1;
    bool readStdout_;
    std::string stdout_;
    std::string stderr_;
};

struct Result {
    int code;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
};

inline Result run(const std::vector<std::string>& args, const Options& options = {})
{
    Child child(args, options);
    const int code = child.wait();
    return {code, child.out(), child.err(), child.lines()};
}

} // namespace clitest
