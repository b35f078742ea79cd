// Trace lines for frames on the line: hex and ASCII, with secrets masked.
#pragma once

#include <string>
#include <string_view>

namespace orvelink {

// "<direction> <n> bytes: 02 30 ... |.03...|". The data of a request that the command table
// marks secret (a key), and the CRC that would give it away, show as "**" and '*'.
std::string traceLine(std::string_view direction, std::string_view frame);
// A request payload with the data that the command table marks secret as '*', as far as the
// payload holds it; any other payload as it is.
std::string maskedPayload(std::string_view payload);

} // namespace orvelink
