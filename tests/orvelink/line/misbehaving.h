// What the tests of a misbehaving reader share: a bound only a hang exceeds, and a block read.
#pragma once

#include "reader.h"

#include <cstdint>
#include <string>

namespace misbehaving {

// Generous: only a hang fails it; the reply timeout itself is 400 ms.
constexpr long long kHangGuardMs = 1500;

inline int32_t readBlock(int block, std::string* text = nullptr)
{
    char data[READER_DATABUF_SIZE] = {};
    const int32_t status = CommReadBlock(0, block, data);
    if (text)
        *text = data;
    return status;
}

} // namespace misbehaving
