// kt904r --publish against Debian's mosquitto started here: stations as a line runs them, the
// broker going away under them, and each way publishing can fail.
#include "broker.h"
#include "check.h"
#include "sim_process.h"

#include <poll.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <set>

using fleettest::Broker;
using fleettest::Recorder;
using fleettest::readFile;
using fleettest::stationName;
using kt904r::test::SimProcess;
using Json = nlohmann::json;

namespace {

// kt904r as a station runs it: stdin from a file, stdout and stderr into files.
class Station {
public:
    // The program reads its input from NAME.in and writes to NAME.out and NAME.err, so a test can
    // look at the output while the program runs and after it has ended. Two stations that run at
    // once in one directory need different names. The default program is the kt904r under test;
    // fleet.readme passes others.
    Station(const std::string& dir, const std::string& name, const std::vector<std::string>& args, const std::string& input = "",
            const std::string& program = KT904R_PATH)
        : base_(dir + "/" + name)
    {
        // The whole input is on disk before the program starts, so it reads these lines and then
        // end of file. With the default empty input it meets end of file at once.
        fleettest::writeFile(base_ + ".in", input);
        const int in = ::open((base_ + ".in").c_str(), O_RDONLY | O_CLOEXEC);
        // O_TRUNC lets a name be used again, as fleet.usage does with "usage" for its rows: what
        // the last run printed is gone before the next is checked.
        const int out = ::open((base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open((base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        support::spawnProgram(program, args, pid_, in, out, err);
        ::close(in);
        ::close(out);
        ::close(err);
    }
    ~Station()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The exit status, or -1 if it is still running after timeoutMs.
    int wait(int timeoutMs = 60000)
    {
        int status = 0;
        // waitpid returns the pid once, when the program has ended, and that same call fills
        // status and removes the zombie. Until then WNOHANG makes it return 0 and waitFor polls
        // again 50 ms later.
        const bool ended = Recorder::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended)
            return -1;
        // From here the destructor has nothing to kill. After a timeout pid_ is kept instead, so
        // the destructor still ends the program.
        pid_ = -1;
        // A program ended by a signal gives 128 plus its number, as a shell reports it: SIGKILL is
        // 9, so 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Sends the signal and returns without waiting; wait() then tells how the program ended. Call
    // it before a wait() that succeeds, since that sets pid_ to -1.
    void signal(int number) { ::kill(pid_, number); }
    std::string out() const { return readFile(base_ + ".out"); }
    std::string err() const { return readFile(base_ + ".err"); }

private:
    std::string base_;
    pid_t pid_ = -1;
};

// The recorder's lines, as (topic, message) in the order they came; the probe left out.
std::vector<std::pair<std::string, Json>> messages(const std::string& text)
{
    std::vector<std::pair<std::string, Json>> all;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // mosquitto_sub -v prints the topic, a blank and the payload. Splitting at the first blank
        // keeps the blanks inside the payload, and relies on topics that hold none.
        const size_t space = line.find(' ');
        // rfind with position 0 tests the beginning of the line only. The probe's payload is the
        // bare word "probe", which is not JSON.
        if (space == std::string::npos || line.rfind("fleet/probe ", 0) == 0)
            continue;
        // The last argument turns exceptions off: text that is not JSON becomes a discarded value,
        // so one odd payload does not end the reading of the others.
        all.emplace_back(line.substr(0, space), Json::parse(line.substr(space + 1), nullptr, false));
    }
    return all;
}

// The messages whose topic is exactly this one, in the order they came, so front() is the oldest
// and back() the latest. The text is parsed anew at each call, which lets a polling test pass the
// recorder's text as it stands at that moment.
std::vector<Json> on(const std::string& text, const std::string& topic)
{
    std::vector<Json> found;
    for (const auto& [t, message] : messages(text)) {
        if (t == topic)
            found.push_back(message);
    }
    return found;
}

// A station's cycle: identify, write 4 blocks, read them back.
std::vector<std::string> cycle()
{
    // Nine commands in all: uid, four writes, four reads. fleet.twenty relies on this order when
    // it matches results to lines.
    std::vector<std::string> lines = {"uid"};
    for (const char* block : {"04", "05", "06", "07"})
        lines.push_back(std::string("write ") + block + " 00112233445566778899AABBCCDDEEFF");
    for (const char* block : {"04", "05", "06", "07"})
        lines.push_back(std::string("read ") + block);
    return lines;
}

// Gives each command a newline of its own, as a session's stdin needs. The nine lines of cycle()
// taken 100 times make 900 lines.
std::string joinedLines(const std::vector<std::string>& lines, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        for (const std::string& line : lines)
            text += line + "\n";
    }
    return text;
}

// The messages of one stream of one run, duplicates (a resend after a lost acknowledgement)
// dropped: what a consumer keeps. Says where the numbers are not 1, 2, 3, ... in the order
// they came.
std::vector<Json> inOrder(const std::vector<Json>& stream, std::string& fault)
{
    std::vector<Json> kept;
    // Numbers begin at 1, so with last at 0 a stream that begins at 2 is already a gap.
    long last = 0;
    for (const Json& m : stream) {
        // A message without a seq counts as -1 and is dropped below as if it were a duplicate.
        const long seq = m.value("seq", -1L);
        // Anything not above the highest number so far is skipped. 1, 2, 2, 3 keeps 1, 2, 3 and
        // sets no fault. 1, 2, 4, 3 keeps 1, 2, 4 with the fault "seq 4 after 2", and the late 3
        // is dropped.
        if (seq <= last)
            continue;
        // The first gap is the one reported, so pass in an empty string: text left from an earlier
        // stream would hide a new gap.
        if (seq != last + 1 && fault.empty())
            fault = "seq " + std::to_string(seq) + " after " + std::to_string(last);
        last = seq;
        kept.push_back(m);
    }
    return kept;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string temporaryDirectory()
{
    // mkdtemp writes the name it chose over the X's, so this has to be an array of its own and not
    // a pointer to a literal.
    char path[] = "/tmp/kt904r-fleet-XXXXXX";
    return ::mkdtemp(path) ? path : "/tmp";
}

// A broker of MQTT 3.1.1 only, as a client sees one: a connection in 5 gets 3.1.1's
// "unacceptable protocol version" and is closed; any other goes through to the real broker.
class OldBroker {
public:
    // Listens on a loopback port the system picks and forwards to the port `target`, also on
    // loopback.
    explicit OldBroker(int target) : target_(target)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 8);
        // The port was left 0 for bind, so the number really given has to be asked for after it.
        socklen_t size = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last, in the body: the thread uses listen_, and connections_, mutex_ and levels_
        // are declared after accepting_, so they would not exist yet if the thread began in the
        // initialiser list.
        accepting_ = std::thread([this] { serve(); });
    }
    ~OldBroker()
    {
        // The order matters. The accepting thread is joined first because it is the one that adds
        // to connections_; after that the vector is stable and can be walked. The listening socket
        // is closed when nothing polls it any more.
        stop_ = true;
        accepting_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listen_);
    }
    OldBroker(const OldBroker&) = delete;
    OldBroker& operator=(const OldBroker&) = delete;

