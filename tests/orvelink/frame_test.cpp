// The frame codec on its own: round trips, and resynchronisation after every kind of damage.
#include "check.h"
#include "frame.h"
#include "frames.h"

#include <string>
#include <vector>

using namespace orvelink;

namespace {

// Decodes in one call, with the length passed alongside the pointer, so NUL bytes inside the noise
// reach the decoder too.
std::vector<Frame> decode(const std::string& bytes)
{
    return decodeFrames(bytes.data(), bytes.size());
}

// Keeps the payloads and drops the sequence numbers, so cases that compare through this do not
// check seq; frame.roundtrip does.
std::vector<std::string> payloads(const std::vector<Frame>& frames)
{
    std::vector<std::string> out;
    for (const Frame& f : frames)
        out.push_back(f.payload);
    return out;
}

// CHECK_EQ prints its values with operator<<, which a vector lacks, so lists are compared as one
// text: K0+05 and A0*1 become "K0+05|A0*1". An empty list and a single empty payload both give "".
std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "|") + p;
    return out;
}

// 17 bytes that the damage below indexes into: start marker at 0, length "05" at 1, sequence
// "1234" at 3, payload at 7, checksum at 12, end marker at 16.
const std::string kGood = encodeFrame(0x1234, "K0+05");

} // namespace

TEST_CASE("frame.crc")
{
    // The check value of CRC-16/CCITT-FALSE, so that another implementation can be compared.
    CHECK_EQ(crc16("123456789"), 0x29B1);
    // Start marker, length 02, sequence 0001, payload E0, checksum 77F8, end marker. The literal
    // is split after \x02 because a hex escape takes every hex digit that follows it.
    CHECK_EQ(encodeFrame(1, "E0"), std::string("\x02" "020001E077F8\x03"));
    // The table-driven code against the tests' bit-by-bit one, for every byte value after every
    // starting value that one byte can leave.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char bytes[] = {static_cast<char>(first), static_cast<char>(second)};
            // The length is given because the two bytes have no terminator and either may be 0.
            const std::string_view text(bytes, 2);
            if (crc16(text) != frames::crc(text))
                CHECK_EQ(crc16(text), frames::crc(text));
        }
    }
}

TEST_CASE("frame.roundtrip")
{
    // Covers the empty and the longest payload, both ends of the sequence range, and printable
    // characters from blank to '~'.
    const struct {
        uint16_t seq;
        std::string payload;
    } rows[] = {
        {0x0000, ""},
        {0xFFFF, "E1+ "},
        {0x00AB, std::string(kMaxPayload, '~')},
        {0x0001, "K105 !\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}"},
    };
    for (const auto& row : rows) {
        check::With with("payload of " + std::to_string(row.payload.size()) + " bytes");
        const std::string bytes = encodeFrame(row.seq, row.payload);
        CHECK_EQ(bytes.size(), row.payload.size() + kFrameOverhead);
        const auto frames = decode(bytes);
        // frames[0] below needs this. A failure returns from the whole case, so later rows do not
        // run.
        REQUIRE(frames.size() == 1);
        CHECK_EQ(frames[0].seq, row.seq);
        CHECK_EQ(frames[0].payload, row.payload);
    }
}

TEST_CASE("frame.refuses_unframeable_payloads")
{
    // An empty string is how encodeFrame refuses; a valid frame is never empty, since even an
    // empty payload has the overhead around it.
    CHECK(encodeFrame(1, std::string(kMaxPayload + 1, 'A')).empty());
    // A start marker inside the payload. The literal is split because B is itself a hex digit and
    // would join the escape.
    CHECK(encodeFrame(1, std::string("A\x02" "B", 3)).empty());
    CHECK(encodeFrame(1, "tab\there").empty());
    CHECK(encodeFrame(1, "\x80").empty());
}

