// The frames of docs/protocol.md as the tests' peers write and read them: the host in sim/wire.h,
// the fake readers and the fuzz seeds. Written from the document alone, sharing no code with the
// library or the simulator, so that a fault in theirs is not copied here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace frames {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
// STX, two length digits, four sequence digits, four CRC digits, ETX.
constexpr size_t kOverhead = 12;
constexpr size_t kMaxPayload = 255;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, MSB first, no final XOR.
inline uint16_t crc(std::string_view text)
{
    uint16_t value = 0xFFFF;
    for (const unsigned char c : text) {
        value ^= static_cast<uint16_t>(c << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = static_cast<uint16_t>(value & 0x8000 ? (value << 1) ^ 0x1021 : value << 1);
    }
    return value;
}

// Uppercase, as a sender writes hex.
inline std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A receiver takes lowercase too.
inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline bool isHex(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

inline bool isPrintable(std::string_view text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Length, sequence and payload: what the CRC covers.
inline std::string body(std::string_view seq, std::string_view payload)
{
    return hex(static_cast<unsigned>(payload.size()), 2) + std::string(seq) + std::string(payload);
}

// A body between the markers, with the CRC given: a test may send a wrong one.
inline std::string wrap(const std::string& inner, uint16_t check)
{
    return kStx + inner + hex(check, 4) + kEtx;
}

// The sequence is given as text, so that a test can send any four characters.
inline std::string encode(std::string_view seq, std::string_view payload)
{
    const std::string inner = body(seq, payload);
    return wrap(inner, crc(inner));
}

inline std::string encode(uint16_t seq, std::string_view payload)
{
    return encode(hex(seq, 4), payload);
}

struct Frame {
    std::string seq;
    std::string payload;
};

// Section 2.1's receiver over a buffer of bytes as they came: hunts for STX, drops noise, torn and
// broken frames, and takes the first valid frame off the front. Nothing while the buffer holds
// only the start of one.
inline std::optional<Frame> take(std::string& buffer)
{
    for (;;) {
        const size_t stx = buffer.find(kStx);
        if (stx == std::string::npos) {
            buffer.clear();
            return std::nullopt;
        }
        buffer.erase(0, stx);
        if (buffer.size() < 3)
            return std::nullopt;
        if (!isHex(std::string_view(buffer).substr(1, 2))) {
            buffer.erase(0, 1);
            continue;
        }
        const size_t length = std::stoul(buffer.substr(1, 2), nullptr, 16);
        const size_t total = length + kOverhead;
        const size_t nextStx = buffer.find(kStx, 1);
        if (nextStx != std::string::npos && nextStx < total) {
            buffer.erase(0, nextStx); // torn
            continue;
        }
        if (buffer.size() < total)
            return std::nullopt;
        const std::string_view whole(buffer.data(), total);
        const std::string_view seq = whole.substr(3, 4);
        const std::string_view payload = whole.substr(7, length);
        const std::string_view check = whole.substr(7 + length, 4);
        const bool good = whole[total - 1] == kEtx && isHex(seq) && isPrintable(payload) && isHex(check)
            && std::stoul(std::string(check), nullptr, 16) == crc(whole.substr(1, 6 + length));
        Frame f{std::string(seq), std::string(payload)};
        buffer.erase(0, good ? total : 1);
        if (good)
            return f;
    }
}

} // namespace frames