    int port() const { return port_; }
    // The protocol levels of the connections so far: 5 for MQTT 5, 4 for 3.1.1.
    std::vector<int> levels()
    {
        // Connection threads append while a test asks. The copy returned is made before the lock
        // is let go.
        std::lock_guard lock(mutex_);
        return levels_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p {listen_, POLLIN, 0};
            // The 50 ms limit is there so that stop_ is looked at again even when no client comes.
            if (::poll(&p, 1, 50) == 1) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // The new thread owns the client's descriptor from here, and pass() closes it on
                // every way out.
                if (client >= 0)
                    connections_.emplace_back([this, client] { pass(client); });
            }
        }
    }

    // Reads the CONNECT whole: its fixed header, its remaining length, the rest.
    static bool readConnect(int fd, std::string& packet, size_t& headerSize)
    {
        char byte;
        size_t length = 0;
        // The first round takes the packet type, the next ones the length: seven bits a byte,
        // lowest first, the top bit set when another follows. The length bytes C8 01 give 72 + (1
        // << 7) = 200. The size limit of 5 stops it after four length bytes.
        for (int shift = 0; packet.size() < 5; shift += 7) {
            // One byte at a time, because until the length is known a larger read could take bytes
            // that follow the CONNECT.
            if (::read(fd, &byte, 1) != 1)
                return false;
            packet += byte;
            if (packet.size() == 1)
                continue;
            // shift is already 7 at the first length byte, since the type byte used up a round,
            // hence the 7 taken off.
            length |= static_cast<size_t>(byte & 0x7F) << (shift - 7);
            if (!(byte & 0x80))
                break;
        }
        headerSize = packet.size();
        while (packet.size() < headerSize + length) {
            char buf[512];
            // Asks for no more than is still missing, so packet ends exactly where the CONNECT
            // ends. A rest of 600 bytes takes two reads at least, 512 and then 88.
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, headerSize + length - packet.size()));
            if (n <= 0)
                return false;
            packet.append(buf, static_cast<size_t>(n));
        }
        // Guarantees that pass() may index the protocol level, which stands after a two-byte
        // length and the four letters "MQTT", at offset 6 behind the fixed header.
        return packet.size() > headerSize + 6;
    }

    // Serves one connection on a thread of its own, from its CONNECT until either side closes or
    // the destructor sets stop_.
    void pass(int client)
    {
        std::string packet;
        size_t header = 0;
        if (!readConnect(client, packet, header)) {
            ::close(client);
            return;
        }
        const int level = packet[header + 6];
        {
            // The level is stored before any answer goes out, so a client that is refused and
            // connects again appears as 5 and then 4. The lock ends with this block; held longer,
            // it would block levels() for as long as the connection lasts.
            std::lock_guard lock(mutex_);
            levels_.push_back(level);
        }
        // The answer is a 3.1.1 CONNACK with return code 1. Its length is given as a number
        // because the third byte is zero, where a C string would end.
        if (level == 5) {
            ::write(client, "\x20\x02\x00\x01", 4);
            ::close(client);
            return;
        }
        const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(target_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The CONNECT has already been taken from the client's socket, so it is sent on first;
        // without it the real broker would see a connection that begins in the middle. If the
        // broker cannot be reached, both sockets are just closed.
        if (::connect(up, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::write(up, packet.data(), packet.size()) > 0) {
            // Entry 0 is the client and entry 1 the broker, so 1 - i below is the other side.
            pollfd both[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            bool open = true;
            while (open && !stop_) {
                // A timeout comes here too, every 50 ms on a quiet connection, and leads back to
                // the look at stop_.
                if (::poll(both, 2, 50) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    // A hangup is read as well: the read then returns 0 at the end of the data,
                    // which is what closes the pair.
                    if (!(both[i].revents & (POLLIN | POLLHUP)))
                        continue;
                    char buf[4096];
                    const ssize_t n = ::read(both[i].fd, buf, sizeof buf);
                    // End of file, a read error or a write that took less than all of it ends the
                    // forwarding in both directions.
                    open = n > 0 && ::write(both[1 - i].fd, buf, static_cast<size_t>(n)) == n;
                }
            }
        }
        ::close(up);
        ::close(client);
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    // Set by the destructor's thread and read by the accepting thread and the connection threads,
    // hence atomic.
    std::atomic<bool> stop_ {false};
    std::thread accepting_;
    // Grown by the accepting thread alone. Ended connections stay here until the destructor joins
    // them.
    std::vector<std::thread> connections_;
    // Guards levels_, the one member that connection threads write.
    std::mutex mutex_;
    std::vector<int> levels_;
};

} // namespace

TEST_CASE("fleet.twenty: twenty stations, 100 cycles each, the broker restarted twice under them")
{
    // Locals go in reverse order: stations first, then simulators, the recorder, and the broker
    // last. The recorder refers to the broker, and the files of all of them lie in the broker's
    // directory, which its destructor removes.
    Broker broker;
    REQUIRE(broker.ok());
    // Subscribed before any station starts, so that their first messages are recorded too.
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    constexpr int kCycles = 100;
    const std::vector<std::string> lines = cycle();
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<Station>> stations;
    for (int n = 1; n <= Broker::kStations; ++n) {
        // Paced as a real line is, so that the run lasts through both restarts.
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string> {"--pace", "--baud", "38400"}));
        REQUIRE(sims.back()->started());
    }
    for (int n = 1; n <= Broker::kStations; ++n) {
        const std::string name = stationName(n);
        stations.push_back(std::make_unique<Station>(
            broker.dir(), name,
            std::vector<std::string> {"--device", sims[n - 1]->path(), "--json", "session", "--publish", broker.url(),
                                      "--station", name, "--mqtt-auth", broker.authFile(name)},
            joinedLines(lines, kCycles)));
    }
    // A snapshot of every simulator's request count, index 0 for s01. Two of them show whether a
    // station went on talking to its reader in between.
    const auto requests = [&] {
        std::vector<long> all;
        for (const auto& sim : sims)
            all.push_back(sim->stat("requests"));
        return all;
    };
    for (int restart = 0; restart < 2; ++restart) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The default SIGTERM lets the broker save the recorder's session and queue, so messages
        // that came before the restart are not lost to the recorder.
        broker.stop();
        // Taken after the broker has ended, and the second one before it starts again, so any
        // increase falls wholly inside the outage.
        const std::vector<long> before = requests();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const std::vector<long> during = requests();
        // start() uses the configuration already written, so the broker returns on the same port
        // and the stations' URLs stay right.
        REQUIRE(broker.start());
        // The readers went on while the broker was away.
        for (int n = 0; n < Broker::kStations; ++n) {
            check::With station(stationName(n + 1) + ", outage " + std::to_string(restart + 1));
            CHECK(during[n] > before[n]);
        }
    }
    for (int n = 1; n <= Broker::kStations; ++n) {
        check::With station(stationName(n));
        CHECK_EQ(stations[n - 1]->wait(), 0);
        CHECK(contains(stations[n - 1]->err(), "again"));
    }
    // 9 commands times 100 cycles: 900 results from each station.
    const size_t expected = lines.size() * kCycles;
    // A station's exit does not mean that the recorder has written its last message yet. The
    // latest status being "offline" for all twenty marks the end; an earlier one could come from
    // an outage.
    const auto all = [&] {
        const std::string text = recorder.text();
        for (int n = 1; n <= Broker::kStations; ++n) {
            const std::vector<Json> status = on(text, "fleet/" + stationName(n) + "/status");
            if (status.empty() || status.back().value("status", "") != "offline")
                return false;
        }
        return true;
    };
    CHECK(Recorder::waitFor(all));
    const std::string text = recorder.text();
    for (int n = 1; n <= Broker::kStations; ++n) {
        const std::string name = stationName(n);
        check::With station(name);
        std::string fault;
        const std::vector<Json> results = inOrder(on(text, "fleet/" + name + "/results"), fault);
        CHECK_EQ(fault, std::string());
        // Stops the test here if the count is off, since results[0] is used next.
        REQUIRE(results.size() == expected);
        const std::string run = results[0].value("run", "");
        for (size_t i = 0; i < results.size(); ++i) {
            const Json& r = results[i];
            // The command expected repeats every nine results: index 9 is "uid" again, and index
            // 13 gives 13 % 9 = 4, the write to block 07.
            if (r.value("command", "") != lines[i % lines.size()] || r.value("status", -1) != 0 || r.value("run", "") != run
                || r.value("station", "") != name || r["records"].size() != 1) {
                // The two texts cannot be equal, as one is JSON and the other begins with
                // "result", so this is a sure failure that shows both. The break keeps one shift
                // in the order from failing hundreds of times.
                CHECK_EQ(r.dump(), "result " + std::to_string(i + 1) + " of " + lines[i % lines.size()]);
                break;
            }
        }
        // The closing status carries the number of the last result, 900, which tells a consumer
        // whether it has them all.
        CHECK_EQ(on(text, "fleet/" + name + "/status").back().value("seq", 0L), static_cast<long>(expected));
        CHECK(contains(stations[n - 1]->err(), "published " + std::to_string(expected) + " messages"));
    }
}