TEST_CASE("frame.resynchronises")
{
    std::string badCrc = kGood;
    // Flips the lowest bit of the last checksum digit, the byte just before the end marker.
    badCrc[badCrc.size() - 2] ^= 0x01;
    std::string noEtx = kGood;
    noEtx.back() = 'X';
    std::string badLength = kGood;
    badLength[1] = 'G';
    std::string controlInPayload = kGood;
    controlInPayload[8] = '\n';
    std::string longerThanSaid = kGood;
    // The payload becomes "K00+05" while the length still says 05, so the checksum is looked for
    // one byte early, at the final '5'.
    longerThanSaid.insert(9, "0");

    // Damaged frames carry the same payload as the good one after them, so a decoder that accepted
    // the damage would show "K0+05|K0+05" and fail. Noise that starts with or contains NUL needs
    // its explicit length.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> expected;
    } rows[] = {
        {"noise before", std::string("\x00\xFF\x03junk\x82", 9) + kGood, {"K0+05"}},
        {"torn frame, then a good one", kGood.substr(0, 9) + kGood, {"K0+05"}},
        {"torn in the checksum", kGood.substr(0, kGood.size() - 2) + kGood, {"K0+05"}},
        {"bad checksum", badCrc + kGood, {"K0+05"}},
        {"no end marker", noEtx + kGood, {"K0+05"}},
        {"length not hex", badLength + kGood, {"K0+05"}},
        {"control byte in payload", controlInPayload + kGood, {"K0+05"}},
        {"payload longer than its length", longerThanSaid + kGood, {"K0+05"}},
        {"lone start markers", std::string("\x02\x02\x02") + kGood, {"K0+05"}},
        {"two good frames back to back", kGood + encodeFrame(7, "A0*1"), {"K0+05", "A0*1"}},
        {"noise between frames", kGood + "\x03\xFE garbage \x01" + kGood, {"K0+05", "K0+05"}},
        {"lowercase hex digits", std::string("\x02" "020001E077f8\x03"), {"E0"}},
        {"only noise", std::string("\x03\x7F hello \xFF", 10), {}},
    };
    for (const auto& row : rows) {
        check::With with(row.what);
        CHECK_EQ(join(payloads(decode(row.bytes))), join(row.expected));
    }
}

TEST_CASE("frame.split_anywhere_decodes_the_same")
{
    // Noise, a whole frame, a frame torn after three of its four sequence digits, then another
    // whole frame: 51 bytes in all.
    const std::string stream = std::string("\x13noise") + kGood + kGood.substr(0, 6) + encodeFrame(2, "E1+KT-904R");
    const std::string whole = join(payloads(decode(stream)));
    // Pins the uncut result to a literal first, since the loop only compares against it.
    CHECK_EQ(whole, std::string("K0+05|E1+KT-904R"));
    // Both ends are included, so an empty first feed and an empty second feed are tried as well.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        check::With with("cut at " + std::to_string(cut));
        // A new decoder for each cut, so nothing carries over except between the two feeds. Both
        // append to the same vector, so frames finished before the cut must still be there after
        // the second.
        Decoder decoder;
        std::vector<Frame> frames;
        decoder.feed(stream.data(), cut, frames);
        decoder.feed(stream.data() + cut, stream.size() - cut, frames);
        CHECK_EQ(join(payloads(frames)), whole);
    }
}

TEST_CASE("frame.endless_garbage_stays_bounded")
{
    // A frame that claims 255 bytes and never ends must not grow the decoder: it is dropped
    // where its end marker should be, and the next frame still decodes.
    Decoder decoder;
    std::vector<Frame> frames;
    const std::string start = "\x02" "FF0000";
    // 'A' is both a hex digit and a legal payload character, so neither the 255 payload bytes nor
    // the four checksum digits look wrong by themselves; the 260th filler byte stands where the
    // end marker belongs.
    const std::string filler(100000, 'A');
    decoder.feed(start.data(), start.size(), frames);
    decoder.feed(filler.data(), filler.size(), frames);
    decoder.feed(kGood.data(), kGood.size(), frames);
    REQUIRE(frames.size() == 1);
    CHECK_EQ(frames[0].payload, std::string("K0+05"));
    CHECK(decoder.droppedFrames() >= 1);
}
