/*
 * Fills a buffer with random bytes from the kernel, by getrandom first and /dev/urandom if that
 * fails. When both fail the process aborts, so a caller never continues with a partly filled
 * buffer.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shell/platform/random.h"

namespace tavrin {

namespace {

bool fill_getrandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // May return fewer bytes than asked for, so the loop continues behind those already
        // written.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fill_urandom(std::span<std::uint8_t> out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file counts as failure too; retrying on 0 would loop forever.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

void system_random_bytes(std::span<std::uint8_t> out) {
    // The fallback refills the buffer from its start, whatever the first attempt wrote.
    if (fill_getrandom(out) || fill_urandom(out)) return;
    std::fputs("[tavrin-desktop] no system random generator available\n", stderr);
    std::abort();
}

}  // namespace tavrin