TEST_CASE("fleet.watch: each report a message, with the README's three commands' shape")
{
    Broker broker;
    REQUIRE(broker.ok());
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    SimProcess sim({"--rate", "100"});
    Station watch(broker.dir(), "watch",
                  {"--device", sim.path(), "--json", "watch", "--count", "20", "--publish", broker.url(), "--station", "s02",
                   "--mqtt-auth", broker.authFile("s02")});
    CHECK_EQ(watch.wait(), 0);
    // One status for online and one for offline. The program has ended by now, but the recorder
    // may still be writing.
    CHECK(Recorder::waitFor([&] { return on(recorder.text(), "fleet/s02/status").size() >= 2; }));
    const std::string text = recorder.text();
    std::string fault;
    const std::vector<Json> reports = inOrder(on(text, "fleet/s02/reports"), fault);
    CHECK_EQ(fault, std::string());
    REQUIRE(reports.size() == 20u);
    // Each message is the line watch printed, with the station, the run and the number.
    std::istringstream printed(watch.out());
    std::string line;
    for (const Json& report : reports) {
        std::getline(printed, line);
        Json expected = Json::parse(line);
        expected["station"] = "s02";
        // The run is not known beforehand, so it is taken from the first report; comparing the
        // others with it also proves that they share one run. The seq may be copied because
        // inOrder has checked the numbers.
        expected["run"] = reports[0]["run"];
        expected["seq"] = report["seq"];
        // Comparing dumps is sound because Json keeps its keys sorted, so the order in which the
        // three were added makes no difference.
        CHECK_EQ(report.dump(), expected.dump());
    }
    const std::vector<Json> status = on(text, "fleet/s02/status");
    CHECK_EQ(status.front().value("status", ""), std::string("online"));
    CHECK_EQ(status.back().value("status", ""), std::string("offline"));
    CHECK_EQ(status.back().value("seq", 0), 20);
}

