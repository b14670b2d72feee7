/*
 * Opens a UDP socket for an IPv4 multicast group, sends to the group through the interfaces that
 * are up, and waits for datagrams. open_multicast_socket first tries the group's port and falls
 * back to an ephemeral one; that outcome, kept in shared_, decides whether the group is joined at
 * all. A pipe polled beside the socket lets wake() interrupt receive(). The interface list is read
 * afresh for sending, joining and on-link checks, and the networks found are cached under a mutex.
 * Addresses are kept in host byte order and converted at the socket calls.
 */
#include "shell/platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tavrin {

namespace {

// Large enough for the biggest mDNS message plus one byte, so an oversized datagram
// arrives truncated yet still longer than any valid one.
constexpr std::size_t kReceiveBuffer = 9001;

struct Interface {
    std::uint32_t addr;  // host byte order
    std::uint32_t mask;
    bool multicast;
};

// Lists IPv4 addresses of interfaces that are up; an interface with two addresses appears twice. A
// failed query gives an empty list, which callers handle like a host without interfaces.
std::vector<Interface> ipv4_interfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        Interface itf{};
        itf.addr = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // Without a netmask all bits count, so the interface's network is its own address alone.
        itf.mask = i->ifa_netmask
                       ? ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)
                       : 0xFFFFFFFFu;
        itf.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
        out.push_back(itf);
    }
    freeifaddrs(list);
    return out;
}

sockaddr_in ipv4(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class PosixMulticastSocket final : public MulticastSocket {
public:
    PosixMulticastSocket(int fd, int wake_read, int wake_write, std::uint32_t group,
                         std::uint16_t port, bool shared)
        : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), group_(group), port_(port),
          shared_(shared) {
        // A socket on an ephemeral port joins nothing, and its links_ stays empty until
        // refreshInterfaces() or onLink() fills it.
        if (shared_) refreshInterfaces();
    }

    ~PosixMulticastSocket() override {
        ::close(fd_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    bool sharesGroupPort() const override { return shared_; }

    void sendToGroup(std::span<const std::uint8_t> packet) override {
        const sockaddr_in to = ipv4(group_, port_);
        bool sent = false;
        for (const auto& itf : ipv4_interfaces()) {
            if (!itf.multicast) continue;
            in_addr via{};
            via.s_addr = htonl(itf.addr);
            // The outgoing interface is a setting of the socket, not of the packet, so it has to
            // be chosen again before each send. An interface that refuses the option is skipped;
            // otherwise the packet would leave through the previously chosen one.
            if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) continue;
            if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) >= 0) {
                sent = true;
            }
        }
        if (!sent) {
            // No interface claims multicast: leave the choice to the routing table.
            in_addr any{};
            // The zero address also clears an interface left selected by an earlier call.
            setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any);
            ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    std::optional<Datagram> receive(std::chrono::milliseconds timeout) override {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        // A negative timeout would make poll wait without end, so -5 becomes 0. The upper bound of
        // one day is 86,400,000 ms, which fits an int.
        const auto ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 24 * 3600 * 1000));
        const int n = ::poll(fds, 2, ms);
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(timeout);  // never spin on a broken poll
            return std::nullopt;
        }
        // The wake pipe is looked at before the socket: a datagram that arrived at the same time
        // stays queued for the next call. Reading until the non-blocking pipe is empty merges
        // several wakes into one early return.
        if (fds[1].revents) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
            return std::nullopt;
        }
        if (!(fds[0].revents & POLLIN)) return std::nullopt;
        Datagram d;
        d.bytes.resize(kReceiveBuffer);
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // Linux can report a socket readable and then discard the datagram, for example on a bad
        // checksum; MSG_DONTWAIT keeps that from blocking beyond the timeout.
        const ssize_t got = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &from_len);
        // Zero is no error here: an empty datagram is returned with empty bytes.
        if (got < 0 || from.sin_family != AF_INET) return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(got));
        d.source_addr = ntohl(from.sin_addr.s_addr);
        d.source_port = ntohs(from.sin_port);
        return d;
    }

    // The byte's value is irrelevant. The write cannot block, and when it fails because the pipe
    // is full, the pipe is already readable and receive() returns anyway.
    void wake() override {
        const char b = 1;
        [[maybe_unused]] auto r = ::write(wake_write_, &b, 1);
    }

    // Rebuilds the on-link networks even for an unshared socket, then joins the group on multicast
    // interfaces whose address is not in joined_ yet. A failed join is not recorded, so the next
    // call tries it again.
    bool refreshInterfaces() override {
        const auto interfaces = ipv4_interfaces();
        {
            std::lock_guard lock(mutex_);
            links_.clear();
            for (const auto& itf : interfaces) links_.push_back({itf.addr & itf.mask, itf.mask});
            refreshed_ = std::chrono::steady_clock::now();
        }
        if (!shared_) return false;
        bool joined_new = false;
        for (const auto& itf : interfaces) {
            if (!itf.multicast || joined_.count(itf.addr)) continue;
            ip_mreq mreq{};
            mreq.imr_multiaddr.s_addr = htonl(group_);
            mreq.imr_interface.s_addr = htonl(itf.addr);
            // EADDRINUSE means this socket is already a member on that interface, which counts as
            // joined.
            if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0 || errno == EADDRINUSE) {
                joined_.insert(itf.addr);
                joined_new = true;
            }
        }
        // With no join on a named interface, the kernel picks one by its routing table.
        // joined_default_ keeps a successful default join from being repeated on later calls.
        if (joined_.empty() && !joined_default_) {
            ip_mreq mreq{};
            mreq.imr_multiaddr.s_addr = htonl(group_);
            mreq.imr_interface.s_addr = htonl(INADDR_ANY);
            joined_default_ = setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
            joined_new = joined_new || joined_default_;
        }
        return joined_new;
    }

    bool onLink(std::uint32_t addr) override {
        if ((addr >> 24) == 127 || (addr >> 16) == 0xA9FE) return true;  // 127/8, 169.254/16
        auto matches = [&] {
            std::lock_guard lock(mutex_);
            return std::any_of(links_.begin(), links_.end(),
                               [&](const auto& l) { return (addr & l.second) == l.first; });
        };
        if (matches()) return true;
        // An interface may have come up since the last look; look again, at most once a second.
        {
            std::lock_guard lock(mutex_);
            // Limits the cost of many foreign addresses in a row: within a second of the last
            // look, a miss is answered from the cache.
            if (std::chrono::steady_clock::now() - refreshed_ < std::chrono::seconds(1)) return false;
        }
        // The system is queried without the lock held, so other users of links_ wait only for the
        // swap of the list.
        const auto interfaces = ipv4_interfaces();
        std::lock_guard lock(mutex_);
        links_.clear();
        for (const auto& itf : interfaces) links_.push_back({itf.addr & itf.mask, itf.mask});
        refreshed_ = std::chrono::steady_clock::now();
        return std::any_of(links_.begin(), links_.end(),
                           [&](const auto& l) { return (addr & l.second) == l.first; });
    }

