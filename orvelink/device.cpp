/*
 * Turns a COM number into a device path, opens a path at the protocol's rate and words the
 * failures. Both steps hand their reason back in error; only complain writes to stderr.
 */
#include "device.h"

#include "hex.h"
#include "protocol.h"

#include <cstdio>
#include <cstdlib>

namespace orvelink {

std::optional<std::string> comDevice(int n, PortError& error)
{
    const std::string header = "COM" + std::to_string(n);
    // Checked before the environment is read, so with eight ports COM9 fails even when
    // ORVELINK_COM9 is set.
    if (n < 1 || n > READER_PORTS) {
        error = {Reason::NoSuchPort, "cannot open " + header + ": there are only ports COM1 to COM" + std::to_string(READER_PORTS)};
        return std::nullopt;
    }
    const std::string variable = "ORVELINK_COM" + std::to_string(n);
    const char* env = std::getenv(variable.c_str());
    if (env && !*env) {
        error = {Reason::NoDevice, "cannot open " + header + ": " + variable + " is set but empty"};
        return std::nullopt;
    }
    return env ? std::string(env) : Port::deviceName(n);
}

std::string cannotOpen(const std::string& header, const std::string& path)
{
    return "cannot open " + (header == "Open" ? shown(path) : header + " (" + shown(path) + ")") + ": ";
}

std::unique_ptr<Port> openDevice(const std::string& path, const std::string& header, PortError& error)
{
    auto port = Port::open(path, kBaud, error);
    // The port's own message becomes the sentence's end, so a caller must not put cannotOpen's
    // beginning in front again.
    if (!port)
        error.message = cannotOpen(header, path) + error.message;
    return port;
}

void complain(const std::string& line)
{
    std::fprintf(stderr, "orvelink: %s\n", line.c_str());
}

} // namespace orvelink
