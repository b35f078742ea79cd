// Buffer bounds: the caller's texts read no further than needed, long replies cut to the
// buffers' sizes.
#include "rig.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

using namespace rig;

namespace {

// Text that ends where readable memory ends: a read one byte past it faults.
class AtPageEnd {
public:
    // Maps two pages, bars access to the second and puts the text flush against the border: with
    // 4096-byte pages, 13 bytes start at offset 4083 and end at 4095. The text must fit in one
    // page. No terminator is added, and if the memory cannot be had, get() stays null.
    explicit AtPageEnd(const std::string& text)
    {
#ifdef _WIN32
        SYSTEM_INFO system;
        ::GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        void* mem = ::VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        // VirtualProtect fails without a place to store the old protection, though the value is
        // not used here.
        DWORD was = 0;
        if (!mem || !::VirtualProtect(static_cast<char*>(mem) + page, page, PAGE_NOACCESS, &was))
            return;
#else
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* mem = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return;
        ::mprotect(static_cast<char*>(mem) + page, page, PROT_NONE);
#endif
        base_ = static_cast<char*>(mem);
        size_ = 2 * page;
        text_ = base_ + page - text.size();
        std::memcpy(text_, text.data(), text.size());
    }
    ~AtPageEnd()
    {
#ifdef _WIN32
        // MEM_RELEASE takes the base address and a size of 0, and frees the whole reservation.
        if (base_)
            ::VirtualFree(base_, 0, MEM_RELEASE);
#else
        // munmap needs the full length, both pages, which is why size_ is kept.
        if (base_)
            ::munmap(base_, size_);
#endif
    }
    // A copy would release the same pages a second time.
    AtPageEnd(const AtPageEnd&) = delete;
    AtPageEnd& operator=(const AtPageEnd&) = delete;

    char* get() { return text_; }

private:
    char* base_ = nullptr;
    size_t size_ = 0;
    char* text_ = nullptr;
};

} // namespace

TEST_CASE("bounds.caller_text_read_no_further_than_needed")
{
    // A key is read up to 13 bytes (12 digits and the terminator), block data up to 33: the
    // caller's buffer may end there, and a text without its terminator there is refused.
    Rig rig;
    REQUIRE(rig.opened);
    const std::string key(12, 'F');
    // A std::string's own terminator is not counted in size() and so would not be copied to the
    // page; it has to be part of the text.
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string text; // the buffer's whole content, up to the end of readable memory
        std::function<int32_t(char*)> call;
        std::string received;
    } rows[] = {
        {"key, terminated", key + nul, [](char* t) { return CommLoadKey(0, 2, t); }, "OK"},
        {"key, 13 digits, unterminated", key + "F", [](char* t) { return CommLoadKey(0, 2, t); }, "Bad key"},
        {"temporary key, unterminated", key + "F", [](char* t) { return CommTempKey(0, 2, t); }, "Bad key"},
        {"temporary key, 12 digits, terminated", key + nul, [](char* t) { return CommTempKey(0, 2, t); }, "OK"},
        {"data, terminated", kData + nul, [](char* t) { return CommWriteBlock(0, 1, t); }, "OK"},
        {"data, 33 digits, unterminated", kData + "0", [](char* t) { return CommWriteBlock(0, 1, t); },
         "Bad block data"},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        // Lives until the end of the row, so the pages are still mapped during the call. In the
        // 13-digit key rows the last readable byte is the 13th digit: the call must refuse on
        // seeing it, as looking for a 14th byte would fault.
        AtPageEnd buffer(row.text);
        REQUIRE(buffer.get() != nullptr);
        // The return value and the recorded text must agree: nonzero exactly where OK is expected.
        CHECK_EQ(row.call(buffer.get()) != 0, row.received == "OK");
        CHECK_EQ(lastExchange().received, row.received);
    }
}

TEST_CASE("bounds.long_replies")
{
    Rig rig;
    REQUIRE(rig.opened);
    constexpr char kCanary = 0x5A;
    // Lengths on both sides of the 101-character cut, plus the empty version and one far beyond
    // it.
    for (const size_t length : {size_t{0}, size_t{100}, size_t{101}, size_t{102}, size_t{252}}) {
        check::With with("version of " + std::to_string(length) + " characters");
        const std::string version(length, 'V');
        // The command is sent for length 0 as well, but its result is not required there.
        REQUIRE(rig.sim.command("version " + version).ok || length == 0);
        // Larger than READER_DATABUF_SIZE, so that the bytes past the size callers are told to
        // provide can be watched. The canary is neither 'V' nor NUL, so a stray character or
        // terminator shows.
        char data[300];
        std::memset(data, kCanary, sizeof data);
        REQUIRE(CommVersion(0, data) != 0);
        // 100 stays 100, while 102 and 252 both become 101.
        const size_t shown = length < 101 ? length : 101;
        CHECK_EQ(std::string(data), version.substr(0, shown));
        bool untouched = true;
        for (size_t i = READER_DATABUF_SIZE; i < sizeof data; ++i)
            untouched = untouched && data[i] == kCanary;
        CHECK(untouched);

        char cmd[40];
        std::memset(cmd, kCanary, sizeof cmd);
        // Filled again so that the text left by CommVersion cannot pass for the result of
        // CommGetReturnData.
        std::memset(data, kCanary, sizeof data);
        // The second argument may be null: both texts must be delivered without it.
        CommGetReturnData(0, nullptr, cmd, data);
        CHECK_EQ(std::string(data), version.substr(0, shown));
        CHECK_EQ(std::string(cmd), std::string("E1"));
        for (size_t i = READER_CMDBUF_SIZE; i < sizeof cmd; ++i)
            untouched = untouched && cmd[i] == kCanary;
        for (size_t i = READER_DATABUF_SIZE; i < sizeof data; ++i)
            untouched = untouched && data[i] == kCanary;
        CHECK(untouched);
    }
}
