// Every operation against the simulator: its texts at the positions the console reads,
// the reader's refusals, the key slots, refused arguments, buffer bounds and the trace.
#include "rig.h"

#include <functional>
#include <random>

#ifndef _WIN32
#include <sys/mman.h>
#endif

using namespace rig;

namespace {

// Calls the Comm operations against a simulated reader and checks three things after a call: its
// status, the text in the caller's buffer and the exchange the host recorded. Most cases start a
// Rig, which holds the simulator and the open port, and steer the simulator with console commands
// before calling the host side. Tables of rows carry the variants, with run() giving an operation
// a fresh buffer where it needs one. The recorded exchange belongs to the latest operation, so it
// is read before the next call.
const std::string kSectorKey = "A0A1A2A3A4A5";

// Runs one operation into a DataBuf of its own; returns status and that buffer's text.
struct Outcome {
    // Zero is a refusal or failure; success is tested only as non-zero, so no particular value is
    // relied on.
    int32_t status;
    std::string data;
};

// The buffer starts zeroed, so an operation that writes nothing yields an empty text instead of
// stray bytes.
Outcome run(const std::function<int32_t(char*)>& call)
{
    char data[READER_DATABUF_SIZE] = {};
    const int32_t status = call(data);
    return {status, data};
}

// Slots count from 1 and the lines from 0, so slot 5 is lines[4]. A slot outside the listing gives
// an empty string, which fails the caller's comparison instead of reading past the vector.
std::string slotLine(Rig& rig, int slot)
{
    const SimProcess::Result r = rig.sim.command("slots");
    return slot >= 1 && static_cast<size_t>(slot) <= r.lines.size() ? r.lines[static_cast<size_t>(slot - 1)] : "";
}

Outcome readBlock(int block)
{
    return run([block](char* d) { return CommReadBlock(0, block, d); });
}

} // namespace

TEST_CASE("commands.each_succeeds")
{
    Rig rig;
    REQUIRE(rig.opened);
    char key[] = "FFFFFFFFFFFF";
    char block[] = "00112233445566778899aabbccddeeff"; // lowercase goes out uppercase
    for (const Success& row : everySuccess(key, block)) {
        check::With with(row.sent);
        const Outcome out = run(row.call);
        CHECK(out.status != 0);
        // Taken straight after the call, since another operation would replace the recorded
        // exchange.
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(t.received, row.received);
        if (row.writesDataBuf)
            CHECK_EQ(out.data, row.received);
    }
    // The simulator reports the beep as an event of its own, apart from the reply, so it is waited
    // for, up to a second.
    CHECK(rig.sim.waitEvent("beep", 1000));
    CHECK_EQ(block, std::string("00112233445566778899aabbccddeeff")); // the caller's text is left alone
}

TEST_CASE("commands.hex_comes_back_uppercase")
{
    // A reader may send a-f; what the host is given is uppercase, in the operation's buffer too.
    Rig rig;
    REQUIRE(rig.opened);
    // Each row pairs a raw reply with the text the host must make of it. The plus sign goes, and
    // what is kept depends on the command: K0+0a... becomes K00A..., A1+1... keeps only what
    // follows the plus, and so does E1+.
    const struct {
        std::string reply;
        std::function<int32_t(char*)> call;
        std::string received;
    } rows[] = {
        {"K0+0a00112233445566778899aabbccddeeff", [](char* d) { return CommReadBlock(0, 10, d); }, "K00A" + kData},
        {"A1+104a1b2c3d4e5f607", [](char* d) { return CommTagIDGet(0, d, 1); }, "1" + kTag},
        {"E1+version a1", [](char* d) { return CommVersion(0, d); }, "version a1"}, // text, not hex
    };
    for (const auto& row : rows) {
        check::With with(row.reply);
        // The canned reply has to be set before the operation that is to receive it.
        REQUIRE(rig.sim.command("reply " + row.reply).ok);
        const Outcome out = run(row.call);
        CHECK(out.status != 0);
        CHECK_EQ(out.data, row.received);
        CHECK_EQ(lastExchange().received, row.received);
    }
}

