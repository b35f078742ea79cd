// bench_fleet: what --publish costs a station, and what one broker takes from twenty.
//
//   bench_fleet [--cycles N] [--seconds S] [--stations K] [--rate R] [--repeats M]
//
// (a) A paced station cycle (identify, write 4 blocks, read them back, kt904r-sim at 19200
// baud) in a kt904r session, a command written and its status read before the next, with
// --publish to Debian's mosquitto and without, cycle by cycle in turn, each on a simulator of
// its own: the medians and their ratio.
// (b) K unpaced `watch --publish` stations (kt904r-sim at R reports a second each, its log of
// each report's time on) into one broker for S seconds, one subscriber (QoS 1) taking all:
// whether every report each station printed arrived, and the time from the simulator's sending
// of a report to the subscriber's receiving it (both CLOCK_MONOTONIC), beside the time to the
// station's own stdout; M times, the p99s of all at the end.

#include "broker.h"
#include "session.h"
#include "sim_process.h"
#include "start_program.h"
#include "stats.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using bench::Clock;
using bench::Samples;
using bench::Session;
using fleettest::Broker;
using kt904r::test::SimProcess;

namespace {

// Thirty-two hex digits, 16 bytes in all; the four blocks of a cycle are all written with the same
// value.
const char kData[] = "00112233445566778899AABBCCDDEEFF";

// One cycle is nine lines: uid, four writes, then four reads. Every write comes before the first
// read, so the reads go back over blocks 04 to 07 in the order they were written.
std::vector<std::string> cycleLines()
{
    std::vector<std::string> lines = {"uid"};
    for (const char* block : {"04", "05", "06", "07"})
        lines.push_back(std::string("write ") + block + " " + kData);
    for (const char* block : {"04", "05", "06", "07"})
        lines.push_back(std::string("read ") + block);
    return lines;
}

// One command and its status line; false when it failed or the output ended.
bool step(Session& session, const std::string& line)
{
    // The newline ends the command for the session. The status is waited for before returning, so
    // there is never more than one command under way; when the send fails, no status is waited
    // for.
    return session.send(line + "\n") && session.status() == "status 0";
}

// Returns 0 when every cycle ran and both sessions ended with exit code 0, otherwise 1. The two
// ratios are printed but do not change the result.
int benchCycle(const Broker& broker, int cycles)
{
    SimProcess plainSim({"--pace"});
    SimProcess publishingSim({"--pace"});
    if (!plainSim.started() || !publishingSim.started()) {
        std::fprintf(stderr, "bench_fleet: %s\n", plainSim.error().c_str());
        return 1;
    }
    // The sessions are declared after the simulators, so they are destroyed first and each
    // simulator outlives the session that has its device open.
    Session plain({"--device", plainSim.path(), "--quiet", "session"}, broker.dir() + "/plain.err");
    Session publishing({"--device", publishingSim.path(), "--quiet", "session", "--publish", broker.url(), "--station", "s01",
                        "--mqtt-auth", broker.authFile("s01")},
                       broker.dir() + "/publishing.err");
    const std::vector<std::string> lines = cycleLines();
    Samples without, with;
    // Times all nine steps as one sample. The sample is added only after the last step has
    // succeeded, so a cycle that breaks off leaves no shortened time in the medians.
    const auto cycle = [&](Session& session, Samples& into) {
        const auto start = Clock::now();
        for (const std::string& line : lines) {
            if (!step(session, line))
                return false;
        }
        into.add(bench::msSince(start, Clock::now()));
        return true;
    };
    for (int i = 0; i < cycles; ++i) {
        // One plain and one publishing cycle per pass, so a load that drifts during the run weighs
        // on both sample sets alike.
        if (!cycle(plain, without) || !cycle(publishing, with)) {
            std::fprintf(stderr, "bench_fleet: a cycle failed\n%s", fleettest::readFile(broker.dir() + "/publishing.err").c_str());
            return 1;
        }
    }
    // The bitwise or runs both finish() calls whatever the first returns, where a logical or could
    // skip the second. The result is zero only if both codes are zero.
    const int codes = plain.finish() | publishing.finish();
    without.print("(a) cycle without --publish", "ms");
    with.print("(a) cycle with --publish", "ms");
    bench::printRatio("(a) median with / without", with.median() / without.median(), 1.01);
    bench::printRatio("(a) p90 with / without", with.percentile(90) / without.percentile(90), 1.01);
    return codes == 0 ? 0 : 1;
}

// Every report the subscriber gets: station, report counter, when.
struct Arrivals {
    // Held by onMessage, which runs on the mosquitto library's thread. benchStations reads the
    // maps without it, but only once that thread has been stopped.
    std::mutex mutex;
    std::map<std::string, std::map<long, long long>> at; // station -> report -> microseconds
    // Station to the number of deliveries beyond the first of a report.
    std::map<std::string, long> duplicates;
};

// The count since the clock's own epoch, not a difference, so that it can be set against the times
// the simulators write in their logs.
long long nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // Taken before parsing and before the lock, so neither is counted in the latency.
    const long long now = nowMicros();
    // The payload has no terminating zero, so its end comes from payloadlen. With false as the
    // last argument a malformed payload gives a discarded value instead of an exception, and the
    // is_object test then drops it.
    const auto json = nlohmann::json::parse(static_cast<const char*>(message->payload),
                                            static_cast<const char*>(message->payload) + message->payloadlen, nullptr, false);
    if (!json.is_object() || !json.contains("report"))
        return;
    auto& arrivals = *static_cast<Arrivals*>(self);
    std::lock_guard lock(arrivals.mutex);
    // The counter is hexadecimal text: "1f" becomes 31, the same key that drain makes from the
    // logs and the stations' output.
    const long report = std::strtol(json.value("report", "").c_str(), nullptr, 16);
    // emplace leaves an existing entry alone, so the first arrival's time stands. QoS 1 allows a
    // message to be delivered twice; the second only raises the duplicate count.
    const auto [it, fresh] = arrivals.at[json.value("station", "")].emplace(report, now);
    if (!fresh)
        ++arrivals.duplicates[json.value("station", "")];
}

