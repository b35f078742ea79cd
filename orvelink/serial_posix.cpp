// The line's set-up with termios.
#include "serial.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include <termios.h>

namespace serial {

namespace {

// kRates' names in termios, in its order.
constexpr speed_t kSpeeds[] = {B300,    B600,    B1200,   B2400,   B4800,   B9600,   B19200,  B38400,
                               B57600,  B115200, B230400, B460800, B500000, B576000, B921600, B1000000};
static_assert(std::size(kSpeeds) == std::size(kRates), "a termios speed for each rate");

const speed_t* speedFor(int baud)
{
    for (size_t i = 0; i < std::size(kRates); ++i) {
        if (kRates[i] == baud)
            return &kSpeeds[i];
    }
    return nullptr;
}

} // namespace

std::string osError(int err)
{
    return std::strerror(err);
}

std::string lastError()
{
    return osError(errno);
}

bool makeRaw(Native fd, int baud, std::string& error)
{
    const speed_t* speed = speedFor(baud);
    if (baud != 0 && !speed) {
        error = unsupportedRate(baud);
        return false;
    }
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        error = "cannot read the line settings: " + lastError();
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 1 with O_NONBLOCK: an empty read is EAGAIN (while nobody else changes it).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if ((speed && (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0))
        || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = "cannot set the line: " + lastError();
        return false;
    }
    // tcsetattr succeeds when any of the changes took: a driver that cannot do the rate keeps
    // another one.
    struct termios taken {};
    if (speed && (::tcgetattr(fd, &taken) != 0 || ::cfgetospeed(&taken) != *speed)) {
        error = "the device does not take the line rate " + std::to_string(baud);
        return false;
    }
    return true;
}

} // namespace serial
