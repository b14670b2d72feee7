/*
 * Finds a free loopback port by binding and listening on candidates in ascending order, closing
 * each trial socket at once. A socket that cannot be created counts as a busy port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/platform/port_probe.h"

namespace tavrin {

namespace {

bool can_listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // No SO_REUSEADDR: a port another socket still holds must count as busy.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::uint16_t> probe_loopback_port(std::uint16_t first, std::uint16_t last) {
    // The counter is wider than a port: with last = 65535, a 16-bit one would wrap to 0 and the
    // loop would not end.
    for (unsigned port = first; port <= last; ++port)
        if (can_listen(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
    return std::nullopt;
}

}  // namespace tavrin
