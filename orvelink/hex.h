// Hex digits, as the protocol writes every number and every byte of tag data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelink {

inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// True when text is exactly `digits` hex digits.
inline bool isHex(std::string_view text, size_t digits)
{
    if (text.size() != digits)
        return false;
    for (const char c : text) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

// Up to 8 digits; nothing when text is empty, too long or not hex.
inline std::optional<uint32_t> parseHex(std::string_view text)
{
    if (text.empty() || text.size() > 8 || !isHex(text, text.size()))
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// Uppercase, zero-padded to `digits`.
inline std::string hexNumber(uint32_t value, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// Appends text with its hex digits uppercase.
inline void appendUpperHex(std::string& out, std::string_view text)
{
    const size_t from = out.size();
    out.append(text);
    for (size_t i = from; i < out.size(); ++i) {
        if (out[i] >= 'a' && out[i] <= 'f')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
}

inline std::string upperHex(std::string_view text)
{
    std::string upper;
    appendUpperHex(upper, text);
    return upper;
}

// Text from outside (a device path from the environment, a field of a file) as it may be shown:
// each byte outside printable ASCII as \xNN, so that it can neither start a second line nor reach
// a terminal as a control sequence; a backslash too where an x follows, so that what shows stays
// unambiguous, while a Windows name such as \\.\COM1 shows as it is.
inline std::string shown(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool startsAnEscape = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
        if (byte >= 0x20 && byte <= 0x7E && !startsAnEscape)
            out += text[i];
        else
            out += "\\x" + hexNumber(byte, 2);
    }
    return out;
}

} // namespace orvelink
