// Writing every block: what is read back and what the tag holds are what was written.
#include "outcome.h"
#include "rig.h"

#include <cctype>
#include <random>

using namespace rig;
using namespace outcome;

// Writes random data of mixed case to blocks 1 to 63, reads each block back at once, and finally
// compares a dump of the whole tag, which would show a later write that spoilt an earlier block.
// Block 0 is left out of the writing and must still hold the tag's number and zeros.
TEST_CASE("write.reads_back_identical")
{
    Rig rig;
    REQUIRE(rig.opened);
    std::mt19937 random(904);
    std::vector<std::string> written(64);
    const char digits[] = "0123456789abcdefABCDEF";
    for (int block = 1; block < 64; ++block) {
        check::With with("block " + std::to_string(block));
        std::string data;
        for (int i = 0; i < 32; ++i)
            data += digits[random() % 22];
        char buf[READER_DATABUF_SIZE];
        std::strcpy(buf, data.c_str());
        REQUIRE(CommWriteBlock(0, block, buf) != 0);
        for (char& c : data)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        written[static_cast<size_t>(block)] = data;
        const Outcome back = readBlock(block);
        CHECK(back.status != 0);
        // The first four characters are the reply's prefix, such as K00A for block 10.
        CHECK_EQ(back.data.substr(4), data);
    }
    const std::vector<std::string> dump = rig.dump();
    REQUIRE(dump.size() == 64);
    CHECK_EQ(dump[0], kTag + std::string(16, '0'));
    for (int block = 1; block < 64; ++block) {
        check::With with("dump of block " + std::to_string(block));
        CHECK_EQ(dump[static_cast<size_t>(block)], written[static_cast<size_t>(block)]);
    }
}
