#include "frame.h"

#include "hex.h"

#include <array>

namespace orvelink {

namespace {

bool printable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Offsets inside a frame: STX at 0, length at 1-2, sequence at 3-6, payload from 7.
constexpr size_t kLengthAt = 1;
constexpr size_t kSeqAt = 3;
constexpr size_t kPayloadAt = 7;

// One step of the polynomial per possible top byte, so that each byte costs a lookup.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        table[byte] = crc;
    }
    return table;
}();

} // namespace

uint16_t crc16(std::string_view bytes)
{
    uint16_t crc = 0xFFFF;
    for (const char c : bytes)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<uint8_t>(c)) & 0xFF]);
    return crc;
}

std::string encodeFrame(uint16_t seq, std::string_view payload)
{
    if (payload.size() > kMaxPayload)
        return {};
    for (const char c : payload) {
        if (!printable(c))
            return {};
    }
    // Built in one buffer of its final size: a key in the payload leaves no copy behind in a
    // buffer given up while growing, and the link wipes the one there is.
    std::string frame;
    frame.reserve(payload.size() + kFrameOverhead);
    frame += kStx;
    frame += hexNumber(static_cast<uint32_t>(payload.size()), 2);
    frame += hexNumber(seq, 4);
    frame.append(payload);
    frame += hexNumber(crc16(std::string_view(frame).substr(kLengthAt)), 4);
    frame += kEtx;
    return frame;
}

bool Decoder::acceptLast() const
{
    const size_t at = buf_.size() - 1;
    const char c = buf_[at];
    if (at < kPayloadAt)
        return isHexDigit(c);
    if (at < kPayloadAt + payloadSize_)
        return printable(c);
    if (at < kPayloadAt + payloadSize_ + 4)
        return isHexDigit(c);
    return c == kEtx;
}

void Decoder::finish(std::vector<Frame>& out)
{
    const std::string_view frame(buf_);
    const std::string_view body = frame.substr(kLengthAt, kPayloadAt - kLengthAt + payloadSize_);
    const auto crc = parseHex(frame.substr(kPayloadAt + payloadSize_, 4));
    if (crc && *crc == crc16(body)) {
        Frame f;
        f.seq = static_cast<uint16_t>(*parseHex(frame.substr(kSeqAt, 4)));
        f.payload.assign(frame.substr(kPayloadAt, payloadSize_));
        out.push_back(std::move(f));
    } else {
        ++droppedFrames_;
    }
    buf_.clear();
}

void Decoder::feed(const char* bytes, size_t size, std::vector<Frame>& out)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == kStx) {
            if (!buf_.empty())
                ++droppedFrames_; // torn: a new frame starts before the old one ended
            buf_.assign(1, c);
            continue;
        }
        if (buf_.empty()) {
            ++strayBytes_;
            continue;
        }
        buf_ += c;
        if (!acceptLast()) {
            ++droppedFrames_;
            buf_.clear();
            continue;
        }
        if (buf_.size() == kPayloadAt)
            payloadSize_ = *parseHex(std::string_view(buf_).substr(kLengthAt, 2));
        else if (buf_.size() == kPayloadAt + payloadSize_ + 5)
            finish(out);
    }
}

std::vector<Frame> decodeFrames(const char* bytes, size_t size)
{
    Decoder decoder;
    std::vector<Frame> frames;
    decoder.feed(bytes, size, frames);
    return frames;
}

} // namespace orvelink
