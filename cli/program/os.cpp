// os.h where both OSes do the same around their own calls.
#include "os.h"

namespace cli::os {

const char AtomicFile::kNotRegular[] = "it is not a regular file, and only a regular file is replaced";

bool AtomicFile::commit(const std::string& text)
{
    if (error_.empty())
        error_ = replaceWith(text);
    return error_.empty();
}

} // namespace cli::os
