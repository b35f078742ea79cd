// Fuzz target of the frame codec: whatever bytes arrive, the decoder finds exactly the valid frames
// a plain scan of the bytes finds (no frame invented, none missed, after any damage), the same
// however the bytes are split into reads; encoding round-trips; a trace line never shows the key
// digits of a key request.
#include "frame.h"
#include "trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using orvelink::Frame;

namespace {

void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_frame: %s\n", what);
        std::abort();
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool hexField(std::string_view s, unsigned& value)
{
    value = 0;
    for (const char c : s) {
        const int v = hexValue(c);
        if (v < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(v);
    }
    return true;
}

// Every place in the bytes where a whole valid frame stands, found the slow and obvious way.
std::vector<Frame> scan(std::string_view bytes)
{
    std::vector<Frame> frames;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != orvelink::kStx || i + 7 > bytes.size())
            continue;
        unsigned length = 0;
        unsigned seq = 0;
        if (!hexField(bytes.substr(i + 1, 2), length) || !hexField(bytes.substr(i + 3, 4), seq))
            continue;
        const size_t end = i + orvelink::kFrameOverhead + length;
        if (end > bytes.size() || bytes[end - 1] != orvelink::kEtx)
            continue;
        const std::string_view payload = bytes.substr(i + 7, length);
        bool printable = true;
        for (const char c : payload)
            printable = printable && c >= 0x20 && c <= 0x7E;
        unsigned crc = 0;
        if (!printable || !hexField(bytes.substr(i + 7 + length, 4), crc))
            continue;
        if (crc != orvelink::crc16(bytes.substr(i + 1, 6 + length)))
            continue;
        frames.push_back(Frame{static_cast<uint16_t>(seq), std::string(payload)});
    }
    return frames;
}

bool same(const std::vector<Frame>& a, const std::vector<Frame>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].seq != b[i].seq || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

void checkTraceMasksKeys(const Frame& frame)
{
    const std::string& p = frame.payload;
    if (p.size() < 16 || (p.compare(0, 2, "K3") != 0 && p.compare(0, 2, "K4") != 0) || hexValue(p[2]) < 0)
        return;
    const std::string line = orvelink::traceLine("tx", orvelink::encodeFrame(frame.seq, p));
    const size_t bar = line.find('|');
    expect(bar != std::string::npos, "trace line has no text part");
    // STX, length and sequence, then the code and slot, then twelve masked key digits.
    expect(line.compare(bar + 1 + 7, 4 + 12, p.substr(0, 4) + std::string(12, '*')) == 0, "key digits in a trace");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::vector<Frame> whole = orvelink::decodeFrames(bytes.data(), bytes.size());
    expect(same(whole, scan(bytes)), "decoder and scan disagree");

    // Split into reads of a size the input chooses: the same frames.
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 23;
    orvelink::Decoder decoder;
    std::vector<Frame> split;
    for (size_t at = 0; at < size; at += piece)
        decoder.feed(bytes.data() + at, std::min(piece, size - at), split);
    expect(same(whole, split), "split reads decode differently");

    for (const Frame& f : whole) {
        expect(f.payload.size() <= orvelink::kMaxPayload, "payload too long");
        const std::string again = orvelink::encodeFrame(f.seq, f.payload);
        expect(same(orvelink::decodeFrames(again.data(), again.size()), {f}), "decoded frame does not round-trip");
        checkTraceMasksKeys(f);
    }

    // The input as a payload: framed when it can be, refused when not.
    const uint16_t seq = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    bool framable = size <= orvelink::kMaxPayload;
    for (const char c : bytes)
        framable = framable && c >= 0x20 && c <= 0x7E;
    const std::string frame = orvelink::encodeFrame(seq, bytes);
    expect(frame.empty() != framable, "encodeFrame accepted or refused wrongly");
    if (framable) {
        expect(frame.size() == size + orvelink::kFrameOverhead, "frame size");
        expect(same(orvelink::decodeFrames(frame.data(), frame.size()), {Frame{seq, std::string(bytes)}}), "round trip");
        checkTraceMasksKeys(Frame{seq, std::string(bytes)});
    }
    (void)orvelink::traceLine("rx", bytes); // any bytes at all
    return 0;
}