TEST_CASE("commands.text_positions")
{
    // The console cuts these texts at fixed places; each must hold there.
    Rig rig;
    REQUIRE(rig.opened);
    const Outcome once = run([](char* d) { return CommTagIDGet(0, d, 1); });
    REQUIRE(once.status != 0);
    // One leading character and the 16 digits of the tag's number make 17.
    CHECK_EQ(once.data.size(), size_t{17});
    CHECK_EQ(once.data.substr(1), kTag);

    const Outcome block = readBlock(4);
    REQUIRE(block.status != 0);
    // Four characters of prefix and 32 hex digits for the 16 bytes of the block make 36.
    CHECK_EQ(block.data.size(), size_t{36});
    CHECK_EQ(block.data.substr(0, 4), std::string("K004"));
    CHECK_EQ(block.data.substr(4), kZeros);

    REQUIRE(CommTagIDAutoGet(0) != 0);
    char cmd[READER_CMDBUF_SIZE];
    char data[READER_DATABUF_SIZE];
    bool got = false;
    // The report comes in its own time and CommRead does not wait for it, so it is polled up to 40
    // times at 25 ms, about a second in all. The loop stops at the first success, leaving cmd and
    // data as that call filled them.
    for (int i = 0; i < 40 && !got; ++i) {
        sleepMs(25);
        got = CommRead(0, nullptr, cmd, data) != 0;
    }
    REQUIRE(got);
    CHECK_EQ(std::string(cmd).substr(0, 3), std::string("A0 "));
    // The three characters checked above are followed by exactly four more.
    CHECK_EQ(std::string(cmd).size(), size_t{7});
    CHECK_EQ(std::string(data).size(), size_t{17});
    CHECK_EQ(std::string(data).substr(1), kTag);
}

TEST_CASE("commands.reader_refusals")
{
    Rig rig;
    REQUIRE(rig.opened);
    char data[] = "00112233445566778899AABBCCDDEEFF";
    // The snapshot is compared after the refused write to block 0 and again after the tag has been
    // away, so a refusal that still changed memory would show.
    const std::vector<std::string> before = rig.dump();

    CHECK_EQ(CommWriteBlock(0, 0, data), 0);
    CHECK_EQ(lastExchange().received, std::string("Read-only block"));
    CHECK(rig.dump() == before);

    REQUIRE(rig.sim.command("out").ok);
    const struct {
        const char* what;
        std::function<int32_t(char*)> call;
    } rows[] = {
        {"once", [](char* d) { return CommTagIDGet(0, d, 1); }},
        {"read", [](char* d) { return CommReadBlock(0, 1, d); }},
        {"write", [&](char*) { return CommWriteBlock(0, 1, data); }},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        const Outcome out = run(row.call);
        CHECK_EQ(out.status, 0);
        CHECK_EQ(lastExchange().received, std::string("No tag"));
        // CommWriteBlock is given no buffer for its result, so for that row out.data stays empty
        // and only the recorded exchange holds the reason.
        if (std::string(row.what) != "write")
            CHECK_EQ(out.data, std::string("No tag")); // the reason in the operation's own buffer too
    }
    // The tag kept its memory while out of the field.
    REQUIRE(rig.sim.command("in " + kTag).ok);
    CHECK(rig.dump() == before);
    CHECK(readBlock(1).status != 0);
}

