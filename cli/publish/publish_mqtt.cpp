// The MQTT client of --publish, over libmosquitto. Messages wait in a queue of ours, bounded,
// until a connection is up and the library has sent again what it held from the last one;
// then they are handed to the library in order, which keeps each until the broker acknowledges
// it (QoS 1). A thread of ours drives the connection: connecting, reconnecting with back-off
// while the run goes on, and at the end waiting a while for what is left.
#include "publish.h"

#include "program/os.h"
#include "orvelink/hex.h"
#include "commands/connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr auto kEndWait = std::chrono::seconds(10);
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(8);
// A broker that takes the connection but never answers it is given this long.
constexpr auto kConnectAnswer = std::chrono::seconds(5);
constexpr auto kHeld = std::chrono::seconds(5);
constexpr auto kQuietFor = std::chrono::seconds(30);
constexpr int kKeepAlive = 30;
constexpr int kInFlight = 100;

// A QoS 1 message the library cannot send yet it keeps for the connection, saying NO_CONN.
bool taken(int rc)
{
    return rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
}

const char* streamTopic(Stream stream)
{
    return stream == Stream::Reports ? "reports" : "results";
}

// libmosquitto's message without its full stop, for ours to go on.
std::string words(const char* text)
{
    std::string said = text ? text : "";
    if (!said.empty() && said.back() == '.')
        said.pop_back();
    return said;
}

// stderr straight from the client's thread: Output's last error belongs to the run's thread.
void say(const std::string& text)
{
    std::fprintf(stderr, "kt904r: %s\n", orvelink::shown(text).c_str());
}

