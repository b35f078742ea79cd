// Write durability: random blocks written with the right sector key, each acknowledged write read
// back identical through the library and found identical in the simulator's own dump, with the
// whole tag compared after every write so that a write landing in the wrong block shows too.
// Mixed in: writes with a wrong key and to block 0, which must fail and change nothing, and resets,
// after which a temporary key is gone and the write it guarded must fail until it is set again.
//
//   reliability_durability [writes] [seed]      (default 10000 writes, seed 904)
#include "rig.h"

#include <array>
#include <memory>
#include <random>

using namespace rig;

namespace {

const std::string kId = "D0D1D2D3D4D5D6D7";
constexpr int kWrongSlot = 17;

std::string hex2(int value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Durability {
public:
    Durability(unsigned seed) : random_(seed)
    {
        for (std::string& key : keys_)
            key = digits(12, "0123456789ABCDEF");
        std::string spec = kId;
        for (int s = 0; s < orvelinkSectors; ++s)
            spec += ":s" + std::to_string(s) + "=" + keys_[static_cast<size_t>(s)];
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--tag", spec});
        setenv("ORVELINK_COM1", sim_->path().c_str(), 1);
    }
    ~Durability() { CommClose(0); }

    bool setUp()
    {
        if (!sim_->started() || CommOpen(0, 1) == 0)
            return false;
        // Slot s+1 holds sector s's key: stored for even sectors, temporary for odd ones.
        for (int s = 0; s < orvelinkSectors; ++s) {
            if (!setKey(s))
                return false;
        }
        char wrong[] = "000000000000";
        if (CommLoadKey(0, kWrongSlot, wrong) == 0)
            return false;
        image_ = dump();
        return image_.size() == 64;
    }

    void run(int writes)
    {
        const auto start = Clock::now();
        for (int i = 1; i <= writes; ++i) {
            check::With with("write " + std::to_string(i));
            const int block = 1 + static_cast<int>(random_() % 63);
            if (!writeAndCheck(block))
                return;
            if (i % 97 == 0)
                refusedWithAWrongKey(block);
            if (i % 211 == 0) {
                CHECK(select(1)); // the right key: the block itself is what refuses
                refused(0, "Read-only block");
            }
            if (i % 499 == 0)
                resetLosesTemporaryKeys();
        }
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    }

    void print(int writes) const
    {
        std::printf("writes_acknowledged %d of %d\n", acknowledged_, writes);
        std::printf("read_back_identical %d\n", readBack_);
        std::printf("dump_identical %d\n", dumpsIdentical_);
        std::printf("refused_as_expected %d\n", refused_);
        std::printf("seconds %.1f\n", seconds_);
        std::printf("writes_per_s %.0f\n", seconds_ > 0 ? acknowledged_ / seconds_ : 0.0);
    }

private:
    static constexpr int orvelinkSectors = 16;

    std::string digits(size_t n, const char* alphabet)
    {
        const size_t size = std::strlen(alphabet);
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += alphabet[random_() % size];
        return out;
    }

    bool setKey(int sector)
    {
        std::string key = keys_[static_cast<size_t>(sector)];
        char buf[READER_DATABUF_SIZE];
        std::strcpy(buf, key.c_str());
        const int slot = sector + 1;
        return (sector % 2 == 0 ? CommLoadKey(0, slot, buf) : CommTempKey(0, slot, buf)) != 0;
    }

    bool select(int slot)
    {
        if (selected_ == slot)
            return true;
        if (CommSelectKey(0, slot) == 0)
            return false;
        selected_ = slot;
        return true;
    }

    std::vector<std::string> dump()
    {
        const SimProcess::Result r = sim_->command("dump " + kId);
        std::vector<std::string> blocks;
        if (!r.ok || r.lines.empty())
            return blocks;
        std::string word;
        int at = 0;
        for (const char c : r.lines[0] + " ") {
            if (c != ' ') {
                word += c;
                continue;
            }
            if (!word.empty() && at++ >= 2) // "dump", the identifier, then the blocks
                blocks.push_back(word);
            word.clear();
        }
        return blocks;
    }

    bool imageMatchesDump()
    {
        const std::vector<std::string> now = dump();
        if (now == image_)
            return true;
        for (size_t b = 0; b < now.size() && b < image_.size(); ++b) {
            check::With with("block " + std::to_string(b));
            CHECK_EQ(now[b], image_[b]);
        }
        CHECK_EQ(now.size(), image_.size());
        return false;
    }

    bool writeAndCheck(int block)
    {
        const std::string data = digits(32, "0123456789abcdefABCDEF");
        char buf[READER_DATABUF_SIZE];
        std::strcpy(buf, data.c_str());
        CHECK(select(block / 4 + 1));
        const int32_t status = CommWriteBlock(0, block, buf);
        CHECK(status != 0);
        if (status == 0) {
            std::fprintf(stderr, "write to block %d: %s\n", block, lastExchange().received.c_str());
            return false;
        }
        ++acknowledged_;
        image_[static_cast<size_t>(block)] = upper(data);

        char back[READER_DATABUF_SIZE] = {};
        CHECK(CommReadBlock(0, block, back) != 0);
        const bool same = std::string(back) == "K0" + hex2(block) + upper(data);
        CHECK(same);
        readBack_ += same ? 1 : 0;
        const bool dumped = imageMatchesDump();
        dumpsIdentical_ += dumped ? 1 : 0;
        return same && dumped;
    }

    void refused(int block, const std::string& why)
    {
        check::With with("refused write to block " + std::to_string(block));
        char buf[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
        const int32_t status = CommWriteBlock(0, block, buf);
        CHECK_EQ(status, 0);
        const std::string reason = lastExchange().received;
        CHECK_EQ(reason, why);
        const bool unchanged = imageMatchesDump();
        refused_ += status == 0 && reason == why && unchanged ? 1 : 0;
    }

    void refusedWithAWrongKey(int block)
    {
        CHECK(select(kWrongSlot));
        refused(block, "Auth failed");
    }

    // A reset clears the temporary keys: an odd sector's slot falls back to its stored
    // (factory) key, which is not the sector's, until the temporary key is set again.
    void resetLosesTemporaryKeys()
    {
        CHECK(CommReset(0) != 0);
        selected_ = 1;
        const int sector = 1 + 2 * static_cast<int>(random_() % 8);
        CHECK(select(sector + 1));
        refused(sector * 4 + 1, "Auth failed");
        for (int s = 1; s < orvelinkSectors; s += 2)
            CHECK(setKey(s));
    }

    std::mt19937 random_;
    std::array<std::string, 16> keys_;
    std::unique_ptr<SimProcess> sim_;
    std::vector<std::string> image_;
    int selected_ = 1;
    int acknowledged_ = 0;
    int readBack_ = 0;
    int dumpsIdentical_ = 0;
    int refused_ = 0;
    double seconds_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int writes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 904;
    if (writes <= 0) {
        std::fprintf(stderr, "usage: reliability_durability [writes] [seed]\n");
        return 2;
    }
    Durability durability(seed);
    if (!durability.setUp()) {
        std::fprintf(stderr, "reliability_durability: could not set up the simulator and its keys\n");
        return 1;
    }
    durability.run(writes);
    durability.print(writes);
    return check::failures() == 0 ? 0 : 1;
}
