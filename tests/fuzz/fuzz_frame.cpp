// Fuzz target of the frame codec: whatever bytes arrive, the decoder finds exactly the valid frames
// the tests' own receiver finds (no frame invented, none missed, after any damage), the same
// however the bytes are split into reads; encoding round-trips; a trace line never shows the key
// digits of a key request.
#include "frame.h"
#include "frames.h"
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

// The valid frames in the bytes as the document's receiver finds them (tests/support/frames.h).
std::vector<Frame> scan(std::string_view bytes)
{
    std::vector<Frame> found;
    std::string buffer(bytes);
    while (const auto f = frames::take(buffer))
        found.push_back(Frame{static_cast<uint16_t>(std::stoul(f->seq, nullptr, 16)), f->payload});
    return found;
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
    if (p.size() < 16 || (p.compare(0, 2, "K3") != 0 && p.compare(0, 2, "K4") != 0) || !frames::isHexDigit(p[2]))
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