std::string runId()
{
    std::random_device random;
    const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

struct Credentials {
    std::string user;
    std::string password;
    ~Credentials() { os::wipe(password.data(), password.size()); }
};

// user:password from a file that only its owner may read, as OpenSSH takes a private key.
std::string readCredentials(const std::string& path, Credentials& credentials)
{
    os::Input in(path);
    if (!in.error().empty())
        return "cannot read --mqtt-auth " + path + ": " + in.error();
    if (!in.regular())
        return "--mqtt-auth " + path + " is not a regular file";
    if (in.readableByOthers())
        return "--mqtt-auth " + path + " may be read by others than its owner; it holds a password (chmod 600 "
               + path + ")";
    std::string text;
    char buf[512];
    long n;
    while (text.size() < 4096 && (n = in.readSome(buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    os::wipe(buf, sizeof buf);
    const size_t end = text.find_first_of("\r\n");
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || (end != std::string::npos && colon > end)) {
        os::wipe(text.data(), text.size());
        return "--mqtt-auth " + path + " holds no user:password line";
    }
    credentials.user = text.substr(0, colon);
    credentials.password = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    os::wipe(text.data(), text.size());
    return {};
}

// libmosquitto's set-up, once for the process.
void initLibrary()
{
    static const int once = [] {
        mosquitto_lib_init();
        return std::atexit([] { mosquitto_lib_cleanup(); });
    }();
    (void)once;
}

class MqttPublisher final : public Publisher {
public:
    explicit MqttPublisher(const PublishSetup& setup)
        : setup_(setup), run_(runId()),
          topic_(setup.broker.prefix + "/" + setup.station + "/"), where_(setup.broker.host + ":" + std::to_string(setup.broker.port))
    {
        initLibrary();
        const std::string id = "kt904r-" + run_;
        client_ = mosquitto_new(id.c_str(), true, this);
    }

    ~MqttPublisher() override
    {
        stopThread();
        if (client_)
            mosquitto_destroy(client_);
    }

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Empty once the client runs, else why it cannot.
    std::string start()
    {
        if (!client_)
            return "--publish: cannot make an MQTT client: " + std::string(std::strerror(errno));
        mosquitto_threaded_set(client_, true);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kInFlight);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(client_, onConnect);
        mosquitto_publish_v5_callback_set(client_, onPublish);
        mosquitto_log_callback_set(client_, onLog);
        if (!setup_.options.authFile.empty()) {
            Credentials credentials;
            if (std::string why = readCredentials(setup_.options.authFile, credentials); !why.empty())
                return why;
            if (mosquitto_username_pw_set(client_, credentials.user.c_str(), credentials.password.c_str()) != MOSQ_ERR_SUCCESS)
                return "--mqtt-auth: the user or the password is not UTF-8";
        }
        if (setup_.broker.tls) {
            const std::string& ca = setup_.options.caFile;
            if (!ca.empty() && ::access(ca.c_str(), R_OK) != 0)
                return "cannot read --mqtt-ca " + ca + ": " + std::strerror(errno);
            const int rc = ca.empty() ? mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                      : mosquitto_tls_set(client_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                return "--mqtt-ca " + ca + ": " + words(mosquitto_strerror(rc));
        } else if (!setup_.options.caFile.empty()) {
            return "--mqtt-ca goes with an mqtts:// broker";
        }
        const std::string will = status("offline", nullptr);
        mosquitto_will_set(client_, (topic_ + "status").c_str(), static_cast<int>(will.size()), will.data(), 1, true);
        thread_ = std::thread([this] { drive(); });
        return {};
    }

    void record(const Record& record) override
    {
        if (setup_.stream == Stream::Reports) {
            send(jsonObject(record));
            return;
        }
        records_.push_back(jsonObject(record));
    }

    void commandDone(const std::string* line, const Record& status) override
    {
        Json fields = {{"command", line ? Json(*line) : Json(nullptr)}, {"records", std::move(records_)}};
        for (const auto& [name, value] : status)
            fields[name] = value;
        // A parser's message quotes the line, which may be a key typed where a command goes.
        if (!line && fields.contains("error"))
            fields["error"] = "the line is not a command (the station's stderr says why)";
        records_ = Json::array();
        send(fields);
    }

    int finish() override
    {
        if (!thread_.joinable())
            return kNotPublished;
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back({0, topic_ + "status", status("offline", &seq_)});
            finishing_ = true;
            endBy_ = Clock::now() + kEndWait;
        }
        handOver();
        changed_.notify_all();
        thread_.join();
        return summary();
    }

private:
    struct Pending {
        long seq; // 0 for a status message
        bool status = false;
    };

    struct Waiting {
        long seq; // 0 for a status message (retained)
        std::string topic;
        std::string payload;
    };

    // {"station", "run", "seq", "status"}: seq is the last one given before it; the will's is
    // null, as the broker sends it at an unknown point.
    std::string status(const char* state, const long* last) const
    {
        const Json message = {{"station", setup_.station}, {"run", run_}, {"seq", last ? Json(*last) : Json(nullptr)},
                              {"status", state}};
        return message.dump();
    }

    void send(const Json& fields)
    {
        long seq;
        {
            std::lock_guard lock(mutex_);
            seq = ++seq_;
            if (static_cast<long>(pending_.size() + waiting_.size()) >= setup_.options.queue) {
                // The message keeps its number: a consumer sees the gap.
                if (dropped_++ == droppedSaid_)
                    say("the queue is full (" + std::to_string(setup_.options.queue) + " messages waiting for " + where_
                        + "): message " + std::to_string(seq) + " dropped");
                return;
            }
            if (dropped_ > droppedSaid_ + 1)
                say(std::to_string(dropped_ - droppedSaid_) + " messages dropped while the queue was full");
            droppedSaid_ = dropped_;
            Json message = {{"station", setup_.station}, {"run", run_}, {"seq", seq}};
            for (const auto& [name, value] : fields.items())
                message[name] = value;
            waiting_.push_back({seq, topic_ + streamTopic(setup_.stream), message.dump(-1, ' ', false, Json::error_handler_t::replace)});
        }
        handOver();
    }

    // Gives the library the waiting messages, in order, while the connection is ready. Called
    // by the run's thread (at once, while the broker is there) and the connection's (when it
    // is back). Never under mutex_: the library's callbacks take it.
    void handOver()
    {
        std::lock_guard order(handing_);
        for (;;) {
            Waiting next;
            {
                std::lock_guard lock(mutex_);
                if (!ready_ || waiting_.empty())
                    return;
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            int mid = 0;
            const int rc = mosquitto_publish(client_, &mid, next.topic.c_str(), static_cast<int>(next.payload.size()),
                                             next.payload.data(), 1, next.seq == 0);
            if (taken(rc)) {
                claim(mid, Pending {next.seq, next.seq == 0});
                continue;
            }
            std::lock_guard lock(mutex_);
            if (next.seq != 0) {
                ++failed_;
                say("message " + std::to_string(next.seq) + " not published: " + words(mosquitto_strerror(rc)));
            }
        }
    }

    // The library's identifier of a message just handed to it; its acknowledgement may have
    // come already.
    void claim(int mid, Pending pending)
    {
        std::lock_guard lock(mutex_);
        if (const auto early = early_.find(mid); early != early_.end()) {
            const int reason = early->second;
            early_.erase(early);
            settle(pending, reason);
        } else {
            pending_[mid] = pending;
        }
        changed_.notify_all();
    }

    // Under the lock: what the broker said of a message.
    void settle(const Pending& pending, int reason)
    {
        if (pending.status)
            return;
        if (reason < 0x80) {
            ++sent_;
            return;
        }
        if (refused_++ == 0)
            say("the broker refused message " + std::to_string(pending.seq) + " on " + topic_ + streamTopic(setup_.stream)
                + ": " + words(mosquitto_reason_string(reason)));
    }

    static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*)
    {
        auto& p = *static_cast<MqttPublisher*>(self);
        std::lock_guard lock(p.mutex_);
        if (const auto it = p.pending_.find(mid); it != p.pending_.end()) {
            p.settle(it->second, reason);
            p.pending_.erase(it);
        } else {
            p.early_[mid] = reason;
        }
        p.changed_.notify_all();
    }

    static void onConnect(mosquitto* client, void* self, int rc, int, const mosquitto_property*)
    {
        auto& p = *static_cast<MqttPublisher*>(self);
        if (rc == 0) {
            long last;
            {
                std::lock_guard lock(p.mutex_);
                last = p.seq_;
            }
            const std::string hello = p.status("online", &last);
            int mid = 0;
            if (mosquitto_publish(client, &mid, (p.topic_ + "status").c_str(), static_cast<int>(hello.size()), hello.data(), 1,
                                  true)
                == MOSQ_ERR_SUCCESS)
                p.claim(mid, Pending {0, true});
            std::lock_guard lock(p.mutex_);
            p.connected_ = true;
            p.connectedAt_ = Clock::now();
            if (!p.problem_.empty() && !p.setup_.quiet)
                p.sayNow("connected to " + p.where_ + " again; " + std::to_string(p.pending_.size() + p.waiting_.size()) + " messages waiting go out",
                         "again");
            p.problem_.clear();
            p.refusedConnect_ = false;
            return;
        }
        // A 3.1.1 broker's "unacceptable protocol version", or a 5 broker's: say it in 3.1.1.
        if (p.protocol_ == MQTT_PROTOCOL_V5 && (rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
            p.fallBack();
            return;
        }
        std::lock_guard lock(p.mutex_);
        p.refusedConnect_ = true;
        p.problem("the broker at " + p.where_ + " refused the connection: "
                  + words(p.protocol_ == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
    }

    static void onLog(mosquitto*, void* self, int level, const char* text)
    {
        if (level != MOSQ_LOG_ERR)
            return;
        auto& p = *static_cast<MqttPublisher*>(self);
        // Its own lock: the library logs while it holds its own.
        std::lock_guard lock(p.logMutex_);
        p.libraryError_ = text;
    }

    void fallBack()
    {
        std::lock_guard lock(mutex_);
        fallBackNow();
    }

    // Under the lock: the next connection in 3.1.1, at once; the end of this one is no news.
    void fallBackNow()
    {
        protocol_ = MQTT_PROTOCOL_V311;
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
        retry_ = std::chrono::milliseconds(0);
        fellBack_ = true;
    }

    // Under the lock: says what keeps the messages from the broker, once while it lasts.
    void problem(const std::string& what)
    {
        if (what == problem_)
            return;
        problem_ = what;
        sayNow(what + (finishing_ ? "" : "; the messages wait, up to " + std::to_string(setup_.options.queue)), what);
    }

    // Under the lock: a broker that drops each connection soon after taking it fills no screen:
    // the same news at most every half minute.
    void sayNow(const std::string& text, const std::string& kind)
    {
        const auto now = Clock::now();
        const auto last = said_.find(kind);
        if (last != said_.end() && now - last->second < kQuietFor)
            return;
        said_[kind] = now;
        say(text);
    }

    // The connection's thread: connect, serve, and after a failure wait and connect again.
    void drive()
    {
        // Ctrl-C is the run's: a stop must reach the thread that reads.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        bool first = true;
        for (;;) {
            {
                std::lock_guard lock(logMutex_);
                libraryError_.clear();
            }
            errno = 0;
            int rc = first ? mosquitto_connect(client_, setup_.broker.host.c_str(), setup_.broker.port, kKeepAlive)
                           : mosquitto_reconnect(client_);
            first = false;
            const int connectErrno = errno;
            if (rc == MOSQ_ERR_SUCCESS && serve())
                return;
            std::unique_lock lock(mutex_);
            if (rc != MOSQ_ERR_SUCCESS)
                problem(connectFailure(rc, connectErrno));
            connected_ = false;
            ready_ = false;
            if (finishing_ && (done() || refusedConnect_ || Clock::now() >= endBy_))
                return;
            const auto wait = finishing_ ? std::min(retry_, kFirstRetry) : retry_;
            retry_ = std::min(std::max(retry_ * 2, std::chrono::milliseconds(kFirstRetry)), std::chrono::milliseconds(kLastRetry));
            const bool wasFinishing = finishing_;
            changed_.wait_for(lock, wait, [&] { return stopNow_ || finishing_ != wasFinishing; });
            if (stopNow_)
                return;
        }
    }

    // Under the lock: nothing left to wait for.
    bool done() const { return pending_.empty() && waiting_.empty(); }

    // Under the lock.
    std::string connectFailure(int rc, int error)
    {
        if (rc == MOSQ_ERR_ERRNO)
            return "cannot reach the broker at " + where_ + ": " + std::strerror(error);
        if (rc == MOSQ_ERR_TLS) {
            refusedConnect_ = true;
            return tlsFailure();
        }
        return "cannot reach the broker at " + where_ + ": " + words(mosquitto_strerror(rc));
    }

    std::string tlsFailure()
    {
        std::lock_guard lock(logMutex_);
        return "the broker at " + where_ + " failed the TLS check"
               + (setup_.options.caFile.empty() ? " against the system's CAs" : " against --mqtt-ca " + setup_.options.caFile)
               + (libraryError_.empty() ? std::string() : ": " + libraryError_);
    }

    // One connection, until it is lost (false) or the run's end is through (true).
    bool serve()
    {
        const auto since = Clock::now();
        for (;;) {
            const int rc = mosquitto_loop(client_, 50, 1);
            const int loopErrno = errno;
            std::unique_lock lock(mutex_);
            if (stopNow_)
                return true;
            if (rc != MOSQ_ERR_SUCCESS) {
                // Back-off starts again only after a connection that held.
                if (connected_ && Clock::now() - connectedAt_ >= kHeld)
                    retry_ = kFirstRetry;
                ready_ = false;
                lost(rc, loopErrno);
                return false;
            }
            // The connection's acknowledgement has been handled, and with it the library's
            // sending again of what it held: what waits comes after.
            if (connected_ && !ready_) {
                ready_ = true;
                lock.unlock();
                handOver();
                lock.lock();
            }
            if (!connected_ && Clock::now() - since >= kConnectAnswer) {
                problem("the broker at " + where_ + " does not answer (no reply to the connection in "
                        + std::to_string(std::chrono::seconds(kConnectAnswer).count()) + " s)");
                lock.unlock();
                mosquitto_disconnect(client_);
                flush();
                return false;
            }
            if (finishing_ && (Clock::now() >= endBy_ || (connected_ && done()))) {
                const bool clean = done();
                lock.unlock();
                // Without the clean goodbye the broker publishes the will: offline.
                if (clean) {
                    mosquitto_disconnect(client_);
                    flush();
                }
                return true;
            }
        }
    }

    // Under the lock: what ended a connection.
    void lost(int rc, int error)
    {
        if (rc == MOSQ_ERR_TLS) {
            refusedConnect_ = true;
            problem(tlsFailure());
            return;
        }
        // Before any answer, in MQTT 5: a broker of 3.1.1 may not read the connection at all.
        if (!connected_ && protocol_ == MQTT_PROTOCOL_V5 && rc == MOSQ_ERR_PROTOCOL)
            fallBackNow();
        if (std::exchange(fellBack_, false))
            return;
        if (refusedConnect_)
            return;
        const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(error) : words(mosquitto_strerror(rc));
        problem((connected_ ? "lost the broker at " : "cannot reach the broker at ") + where_ + ": " + why);
    }

    // Lets the library send what it has queued (a goodbye) before the connection goes.
    void flush()
    {
        for (int i = 0; i < 20 && mosquitto_loop(client_, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }

    void stopThread()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopNow_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // What did not reach the broker, said on stderr.
    int summary()
    {
        std::lock_guard lock(mutex_);
        const long unsent = static_cast<long>(pending_.size()) - std::count_if(pending_.begin(), pending_.end(), [](const auto& p) {
                                return p.second.status;
                            })
                            + std::count_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.seq != 0; });
        const long lost = unsent + dropped_ + refused_ + failed_;
        if (lost == 0) {
            if (!setup_.quiet)
                say("published " + std::to_string(sent_) + " messages to " + where_ + " under " + topic_);
            return kSuccess;
        }
        std::string why;
        const auto part = [&why](long count, const std::string& text) {
            if (count > 0)
                why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + text;
        };
        part(unsent, finishing_ && !refusedConnect_ ? "left unsent after waiting " + std::to_string(kEndWait.count())
                                                          + " s for the broker"
                                                    : "left unsent");
        part(dropped_, "dropped from the full queue");
        part(refused_, "refused by the broker");
        part(failed_, "not taken by the MQTT library");
        say(std::to_string(lost) + " of " + std::to_string(seq_) + " messages not published: " + why
            + (problem_.empty() ? "" : " (" + problem_ + ")"));
        return kNotPublished;
    }

    PublishSetup setup_;
    const std::string run_;
    const std::string topic_; // PREFIX/STATION/
    const std::string where_; // HOST:PORT
    mosquitto* client_ = nullptr;
    std::thread thread_;
    Json records_ = Json::array(); // the session's command's, so far
    int protocol_ = MQTT_PROTOCOL_V5; // the connection thread's

    std::mutex handing_;
    std::mutex logMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_; // not yet handed to the library
    std::unordered_map<int, Pending> pending_; // handed to the library, not yet acknowledged
    std::unordered_map<int, int> early_;       // acknowledgements that came before their claim
    long seq_ = 0;
    long sent_ = 0;
    long refused_ = 0;
    long dropped_ = 0;
    long droppedSaid_ = 0;
    long failed_ = 0;
    bool connected_ = false;
    bool ready_ = false; // connected, and what the library held sent again
    bool refusedConnect_ = false;
    bool fellBack_ = false; // to 3.1.1, since the last connection
    bool finishing_ = false;
    bool stopNow_ = false;
    Clock::time_point endBy_;
    Clock::time_point connectedAt_;
    std::map<std::string, Clock::time_point> said_;
    std::chrono::milliseconds retry_ = kFirstRetry;
    std::string problem_;
    std::string libraryError_;
};

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string defaultStation(const Where& where)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        std::snprintf(host, sizeof host, "localhost");
    std::string name = std::string(host) + "-" + (where.device.empty() ? "COM" + std::to_string(where.port) : baseName(where.device));
    for (char& ch : name) {
        if (ch == '/' || ch == '+' || ch == '#' || static_cast<unsigned char>(ch) < 0x20)
            ch = '_';
    }
    return name;
}

std::unique_ptr<Publisher> startPublisher(const PublishSetup& setup, std::string& why)
{
    auto publisher = std::make_unique<MqttPublisher>(setup);
    why = publisher->start();
    if (!why.empty())
        return nullptr;
    return publisher;
}

} // namespace cli
