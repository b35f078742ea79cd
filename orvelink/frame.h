// Framing shared by the library and the simulator: one place that knows the bytes on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvelink {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr size_t kMaxPayload = 255;
constexpr size_t kFrameOverhead = 12; // STX, 2 length digits, 4 sequence digits, 4 CRC digits, ETX
constexpr size_t kMaxFrame = kMaxPayload + kFrameOverhead;

struct Frame {
    uint16_t seq = 0;
    std::string payload;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
uint16_t crc16(std::string_view bytes);

// Empty when the payload cannot be framed: longer than kMaxPayload or not printable ASCII.
std::string encodeFrame(uint16_t seq, std::string_view payload);

// Byte-stream decoder. Anything that is not a whole valid frame is dropped, and the
// decoder hunts for the next STX; STX never occurs inside a frame, so it always resynchronises.
class Decoder {
public:
    // Appends every complete valid frame to out; a partial frame waits for the next call.
    void feed(const char* bytes, size_t size, std::vector<Frame>& out);
    void reset() { buf_.clear(); }

    // Running totals, for tracing: frames started but dropped, and bytes outside any frame.
    uint64_t droppedFrames() const { return droppedFrames_; }
    uint64_t strayBytes() const { return strayBytes_; }

private:
    bool acceptLast() const;
    void finish(std::vector<Frame>& out);

    std::string buf_;
    size_t payloadSize_ = 0;
    uint64_t droppedFrames_ = 0;
    uint64_t strayBytes_ = 0;
};

// One-shot decode of a byte string: the decoder as a pure function (fuzz targets call this).
std::vector<Frame> decodeFrames(const char* bytes, size_t size);

} // namespace orvelink
