// Writes the frame codec's seed inputs into the folder given, each built from tests/support/frames.h
// so that the seeds are frames as the document has them. The description is first checked against
// the document's own examples: a wrong one fails the build rather than seeding the fuzzer wrongly.
#include "frames.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// A frame whose CRC was taken over the uppercase spelling of its body: wrong once it is lowercase.
std::string crcOfUppercase(const std::string& seq, const std::string& payload)
{
    const std::string inner = frames::body(seq, payload);
    return frames::wrap(inner, frames::crc(upper(inner)));
}

std::string wrongCrc(const std::string& seq, const std::string& payload)
{
    const std::string inner = frames::body(seq, payload);
    return frames::wrap(inner, frames::crc(inner) ^ 0x000A);
}

struct Seed {
    const char* name;
    std::string bytes;
};

const Seed kSeeds[] = {
    {"bad_crc_then_lower_hex", wrongCrc("0001", "E0+") + crcOfUppercase("abcd", "E1+v1")},
    {"lower_hex", frames::encode("abcd", "E1+v1")},
    {"empty_and_long", frames::encode(0x0000, "") + frames::encode(0xFFFF, "E1+" + std::string(252, 'x'))},
    {"key_request", frames::encode(0x0007, "K301FFFFFFFFFFFF")},
    // Noise, a frame torn by the next STX, a report, noise, a lone STX.
    {"noise_torn_good", std::string("U\xAA") + frames::kStx + "0500" + frames::encode(0x002A, "A0*104A1B2C3D4E5F607")
            + std::string("\0\x03", 2) + frames::kStx},
    // Right length and CRC around a control byte: still no frame.
    {"control_in_payload", frames::encode(0x0002, "E1+\x07v1")},
    {"reply", frames::encode(0x0003, "K0+0500112233445566778899AABBCCDDEEFF")},
};

bool matchesDocument()
{
    return frames::crc("123456789") == 0x29B1 && frames::encode(0x0001, "E0") == "\x02" "020001E077F8\x03"
        && frames::encode(0x002A, "A0*104A1B2C3D4E5F607") == "\x02" "14002AA0*104A1B2C3D4E5F607D402\x03";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_seeds FOLDER\n");
        return 2;
    }
    if (!matchesDocument()) {
        std::fprintf(stderr, "frame_seeds: frames.h disagrees with the document's examples\n");
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const Seed& seed : kSeeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "frame_seeds: cannot write %s\n", (folder / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}
