// bench_roundtrip: a block read through liborvelink against kt904r-sim on a pseudo-terminal,
// side by side with the transport's floor, a bare C echo (bench-echo) of the same byte counts;
// then the same read with the simulator pacing its bytes at the line rate, against the wire time.
//
//   bench_roundtrip [--samples N] [--paced-samples N] [--block B]
//
// The two unpaced measures alternate sample by sample, so that a noisy machine slows both alike;
// the figure is their ratio.

#include "frame.h"
#include "protocol.h"
#include "reader.h"
#include "sim_process.h"
#include "stats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using bench::Clock;
using bench::Samples;
using kt904r::test::SimProcess;

namespace {

// The host's side of the floor: raw, non-blocking, poll() then read(), as the library waits.
class EchoClient {
public:
    explicit EchoClient(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = "cannot open " + path + ": " + std::strerror(errno);
            return;
        }
        struct termios tio {};
        if (::tcgetattr(fd_, &tio) != 0) {
            error_ = std::string("tcgetattr: ") + std::strerror(errno);
            return;
        }
        ::cfmakeraw(&tio);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            error_ = std::string("tcsetattr: ") + std::strerror(errno);
    }
    ~EchoClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    EchoClient(const EchoClient&) = delete;
    EchoClient& operator=(const EchoClient&) = delete;

    const std::string& error() const { return error_; }

    // Sends the request's bytes and waits for every byte of the reply.
    bool roundTrip(const std::string& request, size_t replyBytes)
    {
        if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            error_ = std::string("write: ") + std::strerror(errno);
            return false;
        }
        size_t got = 0;
        while (got < replyBytes) {
            struct pollfd pfd {fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0) {
                error_ = "the echo does not answer";
                return false;
            }
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                error_ = std::string("read: ") + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

private:
    int fd_ = -1;
    std::string error_;
};

bool readBlock(int block, Samples& ms)
{
    char data[READER_DATABUF_SIZE] = {};
    const auto start = Clock::now();
    const int32_t ok = CommReadBlock(0, block, data);
    ms.add(bench::msSince(start, Clock::now()));
    if (!ok)
        std::fprintf(stderr, "bench_roundtrip: CommReadBlock failed: %s\n", data);
    return ok != 0;
}

bool openSimulator(SimProcess& sim)
{
    if (!sim.started()) {
        std::fprintf(stderr, "bench_roundtrip: %s\n", sim.error().c_str());
        return false;
    }
    ::setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    if (!CommOpen(0, 1)) {
        std::fprintf(stderr, "bench_roundtrip: CommOpen failed\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long samples = 5000;
    long pacedSamples = 300;
    long block = 5;
    bench::Args args(argc, argv);
    const bool parsed = args.parse([&](const std::string& name, const char* value) {
        if (name == "--samples")
            samples = bench::number(value);
        else if (name == "--paced-samples")
            pacedSamples = bench::number(value);
        else if (name == "--block")
            block = bench::number(value);
        else
            return -1;
        return 1;
    });
    if (!parsed || samples < 1 || pacedSamples < 0 || block < 0 || block >= orvelink::kBlocks) {
        std::fprintf(stderr, "usage: bench_roundtrip [--samples N] [--paced-samples N] [--block 0-63]\n");
        return 2;
    }

    // The byte counts of a real block read, from the library's own codec.
    const orvelink::Request request{orvelink::Command::ReadBlock, static_cast<int>(block), {}};
    const std::string requestFrame = orvelink::encodeFrame(1, orvelink::requestPayload(request));
    const std::string replyPayload = orvelink::requestPayload(request).insert(2, 1, orvelink::kPositive)
        + std::string(orvelink::kBlockDigits, '0');
    const size_t replyBytes = orvelink::encodeFrame(1, replyPayload).size();
    const double wireMs = static_cast<double>((requestFrame.size() + replyBytes) * 10) * 1000.0 / orvelink::kBaud;
    std::printf("# block read: request %zu bytes, reply %zu bytes; wire time at %d baud %.3f ms\n",
                requestFrame.size(), replyBytes, orvelink::kBaud, wireMs);

    // 1. Unpaced: the library and the simulator against the bare echo.
    Samples library;
    Samples floor;
    {
        SimProcess echo({std::to_string(requestFrame.size()), std::to_string(replyBytes)}, BENCH_ECHO_PATH);
        if (!echo.started()) {
            std::fprintf(stderr, "bench_roundtrip: %s\n", echo.error().c_str());
            return 1;
        }
        EchoClient client(echo.path());
        if (!client.error().empty()) {
            std::fprintf(stderr, "bench_roundtrip: %s\n", client.error().c_str());
            return 1;
        }
        SimProcess sim;
        if (!openSimulator(sim))
            return 1;

        Samples warmUp;
        for (int i = 0; i < 50; ++i) {
            if (!readBlock(static_cast<int>(block), warmUp) || !client.roundTrip(requestFrame, replyBytes))
                return 1;
        }
        for (long i = 0; i < samples; ++i) {
            const bool libraryFirst = i % 2 == 0;
            if (libraryFirst && !readBlock(static_cast<int>(block), library))
                return 1;
            const auto start = Clock::now();
            if (!client.roundTrip(requestFrame, replyBytes)) {
                std::fprintf(stderr, "bench_roundtrip: %s\n", client.error().c_str());
                return 1;
            }
            floor.add(bench::msSince(start, Clock::now()));
            if (!libraryFirst && !readBlock(static_cast<int>(block), library))
                return 1;
        }
        CommClose(0);
    }
    std::printf("\n## unpaced round trip (pseudo-terminal, no line rate)\n");
    floor.print("bare C echo (floor)", "ms");
    library.print("liborvelink + kt904r-sim", "ms");
    bench::printRatio("ratio at the median", library.median() / floor.median(), 1.5);
    std::printf("%-28s %.3fx\n", "ratio at p90", library.percentile(90) / floor.percentile(90));
    std::printf("%-28s %.3f ms\n", "overhead at the median", library.median() - floor.median());

    if (pacedSamples == 0)
        return 0;

    // 2. Paced: the simulator sends at the protocol's rate; the floor is the wire time.
    Samples paced;
    {
        SimProcess sim({"--pace", "--baud", std::to_string(orvelink::kBaud)});
        if (!openSimulator(sim))
            return 1;
        Samples warmUp;
        for (int i = 0; i < 5; ++i) {
            if (!readBlock(static_cast<int>(block), warmUp))
                return 1;
        }
        for (long i = 0; i < pacedSamples; ++i) {
            if (!readBlock(static_cast<int>(block), paced))
                return 1;
        }
        CommClose(0);
    }
    std::printf("\n## paced round trip (kt904r-sim --pace --baud %d)\n", orvelink::kBaud);
    std::printf("%-28s %.3f ms\n", "wire time (floor)", wireMs);
    paced.print("liborvelink + kt904r-sim", "ms");
    bench::printRatio("ratio at the median", paced.median() / wireMs, 1.05);
    std::printf("%-28s %.3fx\n", "ratio at p99", paced.percentile(99) / wireMs);
    // The simulator hands each byte to the pty when its start bit would go out, so the reply's
    // last byte arrives one byte time before a real line would finish it.
    const double scheduleMs = wireMs - 10.0 * 1000.0 / orvelink::kBaud;
    std::printf("%-28s %.3f ms; overhead over it at the median %.3f ms (%.3fx)\n", "simulator's own schedule",
                scheduleMs, paced.median() - scheduleMs, paced.median() / scheduleMs);
    return 0;
}