private:
    int fd_;
    int wake_read_;
    int wake_write_;
    std::uint32_t group_;
    std::uint16_t port_;
    bool shared_;
    // Host-order interface addresses the group was joined on. Used by refreshInterfaces() outside
    // mutex_, so calls to that method must not overlap.
    std::set<std::uint32_t> joined_;
    bool joined_default_ = false;
    // Guards links_ and refreshed_, which refreshInterfaces() and onLink() both rewrite.
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;  // network, mask
    std::chrono::steady_clock::time_point refreshed_{};
};

}  // namespace

// Fails only when no socket, no local port or no wake pipe can be had; the socket options are best
// effort. Each error path closes what was opened, and on success the returned object owns all
// three descriptors.
Result<std::unique_ptr<MulticastSocket>> open_multicast_socket(std::uint32_t group, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{errno_text("socket")};
    const int on = 1;
    // Shares the port with a system mDNS daemon, which sets the same option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool shared = true;
    sockaddr_in at = ipv4(INADDR_ANY, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        // Someone holds the port exclusively: ask from an ephemeral port instead;
        // responders then answer us directly.
        shared = false;
        at = ipv4(INADDR_ANY, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            // The text is taken before close, which may change errno.
            auto e = errno_text("bind");
            ::close(fd);
            return Error{e};
        }
    }
    const int ttl = 255;  // receivers check for 255 to know a packet never left the link
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    const unsigned char loop = 1;  // a server on this very host must see our queries
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    int pipe_fds[2];
    // Non-blocking at both ends: wake() must not hang on a full pipe, and the draining loop in
    // receive() ends when the pipe is empty.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        auto e = errno_text("pipe");
        ::close(fd);
        return Error{e};
    }
    return std::unique_ptr<MulticastSocket>(
        new PosixMulticastSocket(fd, pipe_fds[0], pipe_fds[1], group, port, shared));
}

}  // namespace tavrin
