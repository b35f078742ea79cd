// Which device a port number names and how it is opened: the one mapping of COMn and the one
// wording of a failed open, for a connection (link.cpp) and for a program that speaks the wire
// itself (kt904r conform).
#pragma once

#include "port.h"

#include <memory>
#include <optional>
#include <string>

namespace orvelink {

// COMn's device, as the console maps it: ORVELINK_COM<n>, else the OS's usual name. None when n
// is outside COM1-COM8 or ORVELINK_COM<n> is set but empty (a mistake, not a request for the
// usual name); then error says why, its message a whole sentence.
std::optional<std::string> comDevice(int n, PortError& error);

// How every sentence about a device that did not open begins: "cannot open COM1 (/dev/ttyS0): ",
// or "cannot open /dev/ttyS0: " for a device opened by its path (header "Open"), the path as it
// may be shown.
std::string cannotOpen(const std::string& header, const std::string& path);

// The device raw at the protocol's line rate, before any word to the reader; on failure the
// error's message is the whole sentence, cannotOpen's beginning first.
std::unique_ptr<Port> openDevice(const std::string& path, const std::string& header, PortError& error);

// One line on stderr, "orvelink: " first.
void complain(const std::string& line);

} // namespace orvelink
