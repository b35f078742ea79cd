#include "sector_keys.h"

#include "program/args.h"
#include "reader.h"

#include <cstring>
#include <sstream>

namespace cli {

namespace {

constexpr int kSectors = READER_BLOCKS / READER_BLOCKS_PER_SECTOR;
constexpr size_t kMaxKeysFile = 4096;

std::string checkSector(const std::string& text)
{
    if (text.size() != 2 || !isHexText(text) || std::stoi(text, nullptr, 16) >= kSectors)
        return "a sector is 2 hex digits, 00-" + hex2(kSectors - 1);
    return {};
}

} // namespace

SectorKeys::~SectorKeys()
{
    for (auto& [sector, key] : keys_)
        os::wipe(key.data(), key.size());
}

std::string SectorKeys::load(const std::string& file, const Output& out, bool inSession)
{
    if (file.empty())
        return {};
    lent_ = READER_SLOTS;
    if (inSession && os::isStdin(file))
        return stdinInSession("--keys " + file);
    os::Input in(file);
    if (!in.error().empty() || in.directory())
        return "cannot read the keys file " + file + ": " + (in.error().empty() ? std::strerror(EISDIR) : in.error());
    if (const std::string warning = keyFileWarning(file); !warning.empty())
        out.error(warning);
    Secret text;
    char buf[512];
    for (long n; (n = in.readSome(buf, sizeof buf)) > 0 && text.text().size() <= kMaxKeysFile;)
        text.text().append(buf, static_cast<size_t>(n));
    os::wipe(buf, sizeof buf);
    if (!in.error().empty())
        return "cannot read the keys file " + file + ": " + in.error();
    if (text.text().size() > kMaxKeysFile)
        return "the keys file " + file + " is far too long for 16 sectors";
    size_t start = 0;
    for (int number = 1; start < text.text().size(); ++number) {
        size_t end = text.text().find('\n', start);
        if (end == std::string::npos)
            end = text.text().size();
        Secret line;
        line.text() = text.text().substr(start, end - start);
        start = end + 1;
        const size_t hash = line.text().find('#');
        if (hash != std::string::npos)
            line.text().erase(hash);
        std::istringstream words(line.text());
        Secret first, second, extra;
        if (!(words >> first.text()))
            continue;
        words >> second.text() >> extra.text();
        const std::string where = file + " line " + std::to_string(number) + ": ";
        if (second.text().empty() || !extra.text().empty())
            return where + "a line is SECTOR KEY, selected SLOT or lent SLOT";
        if (first.text() == "selected" || first.text() == "lent") {
            if (const std::string why = checkSlot(second.text()); !why.empty())
                return where + why;
            (first.text() == "selected" ? selected_ : lent_) = slotNumber(second.text());
            continue;
        }
        if (const std::string why = checkSector(first.text()); !why.empty())
            return where + why;
        if (const std::string why = checkKey(second.text()); !why.empty())
            return where + why;
        const int sector = std::stoi(first.text(), nullptr, 16);
        if (keys_.count(sector))
            return where + "sector " + hex2(sector) + " is there twice";
        keys_[sector] = upper(second.text());
    }
    if (keys_.empty())
        return "the keys file " + file + " gives no sector key";
    if (lent_ == selected_)
        return "the keys file " + file + ": the lent slot must not be the one selected";
    return {};
}

bool SectorKeys::choose(const Context& c, int sector)
{
    if (sector == current_)
        return true;
    const auto key = keys_.find(sector);
    if (key == keys_.end()) {
        if (current_ < 0)
            return true;
        current_ = -1;
        if (!CommSelectKey(0, selected_))
            return failed(c, "key select " + hex2(selected_)) == kSuccess;
        return true;
    }
    char buf[READER_KEY_DIGITS + 4] = {};
    std::memcpy(buf, key->second.data(), READER_KEY_DIGITS);
    const int32_t ok = CommTempKey(0, lent_, buf);
    os::wipe(buf, sizeof buf);
    if (!ok)
        return failed(c, "the key of sector " + hex2(sector) + " into slot " + hex2(lent_)) == kSuccess;
    if (!CommSelectKey(0, lent_))
        return failed(c, "key select " + hex2(lent_)) == kSuccess;
    current_ = sector;
    return true;
}

bool SectorKeys::open(const Context& c, int block)
{
    return keys_.empty() || choose(c, block / READER_BLOCKS_PER_SECTOR);
}

bool SectorKeys::close(const Context& c)
{
    return keys_.empty() || choose(c, -1);
}

} // namespace cli
