// Whole reads and writes on a blocking descriptor, with no ORB headers, so
// that the raw peers of the tests and the benchmarks' raw ping-pong (built
// with either ORB) share them.
#ifndef DOVA_TEST_FD_IO_H
#define DOVA_TEST_FD_IO_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace fdio {

// n octets into p; false at end of stream or an error first.
inline bool read_all(int fd, void *p, size_t n)
{
    char *c = static_cast<char *>(p);
    while (n > 0) {
        ssize_t r = read(fd, c, n);
        if (r <= 0)
            return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

// n octets from p; false at an error first.
inline bool write_all(int fd, const void *p, size_t n)
{
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t r = write(fd, c, n);
        if (r <= 0)
            return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

}  // namespace fdio

#endif
