// kt904r-sim for tests built as Windows programs and run under Wine: the Linux simulator,
// started through Wine's launch of Unix programs, on one of the ports COM1..COMn that the
// Wine prefix maps to the links in $KT904R_SIM_PORTS (a Unix directory: comN -> the
// simulator's pseudo-terminal). The same interface as sim_process.h.
//
// Wine hands a Unix child no anonymous pipe, but a socket: the simulator's stdin and stdout
// are one end of a loopback connection. Wine starts a Unix program through a double fork, so
// that it cannot be tied to its parent's life (a parent-death signal would come at once or
// never); "quit" ends it, and timeout(1) bounds what a killed test program leaves behind.
#pragma once

#include "sim_lines.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace kt904r::test {

class SimProcess : public SimLines {
public:

    static constexpr int kPorts = 32; // as many as the Wine prefix maps
    static constexpr int kLifetimeSeconds = 600; // far more than any test program runs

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

    // The Windows name of the port the simulator serves; empty when it did not start.
    const std::string& path() const { return path_; }
    bool started() const { return !path_.empty(); }
    const std::string& error() const { return error_; }

    void closeInput()
    {
        if (inputOpen_)
            ::shutdown(socket_, SD_SEND);
        inputOpen_ = false;
    }

    // Whether the simulator has ended (its end of the connection closed) within timeoutMs.
    bool exited(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ended_ && pump(deadline)) {
        }
        return ended_;
    }

    // "quit" on its stdin: there are no signals for a Windows program to send a Unix one.
    bool stop()
    {
        if (socket_ == INVALID_SOCKET)
            return true;
        if (inputOpen_)
            ::send(socket_, "quit\n", 5, 0);
        closeInput();
        const bool clean = exited(2000);
        ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
        if (slot_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(slot_);
        slot_ = INVALID_HANDLE_VALUE;
        return clean;
    }

private:
    static std::string windowsPath(const std::string& unixPath)
    {
        std::string path = "Z:" + unixPath;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
    }

    // Each simulator holds a port for as long as it lives, against the other test programs too:
    // a lock file opened for this process alone, gone with its handle.
    bool claimPort(const std::string& ports)
    {
        for (int n = 1; n <= kPorts; ++n) {
            // Not "comN.lock": Windows takes that name for the device COMn itself.
            const std::string lock = windowsPath(ports + "/slot" + std::to_string(n) + ".lock");
            slot_ = ::CreateFileA(lock.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (slot_ != INVALID_HANDLE_VALUE) {
                port_ = n;
                return true;
            }
        }
        return false;
    }

    bool connectedPair(SOCKET& mine, SOCKET& theirs)
    {
        WSADATA wsa;
        if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
            return false;
        SOCKET listener = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        theirs = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0); // no overlapped: a std handle
        const bool ok = listener != INVALID_SOCKET && theirs != INVALID_SOCKET
            && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0
            && ::connect(theirs, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && (mine = ::accept(listener, nullptr, nullptr)) != INVALID_SOCKET;
        if (listener != INVALID_SOCKET)
            ::closesocket(listener);
        return ok;
    }

    void start(const std::vector<std::string>& args, const std::string& binary)
    {
        const char* ports = std::getenv("KT904R_SIM_PORTS");
        if (!ports || !*ports) {
            error_ = "KT904R_SIM_PORTS names no directory of port links (run under tests/windows/wine.sh)";
            return;
        }
        if (!claimPort(ports)) {
            error_ = "all " + std::to_string(kPorts) + " simulator ports are taken";
            return;
        }
        SOCKET theirs = INVALID_SOCKET;
        if (!connectedPair(socket_, theirs)) {
            error_ = "cannot connect to the simulator: error " + std::to_string(::WSAGetLastError());
            return;
        }
        std::string commandLine = "timeout " + std::to_string(kLifetimeSeconds) + " \"" + binary + "\" --link \"" + ports + "/port"
            + std::to_string(port_) + "\"";
        for (const std::string& a : args)
            commandLine += " \"" + a + "\"";
        ::SetHandleInformation(reinterpret_cast<HANDLE>(theirs), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOA startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
        startup.hStdOutput = reinterpret_cast<HANDLE>(theirs);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process {};
        const BOOL created = ::CreateProcessA(windowsPath("/usr/bin/timeout").c_str(), commandLine.data(), nullptr,
                                              nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        const DWORD why = ::GetLastError();
        ::closesocket(theirs);
        if (!created) {
            error_ = "cannot start " + binary + ": error " + std::to_string(why);
            return;
        }
        // Wine makes no handles for a Unix process and leaves stack garbage in `process`: never
        // closed, since that value can be a handle of this program's own (a simulator's socket).
        inputOpen_ = true;
        std::string first;
        if (nextLine(first, Clock::now() + std::chrono::seconds(5)))
            path_ = "\\\\.\\COM" + std::to_string(port_);
        else
            error_ = binary + " printed no device path";
    }

    bool send(const std::string& text) override
    {
        return inputOpen_ && ::send(socket_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
    }

    bool pump(Clock::time_point deadline) override
    {
        const uint64_t before = received_;
        while (!ended_ && received_ == before) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval timeout {static_cast<long>(left > 0 ? left / 1000 : 0), static_cast<long>(left > 0 ? left % 1000 * 1000 : 0)};
            if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0)
                return false;
            char buf[4096];
            const int n = ::recv(socket_, buf, sizeof buf, 0);
            if (n <= 0)
                ended_ = true;
            else
                split(buf, static_cast<size_t>(n));
        }
        return received_ != before;
    }

    SOCKET socket_ = INVALID_SOCKET;
    HANDLE slot_ = INVALID_HANDLE_VALUE;
    int port_ = 0;
    bool inputOpen_ = false;
    bool ended_ = false;
    std::string path_;
    std::string error_;
};

} // namespace kt904r::test