TEST_CASE("fleet.killed: a station killed outright is offline by its will")
{
    Broker broker;
    REQUIRE(broker.ok());
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    SimProcess sim({"--rate", "100"});
    // No --count, so it would go on until killed.
    Station watch(broker.dir(), "killed",
                  {"--device", sim.path(), "--json", "watch", "--publish", broker.url(), "--station", "s16", "--mqtt-auth",
                   broker.authFile("s16")});
    // Three recorded reports prove that it is connected and publishing; killed sooner, it might
    // have no will at the broker yet.
    REQUIRE(Recorder::waitFor([&] { return on(recorder.text(), "fleet/s16/reports").size() >= 3; }));
    watch.signal(SIGKILL);
    CHECK_EQ(watch.wait(), 128 + SIGKILL);
    CHECK(Recorder::waitFor([&] { return on(recorder.text(), "fleet/s16/status").size() >= 2; }));
    const std::vector<Json> status = on(recorder.text(), "fleet/s16/status");
    REQUIRE(!status.empty());
    CHECK_EQ(status.back().value("status", ""), std::string("offline"));
    // The will is handed over when the client connects, before any count is known, so its seq is
    // null. A number here would mean the station had said goodbye itself.
    CHECK(status.back()["seq"].is_null());
    // The two defaults differ on purpose: if both messages lacked a run, "" and "?" would still
    // fail the comparison.
    CHECK_EQ(status.back().value("run", ""), on(recorder.text(), "fleet/s16/reports").front().value("run", "?"));
}

