// Debian's mosquitto broker for the --publish tests and benchmarks, started on free loopback
// ports with a configuration of its own, made at start in a directory of its own: a password
// file, an ACL that lets each station write only under fleet/ITS-NAME/, persistence (so that a
// restart keeps the recorder's session), and a TLS listener whose certificate a CA made now
// signed (for "localhost" only). Stopped and its directory removed when it goes.
#pragma once

#include "start_program.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fleettest {

using Clock = std::chrono::steady_clock;

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A loopback port nobody listens on now.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A program's exit status, or -1 when it could not start.
inline int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log)
{
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = -1;
    const int rc = support::spawnProgram(program, args, pid, -1, out, out);
    ::close(out);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The users the password file holds: s01 ... s20 (stations), recorder (reads everything), each
// with the password "pw-" and its name.
inline std::string stationName(int n)
{
    return (n < 10 ? "s0" : "s") + std::to_string(n);
}

class Broker {
public:
    static constexpr int kStations = 20;

    Broker() : dir_(makeDirectory()), port_(freePort()), tlsPort_(freePort())
    {
        std::string users = "recorder:pw-recorder\n";
        for (int n = 1; n <= kStations; ++n)
            users += stationName(n) + ":pw-" + stationName(n) + "\n";
        writeFile(dir_ + "/passwd", users);
        ok_ = runProgram("mosquitto_passwd", {"-U", dir_ + "/passwd"}, dir_ + "/setup.log") == 0;
        // s01 may also write limit/s01/status, but nothing else under limit/: a station there
        // connects, and the broker refuses each of its reports.
        writeFile(dir_ + "/acl", "pattern write fleet/%u/#\n"
                                 "user recorder\ntopic readwrite fleet/#\ntopic read limit/#\n"
                                 "user s01\ntopic write limit/s01/status\n");
        ok_ = ok_ && makeCertificates();
        // A port free when chosen may be another test's by the time the broker binds it.
        bool started = false;
        for (int attempt = 0; ok_ && !started && attempt < 3; ++attempt) {
            if (attempt > 0) {
                port_ = freePort();
                tlsPort_ = freePort();
            }
            writeConfig();
            started = start();
        }
        ok_ = ok_ && started;
    }

    ~Broker()
    {
        stop(SIGKILL);
        runProgram("rm", {"-rf", dir_}, "/dev/null");
    }

    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string url(const std::string& prefix = "fleet") const { return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix; }
    std::string tlsUrl(const std::string& host = "localhost") const
    {
        return "mqtts://" + host + ":" + std::to_string(tlsPort_) + "/fleet";
    }
    std::string ca() const { return dir_ + "/ca.crt"; }
    std::string otherCa() const { return dir_ + "/other-ca.crt"; }
    std::string log() const { return readFile(dir_ + "/broker.log"); }

    // A --mqtt-auth file for a user, with this password (default: the right one).
    std::string authFile(const std::string& user, const std::string& password = "", mode_t mode = 0600) const
    {
        const std::string path = dir_ + "/auth-" + user + "-" + std::to_string(++authFiles_);
        writeFile(path, user + ":" + (password.empty() ? "pw-" + user : password) + "\n", mode);
        return path;
    }

    // The broker's process, started until it accepts connections.
    bool start()
    {
        const int log = ::open((dir_ + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int rc = support::spawnProgram("mosquitto", {"-c", dir_ + "/mosquitto.conf"}, pid_, -1, log, log);
        ::close(log);
        if (rc != 0)
            return false;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!accepting(port_)) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (Clock::now() >= deadline) {
                stop(SIGKILL);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Ends the broker (SIGTERM lets it save its sessions and queued messages first).
    void stop(int signal = SIGTERM)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void writeConfig() const
    {
        std::string conf = std::string("per_listener_settings false\nallow_anonymous false\n")
                           + "password_file " + dir_ + "/passwd\nacl_file " + dir_ + "/acl\n"
                           + "persistence true\npersistence_location " + dir_ + "/\n"
                           // Not 0 ("no limit"): with it this mosquitto drops a client whose
                           // publish its ACL denies.
                           + "max_queued_messages 1000000\n"
                           "listener " + std::to_string(port_) + " 127.0.0.1\n"
                           "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n"
                           "cafile " + dir_ + "/ca.crt\ncertfile " + dir_ + "/server.crt\nkeyfile " + dir_ + "/server.key\n";
        // As root the broker would become the user mosquitto, who cannot read this directory.
        if (::getuid() == 0)
            conf += "user root\n";
        writeFile(dir_ + "/mosquitto.conf", conf);
    }

    static std::string makeDirectory()
    {
        char path[] = "/tmp/kt904r-broker-XXXXXX";
        return ::mkdtemp(path) ? path : "";
    }

    bool makeCertificates()
    {
        const std::string d = dir_ + "/";
        writeFile(d + "server.ext", "subjectAltName=DNS:localhost\n");
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "set -e; cd " + d + "; exec >>setup.log 2>&1\n"
            "openssl req -x509 " + ec + " -keyout ca.key -out ca.crt -days 2 -subj /CN=kt904r-test-ca\n"
            "openssl req -x509 " + ec + " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=kt904r-other-ca\n"
            "openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=localhost\n"
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
            "-extfile server.ext\n";
        return runProgram("sh", {"-c", script}, "/dev/null") == 0;
    }

    std::string dir_;
    int port_;
    int tlsPort_;
    pid_t pid_ = -1;
    bool ok_ = false;
    mutable int authFiles_ = 0;
};

// mosquitto_sub as the recorder, every message under fleet/ and limit/ with its topic, one a
// line in a file; a persistent session (MQTT 3.1.1, clean session off), so that what comes
// while it reconnects after a broker's restart is kept for it.
class Recorder {
public:
    explicit Recorder(const Broker& broker) : broker_(broker), file_(broker.dir() + "/recorded")
    {
        const int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open((broker.dir() + "/recorder.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        support::spawnProgram("mosquitto_sub",
                              {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-V", "mqttv311", "-i", "recorder",
                               "-c", "-q", "1", "-u", "recorder", "-P", "pw-recorder", "-t", "fleet/#", "-t", "limit/#", "-v"},
                              pid_, -1, out, err);
        ::close(out);
        ::close(err);
        // Subscribed once a probe it sends itself comes back.
        ready_ = waitFor([&] {
            runProgram("mosquitto_pub", {"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-q", "1", "-u", "recorder",
                                         "-P", "pw-recorder", "-t", "fleet/probe", "-m", "probe"},
                       "/dev/null");
            return text().find("fleet/probe") != std::string::npos;
        });
    }
    ~Recorder()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool ready() const { return ready_; }
    std::string text() const { return readFile(file_); }

    // Polls `done` until it holds or 30 s pass.
    template <typename Done>
    static bool waitFor(Done done, int timeoutMs = 30000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    const Broker& broker_;
    std::string file_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace fleettest
