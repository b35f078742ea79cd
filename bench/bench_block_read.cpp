// bench_block_read: a block read's round trip through liborvelink against the Linux kt904r-sim,
// built for Linux or, cross-built, for Windows and run under Wine, so that scripts/bench-wine.sh
// can put the two side by side in one run. On Windows, --bare times the bare Win32 client instead:
// the least a host can do for the same exchange (timeouts set once, a write, a read of the reply's
// byte count), the floor the DLL is held against under the same Wine.
//
//   bench_block_read [--samples N] [--label TEXT] [--bare]

#include "reader.h"
#include "stats.h"
#ifdef _WIN32
#include "frame.h"
#include "protocol.h"
#include "sim_process_win.h"
#else
#include "sim_process.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

#ifdef _WIN32
// The bare client's port: raw 8N1, a read waits for all it asks for, up to a second.
class BarePort {
public:
    explicit BarePort(const std::string& name)
        : handle_(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr))
    {
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        COMMTIMEOUTS t {0, 0, 1000, 0, 0};
        if (handle_ == INVALID_HANDLE_VALUE || !::GetCommState(handle_, &dcb))
            return;
        dcb.BaudRate = orvelink::kBaud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ok_ = ::SetCommState(handle_, &dcb) && ::SetCommTimeouts(handle_, &t);
    }
    ~BarePort()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    BarePort(const BarePort&) = delete;
    BarePort& operator=(const BarePort&) = delete;
    bool ok() const { return ok_; }

    bool roundTrip(const std::string& request, size_t replyBytes)
    {
        DWORD n = 0;
        if (!::WriteFile(handle_, request.data(), static_cast<DWORD>(request.size()), &n, nullptr) || n != request.size())
            return false;
        char buf[512];
        return replyBytes <= sizeof buf && ::ReadFile(handle_, buf, static_cast<DWORD>(replyBytes), &n, nullptr)
            && n == replyBytes;
    }

private:
    HANDLE handle_;
    bool ok_ = false;
};

// A block read's request and its reply's size, from the library's own codec.
std::function<bool()> bareBlockRead(const std::string& port)
{
    auto bare = std::make_shared<BarePort>(port);
    if (!bare->ok())
        return nullptr;
    const orvelink::Request request {orvelink::Command::ReadBlock, 1, {}};
    const std::string frame = orvelink::encodeFrame(1, orvelink::requestPayload(request));
    const size_t replyBytes = orvelink::encodeFrame(
        1, orvelink::requestPayload(request).insert(2, 1, orvelink::kPositive) + std::string(orvelink::kBlockDigits, '0'))
                                  .size();
    return [bare, frame, replyBytes] { return bare->roundTrip(frame, replyBytes); };
}
#endif

std::function<bool()> libraryBlockRead(const std::string& port)
{
#ifdef _WIN32
    _putenv(("ORVELINK_COM1=" + port).c_str());
#else
    setenv("ORVELINK_COM1", port.c_str(), 1);
#endif
    if (!CommOpen(0, 1))
        return nullptr;
    return [] {
        char data[READER_DATABUF_SIZE];
        return CommReadBlock(0, 1, data) != 0;
    };
}

} // namespace

int main(int argc, char** argv)
{
    int samples = 500;
    std::string label = "block read";
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--bare")
            bare = true;
        else if (option == "--samples" && i + 1 < argc)
            samples = std::atoi(argv[++i]);
        else if (option == "--label" && i + 1 < argc)
            label = argv[++i];
    }
    kt904r::test::SimProcess sim;
    if (!bench::started(sim, "bench_block_read"))
        return 1;
#ifdef _WIN32
    const auto blockRead = bare ? bareBlockRead(sim.path()) : libraryBlockRead(sim.path());
#else
    const auto blockRead = bare ? nullptr : libraryBlockRead(sim.path());
#endif
    if (!blockRead) {
        std::fprintf(stderr, "bench_block_read: cannot open the simulator%s\n", bare ? " (bare)" : "");
        return 1;
    }
    for (int i = 0; i < 20; ++i)
        blockRead();
    bench::Samples times;
    for (int i = 0; i < samples; ++i) {
        const auto start = bench::Clock::now();
        if (!blockRead()) {
            std::fprintf(stderr, "bench_block_read: a read failed\n");
            return 1;
        }
        times.add(bench::usSince(start, bench::Clock::now()));
    }
    if (!bare)
        CommClose(0);
    times.print(label.c_str(), "us");
    return 0;
}
