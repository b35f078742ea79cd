// kt904r-sim as a child process for tests: started on a fresh pseudo-terminal, driven through
// its stdin, read through its stdout, stopped when the object goes. Qt-free, header-only.
//
//   kt904r::test::SimProcess sim({"--rate", "20"});
//   setenv("ORVELINK_COM1", sim.path().c_str(), 1);
//   sim.command("out");                 // {ok, lines}
//   sim.waitEvent("beep", 1000);        // the unasked lines, those printed as "* ..."
#pragma once

#include "sim_lines.h"
#include "start_program.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kt904r::test {

class SimProcess : public SimLines {
public:

    static std::string defaultBinary()
    {
#ifdef KT904R_SIM_PATH
        return KT904R_SIM_PATH;
#else
        return "kt904r-sim";
#endif
    }

    explicit SimProcess(const std::vector<std::string>& args = {}, const std::string& binary = defaultBinary())
    {
        start(args, binary);
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The device path from the first line; empty when the simulator did not start.
    const std::string& path() const { return path_; }
    bool started() const { return !path_.empty(); }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Writes text to the simulator's stdin as it is, and reads nothing back.
    bool type(const std::string& text)
    {
        size_t done = 0;
        while (toSim_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(toSim_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return toSim_ >= 0;
    }

    // Ends the simulator's stdin; it keeps serving the line.
    void closeInput()
    {
        if (toSim_ >= 0)
            ::close(toSim_);
        toSim_ = -1;
    }

    // The wait status once exited() has seen the process end.
    int status() const { return status_; }

    // Whether the process has ended (after "quit", say) within timeoutMs.
    bool exited(int timeoutMs)
    {
        if (pid_ <= 0)
            return true;
        if (!reap(std::chrono::milliseconds(timeoutMs)))
            return false;
        pid_ = -1;
        return true;
    }

    // SIGTERM, then SIGKILL if it is still there after two seconds. True when SIGTERM was enough.
    bool stop()
    {
        closeInput();
        bool clean = true;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!reap(std::chrono::seconds(2))) {
                clean = false;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
        if (fromSim_ >= 0)
            ::close(fromSim_);
        fromSim_ = -1;
        return clean;
    }

private:
    void start(const std::vector<std::string>& args, const std::string& binary)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const int rc = support::spawnProgram(binary, args, pid_, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error_ = "cannot start " + binary + ": " + std::strerror(rc);
            return;
        }
        ::fcntl(fromSim_, F_SETFL, O_NONBLOCK);
        std::string first;
        if (nextLine(first, Clock::now() + std::chrono::seconds(5)))
            path_ = first;
        else
            error_ = binary + " printed no device path";
    }

    bool reap(std::chrono::milliseconds patience)
    {
        const auto deadline = Clock::now() + patience;
        do {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < deadline);
        return false;
    }

    bool send(const std::string& text) override
    {
        return toSim_ >= 0 && ::write(toSim_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    bool pump(Clock::time_point deadline) override
    {
        const uint64_t before = received_;
        for (;;) {
            char buf[4096];
            const ssize_t n = fromSim_ < 0 ? 0 : ::read(fromSim_, buf, sizeof buf);
            if (n > 0) {
                split(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN || received_ != before)
                return received_ != before;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            struct pollfd pfd {fromSim_, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left));
        }
    }

    pid_t pid_ = -1;
    int status_ = 0;
    int toSim_ = -1;
    int fromSim_ = -1;
    std::string path_;
    std::string error_;
};

} // namespace kt904r::test