TEST_CASE("keys.slots")
{
    // Sector 1 (blocks 4-7) has its own key; every slot starts with the default one.
    Rig rig({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(rig.opened);
    char sectorKey[] = "a0a1a2a3a4a5";
    char wrongKey[] = "000000000000";

    // Block 0 lies in sector 0, which still opens with the default key in slot 1; block 4 lies in
    // sector 1 and does not.
    CHECK(readBlock(0).status != 0);
    CHECK_EQ(readBlock(4).status, 0);
    CHECK_EQ(lastExchange().received, std::string("Auth failed"));

    REQUIRE(CommLoadKey(0, 5, sectorKey) != 0);
    CHECK_EQ(slotLine(rig, 5), "slot 05 stored=" + kSectorKey + " temp=-");
    CHECK_EQ(readBlock(4).status, 0); // slot 1 is still the selected one
    REQUIRE(CommSelectKey(0, 5) != 0);
    CHECK_EQ(slotLine(rig, 5), "slot 05 stored=" + kSectorKey + " temp=- selected");
    CHECK(readBlock(4).status != 0);
    CHECK_EQ(readBlock(0).status, 0); // and sector 0 no longer opens with it

    REQUIRE(CommTempKey(0, 5, wrongKey) != 0); // a temporary key stands in for the stored one
    CHECK_EQ(slotLine(rig, 5), "slot 05 stored=" + kSectorKey + " temp=000000000000 selected");
    // The failure shows that the temporary key is the one used, though the slot still lists the
    // right stored key beside it.
    CHECK_EQ(readBlock(4).status, 0);

    REQUIRE(CommReset(0) != 0); // clears temporary keys and the selection, keeps stored keys
    CHECK_EQ(slotLine(rig, 5), "slot 05 stored=" + kSectorKey + " temp=-");
    CHECK(slotLine(rig, 1).find("selected") != std::string::npos);
    // Slot 1 is selected again and holds the default key, so sector 1 is closed; selecting slot 5
    // once more opens it without another load, which proves that the stored key survived the
    // reset.
    CHECK_EQ(readBlock(4).status, 0);
    REQUIRE(CommSelectKey(0, 5) != 0);
    CHECK(readBlock(4).status != 0);
}

TEST_CASE("commands.empty_version")
{
    // E1+ with no text is a version: success, and an empty text in both buffers.
    Rig rig;
    REQUIRE(rig.opened);
    REQUIRE(rig.sim.command("version").ok);
    // Filled beforehand so that an empty result can only come from the call writing a terminator,
    // not from a buffer that was empty already.
    char data[READER_DATABUF_SIZE] = "untouched";
    CHECK(CommVersion(0, data) != 0);
    CHECK_EQ(std::string(data), std::string());
    const Texts t = lastExchange();
    CHECK_EQ(t.sent, std::string("E1"));
    CHECK_EQ(t.received, std::string());
}

TEST_CASE("args.refused_before_the_line")
{
    Rig rig;
    REQUIRE(rig.opened);
    char shortData[] = "00112233445566778899AABBCCDDEEF";
    char longData[] = "00112233445566778899AABBCCDDEEFF0";
    char notHex[] = "00112233445566778899AABBCCDDEEFG";
    // The blank takes the place of a digit, so the length is still 32 and only the character
    // itself can be the ground for refusal.
    char spaced[] = "00112233445566778899AABBCCDDEE F";
    char empty[] = "";
    char good[] = "00112233445566778899AABBCCDDEEFF";
    // Filled to the last byte with a valid hex digit and no terminator, so the refusal must come
    // from the length, not from a bad digit.
    char unterminated[READER_DATABUF_SIZE];
    std::memset(unterminated, 'A', sizeof unterminated);
    char shortKey[] = "FFFFFFFFFFF";
    char longKey[] = "FFFFFFFFFFFFF";
    char keyNotHex[] = "FFFFFFFFFFFX";
    char key[] = "FFFFFFFFFFFF";
    const struct {
        const char* what;
        std::function<int32_t()> call;
        const char* sent;
        const char* reason;
    } rows[] = {
        {"read -1", [] { return CommReadBlock(0, -1, nullptr); }, "K0 ??", "Bad block"},
        {"read 64", [] { return CommReadBlock(0, 64, nullptr); }, "K0 40", "Bad block"},
        {"read 256", [] { return CommReadBlock(0, 256, nullptr); }, "K0 ??", "Bad block"},
        {"write 64", [&] { return CommWriteBlock(0, 64, good); }, "K1 40", "Bad block"},
        {"write 31 digits", [&] { return CommWriteBlock(0, 1, shortData); }, "K1 01", "Bad block data"},
        {"write 33 digits", [&] { return CommWriteBlock(0, 1, longData); }, "K1 01", "Bad block data"},
        {"write non-hex", [&] { return CommWriteBlock(0, 1, notHex); }, "K1 01", "Bad block data"},
        {"write with a blank", [&] { return CommWriteBlock(0, 1, spaced); }, "K1 01", "Bad block data"},
        {"write empty", [&] { return CommWriteBlock(0, 1, empty); }, "K1 01", "Bad block data"},
        {"write null", [] { return CommWriteBlock(0, 1, nullptr); }, "K1 01", "Bad block data"},
        {"write unterminated", [&] { return CommWriteBlock(0, 1, unterminated); }, "K1 01", "Bad block data"},
        {"select 0", [] { return CommSelectKey(0, 0); }, "K2 00", "Bad slot"},
        {"select 33", [] { return CommSelectKey(0, 33); }, "K2 21", "Bad slot"},
        {"load slot 0", [&] { return CommLoadKey(0, 0, key); }, "K3 00", "Bad slot"},
        {"load 11 digits", [&] { return CommLoadKey(0, 1, shortKey); }, "K3 01", "Bad key"},
        {"load 13 digits", [&] { return CommLoadKey(0, 1, longKey); }, "K3 01", "Bad key"},
        {"load non-hex", [&] { return CommLoadKey(0, 1, keyNotHex); }, "K3 01", "Bad key"},
        {"load null", [] { return CommLoadKey(0, 1, nullptr); }, "K3 01", "Bad key"},
        {"temp slot 33", [&] { return CommTempKey(0, 33, key); }, "K4 21", "Bad slot"},
        // The address before the data.
        {"load slot 0, 11 digits", [&] { return CommLoadKey(0, 0, shortKey); }, "K3 00", "Bad slot"},
        {"temp slot 33, null key", [] { return CommTempKey(0, 33, nullptr); }, "K4 21", "Bad slot"},
        {"write 64 non-hex", [&] { return CommWriteBlock(0, 64, notHex); }, "K1 40", "Bad block"},
        {"temp unterminated", [&] { return CommTempKey(0, 1, unterminated); }, "K4 01", "Bad key"},
    };
    // The simulator's own count of requests tells whether a refusal happened in the host. The
    // valid read after the table must raise it by exactly one, which also shows that the counter
    // works and that the refusals left the port usable.
    const uint64_t before = rig.stat("requests");
    for (const auto& row : rows) {
        check::With with(row.what);
        CHECK_EQ(row.call(), 0);
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(t.received, std::string(row.reason));
    }
    CHECK_EQ(rig.stat("requests"), before); // nothing reached the reader
    CHECK(readBlock(1).status != 0);
    CHECK_EQ(rig.stat("requests"), before + 1);
}

// Text that ends where readable memory ends: a read one byte past it faults.
class AtPageEnd {
public:
    // Takes two pages, closes the second to access and puts the text against the boundary. With a
    // page of 4096 bytes, a 13-byte text starts at offset 4083 and ends at 4095, so touching
    // offset 4096 faults. The text must fit in one page. If the pages cannot be had, text_ stays
    // null and the caller has to check get().
    explicit AtPageEnd(const std::string& text)
    {
#ifdef _WIN32
        SYSTEM_INFO system;
        ::GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        void* mem = ::VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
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
        // Copies exactly size() bytes, without the terminator std::string keeps behind them; a row
        // that wants one must carry it in its text.
        std::memcpy(text_, text.data(), text.size());
    }
    // A null base_ means there is nothing to release. munmap needs the full length of both pages,
    // whereas VirtualFree with MEM_RELEASE requires a size of 0.
    ~AtPageEnd()
    {
#ifdef _WIN32
        if (base_)
            ::VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_)
            ::munmap(base_, size_);
#endif
    }
    // A copy would release the same pages a second time.
    AtPageEnd(const AtPageEnd&) = delete;
    AtPageEnd& operator=(const AtPageEnd&) = delete;

    // Valid only while this object lives, and null if the constructor got no memory.
    char* get() { return text_; }

private:
    // Start of the mapping, kept apart from text_ because the release needs this address and not
    // the one inside the page.
    char* base_ = nullptr;
    size_t size_ = 0;
    char* text_ = nullptr;
};

TEST_CASE("bounds.caller_text_read_no_further_than_needed")
{
    // A key is read up to 13 bytes (12 digits and the terminator), block data up to 33: the
    // caller's buffer may end there, and a text without its terminator there is refused.
    Rig rig;
    REQUIRE(rig.opened);
    const std::string key(12, 'F');
    // Built with an explicit count, because a string made from the literal alone would stop at the
    // NUL and be empty.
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
        AtPageEnd buffer(row.text);
        REQUIRE(buffer.get() != nullptr);
        // Status and text must agree: non-zero exactly in the rows that expect OK.
        CHECK_EQ(row.call(buffer.get()) != 0, row.received == "OK");
        CHECK_EQ(lastExchange().received, row.received);
    }
}