TEST_CASE("fleet.old: a broker of MQTT 3.1.1 only is spoken to in 3.1.1")
{
    Broker broker;
    REQUIRE(broker.ok());
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    // Sits between the station and the real broker. The recorder is connected to the real one
    // directly, so it sees whatever is let through.
    OldBroker old(broker.port());
    SimProcess sim({"--rate", "100"});
    Station watch(broker.dir(), "old",
                  {"--device", sim.path(), "--json", "watch", "--count", "5", "--publish",
                   "mqtt://127.0.0.1:" + std::to_string(old.port()) + "/fleet", "--station", "s17", "--mqtt-auth",
                   broker.authFile("s17")});
    CHECK_EQ(watch.wait(), 0);
    const std::vector<int> levels = old.levels();
    // At least two, the refused connection and the one after it; a later reconnect may add more.
    REQUIRE(levels.size() >= 2u);
    CHECK_EQ(levels[0], 5);
    CHECK_EQ(levels[1], 4);
    CHECK(Recorder::waitFor([&] { return on(recorder.text(), "fleet/s17/status").size() >= 2; }));
    std::string fault;
    CHECK_EQ(inOrder(on(recorder.text(), "fleet/s17/reports"), fault).size(), 5u);
    CHECK_EQ(fault, std::string());
    // Falling back is no failure to say.
    check::With said(watch.err());
    CHECK(!contains(watch.err(), "cannot reach"));
}

TEST_CASE("fleet.keys: no key reaches the broker, a line typed wrong among them")
{
    Broker broker;
    REQUIRE(broker.ok());
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    SimProcess sim;
    const std::string key = "A1A2A3A4A5A6";
    // The first key line answers "key temp 02". The second comes when no key is asked for, so it
    // is read as a command and fails. Four input lines therefore make three results, and the exit
    // status is 1.
    Station session(broker.dir(), "keys",
                    {"--device", sim.path(), "session", "--publish", broker.url(), "--station", "s03", "--mqtt-auth",
                     broker.authFile("s03")},
                    "key temp 02\n" + key + "\n" + key + "\nuid\n");
    CHECK_EQ(session.wait(), 1);
    CHECK(Recorder::waitFor([&] { return on(recorder.text(), "fleet/s03/status").size() >= 2; }));
    const std::vector<Json> results = on(recorder.text(), "fleet/s03/results");
    REQUIRE(results.size() == 3u);
    CHECK_EQ(results[0].value("command", ""), std::string("key temp 02"));
    // The line that was no command is reported with its status 2 but a null command, so its text,
    // here a key, stays out of the message.
    CHECK(results[1]["command"].is_null());
    CHECK_EQ(results[1].value("status", 0), 2);
    CHECK_EQ(results[2].value("command", ""), std::string("uid"));
    check::With recorded(recorder.text());
    // Looks through everything recorded, whatever the topic, not just the three results.
    CHECK(!contains(recorder.text(), key));
}

