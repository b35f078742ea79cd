#include "args.h"

#include "orvelink/hex.h"
#include "reader.h"

#include <cctype>

namespace cli {

namespace {

// One or two hex digits within [low, high]; "what" names the thing in the message.
std::string checkHexNumber(const std::string& text, int low, int high, const char* what)
{
    const std::string range = hex2(low) + "-" + hex2(high);
    if (text.empty() || text.size() > 2 || !isHexText(text))
        return std::string(what) + " '" + text + "' is not a hex number " + range;
    const int value = std::stoi(text, nullptr, 16);
    if (value < low || value > high)
        return std::string(what) + " '" + text + "' is out of range: " + what + "s are " + range + " (hex)";
    return {};
}

// Where a text of hex digits goes wrong: its length or its first bad character.
std::string checkDigits(const std::string& text, size_t digits, const char* what, bool quote)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (!orvelink::isHexDigit(text[i]))
            return std::string(what) + " has a character that is not a hex digit at position " + std::to_string(i + 1);
    }
    if (text.size() != digits) {
        std::string got = quote ? "'" + text + "' has " : "it has ";
        return std::string(what) + " is " + std::to_string(digits) + " hex digits; " + got + std::to_string(text.size());
    }
    return {};
}

} // namespace

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string hex2(int value)
{
    return orvelink::hexNumber(static_cast<uint32_t>(value), 2);
}

bool isHexText(const std::string& text)
{
    return orvelink::isHex(text, text.size());
}

std::string checkBlock(const std::string& text)
{
    return checkHexNumber(text, 0, READER_BLOCKS - 1, "block");
}

std::string checkWritableBlock(const std::string& text)
{
    if (std::string why = checkBlock(text); !why.empty())
        return why;
    if (blockNumber(text) == 0)
        return "block 00 holds the identifier and cannot be written";
    return {};
}

std::string checkBlockOrRange(const std::string& text)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return checkBlock(text);
    const std::string from = text.substr(0, dash);
    const std::string to = text.substr(dash + 1);
    if (std::string why = checkBlock(from); !why.empty())
        return why;
    if (std::string why = checkBlock(to); !why.empty())
        return why;
    if (blockNumber(from) > blockNumber(to))
        return "range '" + text + "' runs backwards: FROM must not be above TO";
    return {};
}

std::string checkSlot(const std::string& text)
{
    // A slot is 2 digits; a longer text may be a key typed in the wrong place, and is not shown.
    if (text.size() > 2)
        return "slot is not a hex number 01-" + hex2(READER_SLOTS) + " (it has " + std::to_string(text.size()) + " characters)";
    return checkHexNumber(text, 1, READER_SLOTS, "slot");
}

std::string checkFileName(const std::string& text)
{
    return text.empty() ? "the file name is empty (an unset variable?)" : std::string();
}

std::string checkData(const std::string& text)
{
    return checkDigits(text, READER_BLOCK_DIGITS, "DATA", true);
}

std::string checkKey(const std::string& key)
{
    if (key.empty())
        return "no key given: the key file or stdin is empty";
    return checkDigits(key, READER_KEY_DIGITS, "the key", false);
}

std::string checkPort(const std::string& text)
{
    const std::string port = upper(text);
    if (port.size() == 4 && port.rfind("COM", 0) == 0 && port[3] >= '1' && port[3] < '1' + READER_PORTS)
        return {};
    return "port '" + text + "' is not one of COM1-COM" + std::to_string(READER_PORTS);
}

int blockNumber(const std::string& text)
{
    return std::stoi(text, nullptr, 16);
}

int slotNumber(const std::string& text)
{
    return std::stoi(text, nullptr, 16);
}

int portNumber(const std::string& text)
{
    return text[3] - '0';
}

std::vector<int> blockList(const std::vector<std::string>& texts)
{
    std::vector<int> blocks;
    for (const std::string& text : texts) {
        const size_t dash = text.find('-');
        const int from = blockNumber(text.substr(0, dash));
        const int to = dash == std::string::npos ? from : blockNumber(text.substr(dash + 1));
        for (int b = from; b <= to; ++b)
            blocks.push_back(b);
    }
    return blocks;
}

} // namespace cli