// Returns 0 only when every station exited with 0 and the missing total is 0. p99 is written at
// the very end, so an early return leaves the caller's value as it was.
int benchStations(const Broker& broker, int stations, double seconds, int rate, double& p99)
{
    Arrivals arrivals;
    mosquitto_lib_init();
    // The address of arrivals comes back to onMessage as its self argument.
    mosquitto* subscriber = mosquitto_new("bench-subscriber", true, &arrivals);
    mosquitto_username_pw_set(subscriber, "recorder", "pw-recorder");
    mosquitto_message_callback_set(subscriber, onMessage);
    if (mosquitto_connect(subscriber, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS
        || mosquitto_subscribe(subscriber, nullptr, "fleet/+/reports", 1) != MOSQ_ERR_SUCCESS
        || mosquitto_loop_start(subscriber) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "bench_fleet: the subscriber cannot connect\n");
        return 1;
    }
    // mosquitto_subscribe returns before the broker has confirmed it. The pause lets the
    // subscription take effect before any station publishes; a report sent earlier could be
    // counted as missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int n = 0; n < stations; ++n) {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string> {"--rate", std::to_string(rate)}));
        // The log must be on before the station starts, because a report without a logged sending
        // time gets no latency.
        if (!sims.back()->started() || !sims.back()->command("log on").ok) {
            std::fprintf(stderr, "bench_fleet: a simulator did not start\n");
            return 1;
        }
    }
    const auto start = Clock::now();
    const double brokerCpu = bench::statCpuSeconds(broker.pid());
    std::vector<pid_t> pids(static_cast<size_t>(stations), -1);
    std::vector<int> outs(static_cast<size_t>(stations), -1);
    for (int n = 0; n < stations; ++n) {
        const std::string name = fleettest::stationName(n + 1);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return 1;
        const int err = ::open((broker.dir() + "/" + name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        support::spawnProgram(KT904R_PATH,
                              {"--device", sims[n]->path(), "--json", "watch", "--seconds", std::to_string(seconds), "--publish",
                               broker.url(), "--station", name, "--mqtt-auth", broker.authFile(name)},
                              pids[n], -1, out[1], err);
        ::close(out[1]);
        ::close(err);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        outs[n] = out[0];
    }
    // The simulators' logs, drained as they come so that no simulator waits on its pipe.
    std::vector<std::map<long, long long>> sent(static_cast<size_t>(stations));
    // Each station's own stdout, read as it comes: the time its reader took, beside the broker's.
    std::vector<std::map<long, long long>> printed(static_cast<size_t>(stations));
    // The unfinished last line of each station's output, kept until a later read brings the rest.
    std::vector<std::string> partial(static_cast<size_t>(stations));
    // Takes whatever all stations and simulators have produced so far, without waiting for any of
    // them.
    const auto drain = [&] {
        for (int n = 0; n < stations; ++n) {
            char buf[65536];
            ssize_t got;
            // The descriptors are non-blocking, so this loop ends as soon as a pipe is empty. A
            // blocking read would hold up all the other stations on one quiet one.
            while (outs[n] >= 0 && (got = ::read(outs[n], buf, sizeof buf)) > 0) {
                // One time for the whole chunk: every line completed by this read is given the
                // same arrival time.
                const long long now = nowMicros();
                partial[n].append(buf, static_cast<size_t>(got));
                size_t nl;
                while ((nl = partial[n].find('\n')) != std::string::npos) {
                    unsigned report = 0;
                    // Matches only when the report is the first member of the JSON line;
                    // {"report":"1f" gives 31. Other lines are dropped.
                    if (std::sscanf(partial[n].c_str(), "{\"report\":\"%x\"", &report) == 1)
                        printed[n].emplace(report, now);
                    partial[n].erase(0, nl + 1);
                }
            }
            for (const std::string& event : sims[n]->takeEvents()) {
                unsigned report = 0;
                long long micros = 0;
                // Both fields must be read: "report 1f 5000000" stores 5000000 under 31.
                if (std::sscanf(event.c_str(), "report %x %lld", &report, &micros) == 2)
                    sent[n].emplace(report, micros);
            }
        }
    };
    int failed = 0;
    // The stations are waited for in order, but each pass drains all of them, so a later one does
    // not stall on a full pipe while an earlier one still runs.
    for (int n = 0; n < stations; ++n) {
        for (;;) {
            drain();
            int status = 0;
            // WNOHANG gives 0 while the station runs. Once it has ended, anything but a normal
            // exit with 0 counts as a failure, death by a signal included.
            if (::waitpid(pids[n], &status, WNOHANG) == pids[n]) {
                failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
                break;
            }
            // Woken by a station's line, so that the time read for it is the time it came.
            std::vector<pollfd> fds;
            // Only the stations' pipes are polled. The 1 ms limit is what brings the loop back to
            // the simulators' logs and to waitpid when no station prints.
            for (const int fd : outs)
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 1);
        }
    }
    // Time for messages still on their way through the broker to reach the subscriber. The drain
    // after it collects what the stations and simulators wrote since the last pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    drain();
    const double wall = bench::msSince(start, Clock::now()) / 1000;
    const double brokerBusy = bench::statCpuSeconds(broker.pid()) - brokerCpu;
    // Stops and joins the library's thread, so from here on arrivals no longer changes.
    mosquitto_loop_stop(subscriber, true);
    for (const int fd : outs)
        ::close(fd);
    Samples latency, local;
    long published = 0, delivered = 0, missing = 0, duplicates = 0;
    for (int n = 0; n < stations; ++n) {
        const std::string name = fleettest::stationName(n + 1);
        const std::string err = fleettest::readFile(broker.dir() + "/" + name + ".err");
        long count = 0;
        // "published " is ten characters, so the number starts at offset 10: "published 9950"
        // gives 9950. Without that text the count stays 0 and the station's messages are shown
        // instead.
        if (const size_t at = err.find("published "); at != std::string::npos)
            count = std::strtol(err.c_str() + at + 10, nullptr, 10);
        else
            std::fprintf(stderr, "bench_fleet: %s: %s", name.c_str(), err.c_str());
        published += count;
        const auto& got = arrivals.at[name];
        // The map holds distinct reports, so repeats cannot hide a loss: 1000 published, 998
        // distinct and 5 repeats give 998 delivered, 2 missing and 5 twice.
        delivered += static_cast<long>(got.size());
        missing += count - static_cast<long>(got.size());
        duplicates += arrivals.duplicates[name];
        for (const auto& [report, when] : got) {
            // Microseconds to milliseconds: a difference of 1500 is 1.5 ms. A report with no
            // logged sending time adds no sample but still counts as delivered.
            if (const auto it = sent[n].find(report); it != sent[n].end())
                latency.add((when - it->second) / 1000.0);
        }
        // The same sending times as above, so the gap between the two distributions is what the
        // way through the broker adds.
        for (const auto& [report, when] : printed[n]) {
            if (const auto it = sent[n].find(report); it != sent[n].end())
                local.add((when - it->second) / 1000.0);
        }
    }
    mosquitto_destroy(subscriber);
    mosquitto_lib_cleanup();
    std::printf("%-28s %d stations x %d reports/s for %.0f s: %ld published, %ld delivered, %ld missing, %ld twice\n",
                "(b) one broker", stations, rate, seconds, published, delivered, missing, duplicates);
    // Divided by the seconds asked for, not by wall, which also holds the stations' start-up and
    // the half second of waiting at the end.
    std::printf("%-28s %.0f messages/s into the broker\n", "(b) rate", static_cast<double>(published) / seconds);
    std::printf("%-28s %.2f s of CPU in %.2f s (one thread)\n", "(b) the broker", brokerBusy, wall);
    local.print("(b) report to station stdout", "ms");
    latency.print("(b) report to subscriber", "ms");
    // A p99 of 15 ms prints as 0.75.
    bench::printRatio("(b) p99 / 20 ms", latency.percentile(99) / 20.0, 1.0);
    p99 = latency.percentile(99);
    return failed == 0 && missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int cycles = 30;
    double seconds = 10;
    int stations = Broker::kStations;
    int rate = 1000;
    int repeats = 1;
    bench::Args args(argc, argv);
    // Every option here takes a value, so a known name returns 1; an unknown one returns -1.
    const bool ok = args.parse([&](const std::string& name, const char* value) {
        if (name == "--cycles")
            cycles = static_cast<int>(bench::number(value));
        else if (name == "--seconds")
            seconds = static_cast<double>(bench::number(value));
        else if (name == "--stations")
            stations = static_cast<int>(bench::number(value));
        else if (name == "--rate")
            rate = static_cast<int>(bench::number(value));
        else if (name == "--repeats")
            repeats = static_cast<int>(bench::number(value));
        else
            return -1;
        return 1;
    });
    // Bad arguments give exit code 2, a failed measurement 1.
    if (!ok || cycles < 1 || seconds < 1 || stations < 1 || stations > Broker::kStations || rate < 1 || repeats < 1) {
        std::fprintf(stderr, "usage: bench_fleet [--cycles N] [--seconds S] [--stations K (1-20)] [--rate R] [--repeats M]\n");
        return 2;
    }
    Broker broker;
    if (!broker.ok()) {
        std::fprintf(stderr, "bench_fleet: the broker did not start (mosquitto, mosquitto_passwd, openssl)\n");
        return 1;
    }
    // Part (b) runs even when (a) has failed; the results are or-ed, so one failure anywhere makes
    // the exit code 1.
    int failed = benchCycle(broker, cycles);
    Samples p99s;
    for (int i = 0; i < repeats; ++i) {
        double p99 = 0;
        // No newline in the format, since /proc/loadavg ends with its own.
        std::printf("%-28s load average %s", "(b) run", fleettest::readFile("/proc/loadavg").c_str());
        failed |= benchStations(broker, stations, seconds, rate, p99);
        p99s.add(p99);
    }
    if (repeats > 1)
        p99s.print("(b) p99 of each run", "ms");
    return failed;
}
