// Trace lines for frames on the line: hex and ASCII, with key material masked.
#pragma once

#include <string>
#include <string_view>

namespace orvelink {

// "<direction> <n> bytes: 02 30 ... |.03...|". A K3/K4 request's key digits, and the CRC
// that would give them away, show as "**" and '*'.
std::string traceLine(std::string_view direction, std::string_view frame);

} // namespace orvelink
