// One operation run into a DataBuf of its own: the tests of the commands' results share it.
#pragma once

#include "reader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace outcome {

// Runs one operation into a DataBuf of its own; returns status and that buffer's text.
struct Outcome {
    int32_t status;
    std::string data;
};

inline Outcome run(const std::function<int32_t(char*)>& call)
{
    char data[READER_DATABUF_SIZE] = {};
    const int32_t status = call(data);
    return {status, data};
}

inline Outcome readBlock(int block)
{
    return run([block](char* d) { return CommReadBlock(0, block, d); });
}

} // namespace outcome
