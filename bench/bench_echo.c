/* bench-echo: the transport's floor. A bare C process on a new pseudo-terminal that answers every
 * REQUEST bytes it reads with REPLY bytes, no parsing, no timers: what is left of a round trip is
 * the pty and two process wake-ups, the same hops as the library against kt904r-sim.
 *
 *   bench-echo REQUEST REPLY        prints the device path, then serves until SIGTERM */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int fail(const char* what)
{
    fprintf(stderr, "bench-echo: %s: %s\n", what, strerror(errno));
    return 1;
}

static int writeAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, -1);
            continue;
        }
        if (n <= 0)
            return -1;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench-echo REQUEST_BYTES REPLY_BYTES\n");
        return 2;
    }
    const long request = strtol(argv[1], NULL, 10);
    const long reply = strtol(argv[2], NULL, 10);
    if (request < 1 || request > 4096 || reply < 1 || reply > 4096) {
        fprintf(stderr, "bench-echo: byte counts from 1 to 4096\n");
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return fail("pseudo-terminal set-up");
    /* Held open, and raw before anyone else opens it, as the simulator does. */
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail(name);
    struct termios tio;
    if (tcgetattr(slave, &tio) != 0)
        return fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    if (fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        return fail("fcntl");

    printf("%s\n", name);
    fflush(stdout);

    char* answer = malloc((size_t)reply);
    if (!answer)
        return fail("malloc");
    memset(answer, 'A', (size_t)reply);
    long pending = 0;
    for (;;) {
        struct pollfd pfd = {master, POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail("poll");
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0 && errno == EIO) {
            /* The host closed its end; wait for the next one without spinning. */
            usleep(1000);
            continue;
        }
        if (n <= 0)
            return fail("read");
        pending += n;
        while (pending >= request) {
            pending -= request;
            if (writeAll(master, answer, (size_t)reply) != 0)
                return fail("write");
        }
    }
}
