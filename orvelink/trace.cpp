#include "trace.h"

#include "frame.h"
#include "hex.h"
#include "protocol.h"

#include <optional>
#include <vector>

namespace orvelink {

namespace {

// Positions [from, to) of the frame to hide.
struct Mask {
    size_t from = 0;
    size_t to = 0;
    bool covers(size_t i) const { return i >= from && i < to; }
};

// Where a request payload's secret data starts and would end, from the command table: a code
// marked secret followed by a hex digit (a reply, "+"/"-" after the code, carries none).
std::optional<Mask> secretData(std::string_view payload)
{
    if (payload.size() < 3)
        return std::nullopt;
    const CommandInfo* row = infoForCode(payload.substr(0, 2));
    if (!row || !row->secret || !isHexDigit(payload[2]))
        return std::nullopt;
    const size_t from = 2 + addressDigits(row->address);
    return Mask {from, from + row->dataDigits};
}

// In a frame: the secret data and the CRC that would give it away.
std::vector<Mask> secretMasks(std::string_view frame)
{
    constexpr size_t payloadAt = 7; // STX, 2 length digits, 4 sequence digits
    if (frame.size() < payloadAt || frame[0] != kStx)
        return {};
    const auto data = secretData(frame.substr(payloadAt));
    if (!data || frame.size() < payloadAt + data->to)
        return {};
    const size_t crcAt = payloadAt + data->to;
    return {{payloadAt + data->from, crcAt}, {crcAt, crcAt + 4}};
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

std::string maskedPayload(std::string_view payload)
{
    std::string out(payload);
    if (const auto data = secretData(payload)) {
        for (size_t i = data->from; i < data->to && i < out.size(); ++i)
            out[i] = '*';
    }
    return out;
}

} // namespace orvelink