TEST_CASE("bounds.long_replies")
{
    Rig rig;
    REQUIRE(rig.opened);
    constexpr char kCanary = 0x5A;
    // The lengths sit around the cut at 101 characters, with the empty text and a far longer one
    // at the ends.
    for (const size_t length : {size_t{0}, size_t{100}, size_t{101}, size_t{102}, size_t{252}}) {
        check::With with("version of " + std::to_string(length) + " characters");
        const std::string version(length, 'V');
        // For length 0 the command ends in a blank and its result is not insisted on; the
        // comparison below still demands an empty text.
        REQUIRE(rig.sim.command("version " + version).ok || length == 0);
        char data[300];
        std::memset(data, kCanary, sizeof data);
        REQUIRE(CommVersion(0, data) != 0);
        // A version of 102 characters is shown as its first 101, and one of 100 is shown whole.
        const size_t shown = length < 101 ? length : 101;
        CHECK_EQ(std::string(data), version.substr(0, shown));
        bool untouched = true;
        // The buffer is larger than the size the interface promises, and every byte beyond that
        // size must still hold the canary.
        for (size_t i = READER_DATABUF_SIZE; i < sizeof data; ++i)
            untouched = untouched && data[i] == kCanary;
        CHECK(untouched);

        char cmd[40];
        std::memset(cmd, kCanary, sizeof cmd);
        // Filled afresh so that the text checked next must come from CommGetReturnData and not
        // from the CommVersion call before it.
        std::memset(data, kCanary, sizeof data);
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

TEST_CASE("write.reads_back_identical")
{
    Rig rig;
    REQUIRE(rig.opened);
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 random(904);
    std::vector<std::string> written(64);
    // There are 22 digits, counting both cases of a-f; the remainder by 22 never reaches the
    // array's terminator at index 22.
    const char digits[] = "0123456789abcdefABCDEF";
    for (int block = 1; block < 64; ++block) {
        check::With with("block " + std::to_string(block));
        std::string data;
        for (int i = 0; i < 32; ++i)
            data += digits[random() % 22];
        char buf[READER_DATABUF_SIZE];
        std::strcpy(buf, data.c_str());
        REQUIRE(CommWriteBlock(0, block, buf) != 0);
        // The expected text is raised to uppercase only after the write, so the host is given
        // mixed case. The cast to unsigned char is there because toupper is undefined for negative
        // values other than EOF.
        for (char& c : data)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        written[static_cast<size_t>(block)] = data;
        const Outcome back = readBlock(block);
        CHECK(back.status != 0);
        CHECK_EQ(back.data.substr(4), data);
    }
    // Read from the simulator, not through CommReadBlock, so an error made alike in writing and
    // reading would still show.
    const std::vector<std::string> dump = rig.dump();
    REQUIRE(dump.size() == 64);
    // Block 0 was never written: 16 digits of the tag's number and 16 zeros fill its 32 digits.
    CHECK_EQ(dump[0], kTag + std::string(16, '0'));
    for (int block = 1; block < 64; ++block) {
        check::With with("dump of block " + std::to_string(block));
        CHECK_EQ(dump[static_cast<size_t>(block)], written[static_cast<size_t>(block)]);
    }
}

TEST_CASE("trace.frames_with_keys_masked")
{
    SimProcess sim;
    REQUIRE(sim.started());
    setenv("ORVELINK_COM1", sim.path().c_str(), 1);
    std::string quiet;
    {
        // The capture is opened before the port and read after it is closed, so lines written
        // while opening or closing are included.
        StderrCapture err;
        REQUIRE(CommOpen(0, 1) != 0);
        char key[] = "A0A1A2A3A4A5";
        CHECK(CommLoadKey(0, 3, key) != 0);
        CHECK(readBlock(1).status != 0);
        CommClose(0);
        quiet = err.text();
    }
    CHECK_EQ(quiet, std::string()); // nothing on stderr unless asked

    // Set before the second CommOpen, so that the whole of that session runs with the trace asked
    // for.
    setenv("ORVELINK_TRACE", "1", 1);
    std::string trace;
    {
        StderrCapture err;
        REQUIRE(CommOpen(0, 1) != 0);
        char key[] = "A0A1A2A3A4A5";
        char temp[] = "B0B1B2B3B4B5";
        CHECK(CommLoadKey(0, 3, key) != 0);
        CHECK(CommTempKey(0, 4, temp) != 0);
        CHECK(readBlock(2).status != 0);
        CommClose(0);
        trace = err.text();
    }
    unsetenv("ORVELINK_TRACE");
    CHECK(trace.find("tx") != std::string::npos);
    // K303 is command K3 for slot 03, which stays readable; the 16 asterisks cover the 12 key
    // digits and four more characters.
    CHECK(trace.find("K303" + std::string(16, '*') + ".|") != std::string::npos); // key and CRC
    CHECK(trace.find("K404" + std::string(16, '*')) != std::string::npos);
    CHECK(trace.find("K3+03") != std::string::npos); // replies are traced too
    CHECK(trace.find("K002") != std::string::npos);
    // The hex forms are searched too, because masking only the readable text would still give the
    // key away byte by byte.
    for (const char* secret : {"A0A1A2A3A4A5", "41 30 41 31", "B0B1B2B3B4B5", "42 30 42 31"}) {
        check::With with(secret);
        CHECK(trace.find(secret) == std::string::npos);
    }
}