TEST_CASE("fleet.refused: each failure to publish said, with exit 4, and nothing counted as sent")
{
    Broker broker;
    REQUIRE(broker.ok());
    Recorder recorder(broker);
    REQUIRE(recorder.ready());
    // A broker that takes connections and never answers.
    const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This socket listens but is not accepted from. The system completes the TCP handshake by
    // itself, so the client connects and then waits for an answer to its CONNECT.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mute, 8);
    socklen_t size = sizeof address;
    ::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string muteUrl = "mqtt://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fleet";
    // freePort() has closed its socket again, so a connection to this port is refused at once,
    // unlike one to the mute port.
    const std::string goneUrl = "mqtt://127.0.0.1:" + std::to_string(fleettest::freePort()) + "/fleet";

    // count is how many reports watch is to make, code its exit status, and said holds parts that
    // must all be in its stderr.
    struct Row {
        const char* what;
        std::vector<std::string> publish;
        int count;
        int code;
        std::vector<std::string> said;
        std::string topic; // where nothing may arrive ("" : nothing to look at)
    };
    // In the full queue row messages 1 to 5 are held and 6 to 12 dropped, so 5 unsent and 7
    // dropped make the 12 not published. s06 logs in as s05, whose ACL covers fleet/s05/ alone.
    // The last row succeeds over TLS, which shows that the TLS failures above it come from the
    // certificate checks and not from a listener that does not work.
    const std::vector<Row> rows = {
        {"a wrong password", {"--publish", broker.url(), "--station", "s04", "--mqtt-auth", broker.authFile("s04", "wrong")}, 3, 4,
         {"refused the connection", "3 of 3 messages not published"}, "fleet/s04/reports"},
        {"another station's topic", {"--publish", broker.url(), "--station", "s06", "--mqtt-auth", broker.authFile("s05")}, 3, 4,
         {"3 of 3 messages not published"}, "fleet/s06/reports"},
        {"reports the ACL does not allow", {"--publish", broker.url("limit"), "--station", "s01", "--mqtt-auth", broker.authFile("s01")},
         3, 4, {"the broker refused message 1 on limit/s01/reports", "3 refused by the broker"}, "limit/s01/reports"},
        {"a wrong CA", {"--publish", broker.tlsUrl(), "--station", "s07", "--mqtt-auth", broker.authFile("s07"), "--mqtt-ca", broker.otherCa()},
         3, 4, {"failed the TLS check against --mqtt-ca", "certificate verify failed", "3 of 3"}, "fleet/s07/reports"},
        {"the system's CAs, which do not hold the test CA", {"--publish", broker.tlsUrl(), "--station", "s08", "--mqtt-auth", broker.authFile("s08")},
         3, 4, {"failed the TLS check against the system's CAs", "3 of 3"}, "fleet/s08/reports"},
        {"a certificate for another name", {"--publish", broker.tlsUrl("127.0.0.1"), "--station", "s09", "--mqtt-auth", broker.authFile("s09"), "--mqtt-ca", broker.ca()},
         3, 4, {"failed the TLS check", "3 of 3"}, "fleet/s09/reports"},
        {"a broker that never answers", {"--publish", muteUrl, "--station", "s10"}, 3, 4,
         {"does not answer", "3 left unsent after waiting 10 s"}, ""},
        {"no broker at all", {"--publish", goneUrl, "--station", "s11"}, 3, 4,
         {"Connection refused", "3 left unsent after waiting 10 s"}, ""},
        {"a full queue", {"--publish", goneUrl, "--station", "s12", "--queue", "5"}, 12, 4,
         {"the queue is full (5 messages", "message 6 dropped", "12 of 12 messages not published: 5 left unsent", "7 dropped from the full queue"}, ""},
        {"the right CA, for contrast", {"--publish", broker.tlsUrl(), "--station", "s13", "--mqtt-auth", broker.authFile("s13"), "--mqtt-ca", broker.ca()},
         3, 0, {"published 3 messages"}, ""},
    };
    // All at once: the slow ones each wait their 10 s for the broker.
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<Station>> stations;
    for (size_t i = 0; i < rows.size(); ++i) {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string> {"--rate", "200"}));
        std::vector<std::string> args = {"--device", sims.back()->path(), "--json", "watch", "--count", std::to_string(rows[i].count)};
        args.insert(args.end(), rows[i].publish.begin(), rows[i].publish.end());
        // Named by row number because they all run at once and must not share files.
        stations.push_back(std::make_unique<Station>(broker.dir(), "row" + std::to_string(i), args));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        check::With with(row.what);
        // Collected in row order while the others go on, so the whole takes about as long as the
        // slowest row.
        CHECK_EQ(stations[i]->wait(), row.code);
        // The reader's work is done and printed however publishing went.
        const std::string out = stations[i]->out();
        // One line for each report, so even the full queue row must print all 12 although none was
        // published.
        CHECK_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\n')), row.count);
        const std::string err = stations[i]->err();
        for (const std::string& part : row.said) {
            check::With said(err);
            CHECK(contains(err, part));
        }
        if (!row.topic.empty())
            CHECK(on(recorder.text(), row.topic).empty());
    }
    ::close(mute);
}

