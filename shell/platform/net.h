#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "shell/core/result.h"

namespace tavrin {

// One received UDP datagram; the source address in host byte order.
struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t source_addr = 0;
    std::uint16_t source_port = 0;
};

// A UDP socket for an IPv4 multicast group (used for multicast DNS). It shares the
// group's port with other programs on the host when it can; when that port cannot be
// bound it works from an ephemeral port and only receives unicast replies.
class MulticastSocket {
public:
    virtual ~MulticastSocket() = default;

    // Whether the socket is bound to the group's port and has joined the group.
    virtual bool sharesGroupPort() const = 0;

    // Sends to the group's address and port on every multicast-capable interface.
    virtual void sendToGroup(std::span<const std::uint8_t> packet) = 0;

    // Waits up to timeout for one datagram. Nothing on timeout, error or wake().
    virtual std::optional<Datagram> receive(std::chrono::milliseconds timeout) = 0;

    // Makes a pending or the next receive() return at once; callable from any thread.
    virtual void wake() = 0;

    // Joins the group on interfaces that appeared since the last call; true when a
    // new one was joined.
    virtual bool refreshInterfaces() = 0;

    // Whether an address belongs to a network this host is directly attached to (or
    // is a loopback or IPv4 link-local address).
    virtual bool onLink(std::uint32_t addr) = 0;
};

// Opens a socket for group:port (both in host byte order).
Result<std::unique_ptr<MulticastSocket>> open_multicast_socket(std::uint32_t group, std::uint16_t port);

}  // namespace tavrin
