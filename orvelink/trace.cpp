#include "trace.h"

#include "frame.h"
#include "hex.h"

#include <vector>

namespace orvelink {

namespace {

// Positions [from, to) of the frame to hide.
struct Mask {
    size_t from = 0;
    size_t to = 0;
    bool covers(size_t i) const { return i >= from && i < to; }
};

// Key requests are "K3"/"K4", slot (2 digits), key (12 digits), all hex after the code.
std::vector<Mask> keyMasks(std::string_view frame)
{
    constexpr size_t payloadAt = 7;
    constexpr size_t keyAt = payloadAt + 4;
    constexpr size_t keyDigits = 12;
    if (frame.size() < keyAt + keyDigits || frame[0] != kStx)
        return {};
    const std::string_view code = frame.substr(payloadAt, 2);
    if ((code != "K3" && code != "K4") || !isHexDigit(frame[payloadAt + 2]))
        return {};
    const size_t crcAt = keyAt + keyDigits;
    return {{keyAt, keyAt + keyDigits}, {crcAt, crcAt + 4}};
}

} // namespace

std::string traceLine(std::string_view direction, std::string_view frame)
{
    const std::vector<Mask> masks = keyMasks(frame);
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