TEST_CASE("fleet.usage: a wrong option or file is refused before anything is sent")
{
    Broker broker;
    REQUIRE(broker.ok());
    SimProcess sim;
    struct Row {
        std::vector<std::string> args;
        std::string said;
    };
    // Wrong URLs come first, then wrong options and files. The password file of mode 0644 is
    // refused for its mode alone, as its contents are right.
    const std::vector<Row> rows = {
        {{"--publish", "http://127.0.0.1/fleet"}, "mqtt://HOST[:PORT]/PREFIX"},
        {{"--publish", "mqtt://127.0.0.1:1883"}, "the topic prefix is missing"},
        {{"--publish", "mqtt://127.0.0.1:99999/fleet"}, "the port is 1 to 65535"},
        {{"--publish", "mqtt://127.0.0.1/fleet/#"}, "wildcards"},
        {{"--publish", "mqtt://127.0.0.1/a//b"}, "empty topic level"},
        {{"--publish", broker.url(), "--station", "a/b"}, "--station may not hold '/'"},
        {{"--publish", broker.url(), "--queue", "0"}, "--queue is a whole number"},
        {{"--publish", broker.url(), "--mqtt-auth", broker.authFile("s14", "", 0644)}, "may be read by others than its owner"},
        {{"--publish", broker.url(), "--mqtt-auth", broker.dir() + "/none"}, "cannot read --mqtt-auth"},
        {{"--publish", broker.url(), "--mqtt-auth", broker.dir()}, "is not a regular file"},
        {{"--publish", broker.tlsUrl(), "--mqtt-ca", broker.dir() + "/none"}, "cannot read --mqtt-ca"},
        {{"--publish", broker.url(), "--mqtt-ca", broker.ca()}, "--mqtt-ca goes with an mqtts:// broker"},
        {{"--station", "s14"}, "go with --publish"},
    };
    // Compared again after the last row: an unchanged count shows that the options are checked
    // before the reader is asked for anything.
    const auto before = sim.stat("requests");
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--device", sim.path(), "watch", "--count", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        check::With with(row.said);
        // Goes at the end of each round, after its wait(), so the next row can reuse the name and
        // its files.
        Station station(broker.dir(), "usage", args);
        CHECK_EQ(station.wait(), 2);
        CHECK(contains(station.err(), row.said));
    }
    CHECK_EQ(sim.stat("requests"), before);
    // A session publishes its lines; a line of its own cannot.
    Station line(broker.dir(), "line", {"--device", sim.path(), "session"}, "watch --count 1 --publish " + broker.url() + "\n");
    // The line itself fails with status 2, which the session prints and goes on from; the session
    // then ends with 1 because one of its lines failed.
    CHECK_EQ(line.wait(), 1);
    CHECK(contains(line.err(), "--publish is for the command line"));
    CHECK(contains(line.out(), "status 2"));
    // The password never shows, even in a file refused for its mode.
    Station shown(broker.dir(), "shown", {"--device", sim.path(), "watch", "--publish", broker.url(), "--mqtt-auth",
                                          broker.authFile("s15", "secret-word", 0640)});
    // Mode 0640 lets the group read the file, which is enough for a refusal.
    CHECK_EQ(shown.wait(), 2);
    CHECK(!contains(shown.err(), "secret-word"));
}

