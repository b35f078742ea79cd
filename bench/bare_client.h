/* The bare client: the least a host can do for one exchange on a serial line. It writes the
 * request, then polls and reads until the reply's byte count is in; no framing, no checks. The
 * floor that the library is held against, on the same line. Header-only C, for C and C++. */
#ifndef BENCH_BARE_CLIENT_H
#define BENCH_BARE_CLIENT_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <termios.h>
#include <unistd.h>

/* Opens the device raw and non-blocking, as the library does; -1 with errno on failure. */
static inline int bare_open(const char* path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* One request and its whole reply; 0 on success, -1 on an error or a second without a byte. */
static inline int bare_round_trip(int fd, const char* request, size_t requestBytes, size_t replyBytes)
{
    if (write(fd, request, requestBytes) != (ssize_t)requestBytes)
        return -1;
    size_t got = 0;
    while (got < replyBytes) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0)
            return -1;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got += (size_t)n;
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return -1;
    }
    return 0;
}

#endif
