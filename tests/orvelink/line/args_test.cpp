// Arguments the library refuses before anything goes out on the line.
#include "outcome.h"
#include "rig.h"

using namespace rig;
using namespace outcome;

TEST_CASE("args.refused_before_the_line")
{
    Rig rig;
    // Without an open reader the rows would fail for a reason that has nothing to do with their
    // arguments.
    REQUIRE(rig.opened);
    // 31 and 33 digits, one to either side of the 32 that a block of 16 bytes takes. The non-hex
    // and blank texts below do have 32 characters, so only the odd character can get them refused.
    char shortData[] = "00112233445566778899AABBCCDDEEF";
    char longData[] = "00112233445566778899AABBCCDDEEFF0";
    char notHex[] = "00112233445566778899AABBCCDDEEFG";
    char spaced[] = "00112233445566778899AABBCCDDEE F";
    char empty[] = "";
    char good[] = "00112233445566778899AABBCCDDEEFF";
    char unterminated[READER_DATABUF_SIZE];
    // Filled to the last byte with a valid hex digit and no terminator, so it has to be refused
    // for its length, not for its characters.
    std::memset(unterminated, 'A', sizeof unterminated);
    char shortKey[] = "FFFFFFFFFFF";
    char longKey[] = "FFFFFFFFFFFFF";
    // 12 characters long, the right length for a key, so the final X is its only fault.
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
    // Counted on the simulated reader's side, so a request that slipped out would show even if the
    // call still returned 0.
    const uint64_t before = rig.stat("requests");
    for (const auto& row : rows) {
        check::With with(row.what);
        CHECK_EQ(row.call(), 0);
        // Taken right after the call, because the next call replaces it. A refused call must leave
        // its own texts here, not those of the row before.
        const Texts t = lastExchange();
        CHECK_EQ(t.sent, std::string(row.sent));
        CHECK_EQ(t.received, std::string(row.reason));
    }
    CHECK_EQ(rig.stat("requests"), before); // nothing reached the reader
    // A valid read shows that the refusals left the connection usable and that the counter does
    // move; without it, the equality above would also hold for a counter that stands still.
    CHECK(readBlock(1).status != 0);
    CHECK_EQ(rig.stat("requests"), before + 1);
}