// The words of a shell line: blanks split them, single quotes keep them, "  #" begins a comment.
std::vector<std::string> shellWords(const std::string& line)
{
    // Two blanks are needed before the "#", so the wildcard in a topic such as 'line1/#' is kept.
    // Without a comment find() gives npos and the whole line is taken.
    const std::string text = line.substr(0, line.find("  #"));
    std::vector<std::string> words;
    std::string word;
    // any says that a word has begun, even an empty one: '' gives an empty word, while several
    // blanks in a row give none. So a  'b c' becomes two words, a and b c.
    bool quoted = false, any = false;
    for (const char ch : text) {
        if (ch == '\'') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    // The last word has no blank after it to end it.
    if (any)
        words.push_back(word);
    return words;
}

// The README's three commands, as they stand there, on a free port and the simulator's device.
TEST_CASE("fleet.readme: the broker, mosquitto_sub and a station show its reports")
{
    const std::string readme = readFile(KT904R_README);
    const size_t section = readme.find("## Many stations");
    REQUIRE(section != std::string::npos);
    // The first sh block after the heading is the one run, so the three commands must stay first
    // in that section.
    const size_t start = readme.find("```sh\n", section);
    REQUIRE(start != std::string::npos);
    // The 6 is the length of the opening fence with its "sh" and newline, so the search finds the
    // closing fence and not the opening one again.
    const size_t end = readme.find("```", start + 6);
    std::vector<std::vector<std::string>> commands;
    std::istringstream lines(readme.substr(start + 6, end - start - 6));
    const std::string port = std::to_string(fleettest::freePort());
    SimProcess sim({"--rate", "50"});
    REQUIRE(sim.started());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> words = shellWords(line);
        for (std::string& w : words) {
            for (const auto& [from, to] : {std::pair<std::string, std::string> {"1883", port}, {"/dev/ttyUSB0", sim.path()}}) {
                // Replaces the first match in a word, which covers a port or device that stands
                // alone or inside a URL.
                if (const size_t at = w.find(from); at != std::string::npos)
                    w.replace(at, from.size(), to);
            }
        }
        commands.push_back(words);
    }
    // Each line of the block counts as a command, even a blank one, so the block has to be exactly
    // three lines.
    REQUIRE(commands.size() == 3u);
    const std::string dir = temporaryDirectory();
    // Starts command i with its first word as the program. "kt904r" becomes the binary under test;
    // any other name is passed on as it stands.
    const auto start3 = [&](size_t i, const std::string& name) {
        std::vector<std::string> args(commands[i].begin() + 1, commands[i].end());
        const std::string program = commands[i][0] == "kt904r" ? KT904R_PATH : commands[i][0];
        return std::make_unique<Station>(dir, name, args, "", program);
    };
    auto broker = start3(0, "broker");
    // The order of the three matters: the subscriber needs a broker that accepts, and the station
    // has to wait for the subscriber, or its first "online" would be missed.
    REQUIRE(Recorder::waitFor([&] { return fleettest::accepting(std::stoi(port)); }, 10000));
    auto subscriber = start3(1, "subscriber");
    REQUIRE(Recorder::waitFor([&] {
        // Sent again at each poll, because a message published before the subscription exists is
        // not delivered to it. Once one shows up, the subscription is known to be in place.
        fleettest::runProgram("mosquitto_pub", {"-h", "localhost", "-p", port, "-t", "line1/probe", "-m", "probe"}, "/dev/null");
        return contains(subscriber->out(), "line1/probe");
    }));
    auto station = start3(2, "station");
    CHECK(Recorder::waitFor([&] { return on(subscriber->out(), "line1/door3/reports").size() >= 3; }));
    // Without a --count of its own to end it, the station is interrupted as a user would do it,
    // and must still finish with 0 and its own offline status.
    station->signal(SIGINT);
    CHECK_EQ(station->wait(), 0);
    // The station's own offline carries a seq; the will (seq null) may come before it when a slow
    // station missed a keepalive and connected again.
    const auto ownOffline = [](const Json& m) {
        const auto seq = m.find("seq");
        // A will has a null seq, which is not a number; a status with no seq at all is ruled out
        // by the test before it.
        return m.value("status", "") == "offline" && seq != m.end() && seq->is_number();
    };
    CHECK(Recorder::waitFor([&] {
        const std::vector<Json> s = on(subscriber->out(), "line1/door3/status");
        // The latest status has to be the station's own; a will that came earlier does not end the
        // wait.
        return !s.empty() && ownOffline(s.back());
    }));
    const std::vector<Json> status = on(subscriber->out(), "line1/door3/status");
    REQUIRE(!status.empty());
    REQUIRE(ownOffline(status.back()));
    CHECK_EQ(status.front().value("status", ""), std::string("online"));
    CHECK_EQ(status.back().value("status", ""), std::string("offline"));
    std::string fault;
    const std::vector<Json> reports = inOrder(on(subscriber->out(), "line1/door3/reports"), fault);
    CHECK_EQ(fault, std::string());
    CHECK(reports.size() >= 3u);
    // With no gap and numbers from 1, the last number equals the count of different reports: after
    // 7 reports the offline status says 7.
    CHECK_EQ(status.back().value("seq", 0L), static_cast<long>(reports.size()));
    subscriber->signal(SIGTERM);
    broker->signal(SIGTERM);
    // This directory was made by the test and not by a Broker, so it is removed here.
    fleettest::runProgram("rm", {"-rf", dir}, "/dev/null");
}

int main(int argc, char** argv)
{
    // The result becomes the program's exit status.
    return check::run(argc, argv);
}
