// The key slots: stored and temporary keys, the selection, and what a reset keeps.
#include "outcome.h"
#include "rig.h"

using namespace rig;
using namespace outcome;

namespace {

const std::string kSectorKey = "A0A1A2A3A4A5";

std::string slotLine(Rig& rig, int slot)
{
    const SimProcess::Result r = rig.sim.command("slots");
    return slot >= 1 && static_cast<size_t>(slot) <= r.lines.size() ? r.lines[static_cast<size_t>(slot - 1)] : "";
}

} // namespace

TEST_CASE("keys.slots")
{
    // Sector 1 (blocks 4-7) has its own key; every slot starts with the default one.
    Rig rig({"--tag", kTag + ":s1=" + kSectorKey});
    REQUIRE(rig.opened);
    char sectorKey[] = "a0a1a2a3a4a5";
    char wrongKey[] = "000000000000";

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
    CHECK_EQ(readBlock(4).status, 0);

    REQUIRE(CommReset(0) != 0); // clears temporary keys and the selection, keeps stored keys
    CHECK_EQ(slotLine(rig, 5), "slot 05 stored=" + kSectorKey + " temp=-");
    CHECK(slotLine(rig, 1).find("selected") != std::string::npos);
    CHECK_EQ(readBlock(4).status, 0);
    REQUIRE(CommSelectKey(0, 5) != 0);
    CHECK(readBlock(4).status != 0);
}
