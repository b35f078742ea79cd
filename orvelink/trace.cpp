#include "trace.h"

#include "frame.h"
#include "hex.h"
#include "protocol.h"

#include <vector>

namespace orvelink {

namespace {

// Positions [from, to) of the frame to hide.
struct Mask {
    size_t from = 0;
    size_t to = 0;
    bool covers(size_t i) const { return i >= from && i < to; }
};

// A request whose data the command table marks secret: the data digits after code and address,
// and the CRC that would give them away. A reply ("+"/"-" after the code) carries none.
std::vector<Mask> secretMasks(std::string_view frame)
{
    constexpr size_t payloadAt = 7; // STX, 2 length digits, 4 sequence digits
    if (frame.size() < payloadAt + 3 || frame[0] != kStx)
        return {};
    const CommandInfo* row = infoForCode(frame.substr(payloadAt, 2));
    if (!row || !row->secret || !isHexDigit(frame[payloadAt + 2]))
        return {};
    const size_t dataAt = payloadAt + 2 + addressDigits(row->address);
    const size_t crcAt = dataAt + row->dataDigits;
    if (frame.size() < crcAt)
        return {};
    return {{dataAt, crcAt}, {crcAt, crcAt + 4}};
}

} // namespace

std::string traceLine(std::string_view direction, std::string_view frame)
{
    const std::vector<Mask> masks = secretMasks(frame);
    auto masked = [&](size_t i) {
        for (const Mask& m : masks) {
            if (m.covers(i))
                return true;
        }
        return false;
    };
    std::string hex;
    std::string ascii;
    for (size_t i = 0; i < frame.size(); ++i) {
        const auto byte = static_cast<unsigned char>(frame[i]);
        if (!hex.empty())
            hex += ' ';
        if (masked(i)) {
            hex += "**";
            ascii += '*';
            continue;
        }
        hex += hexNumber(byte, 2);
        ascii += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
    }
    std::string line(direction);
    line += " " + std::to_string(frame.size()) + " bytes: " + hex + " |" + ascii + "|";
    return line;
}

} // namespace orvelink
