#pragma once

// A DNS-SD browser for one service type over multicast DNS, as a state machine
// without I/O: packets and the clock go in, events and query packets come out.
// The caller owns the socket and the thread (see lan_discovery.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/lan/dns_message.h"

namespace tavrin::lan {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // first 4 bytes for IPv4

    std::string text() const;  // dotted decimal for IPv4, RFC 5952 form for IPv6
    bool operator==(const IpAddress&) const = default;
};

// A service instance with its port, addresses (in the order they were learnt) and
// TXT entries (in record order).
struct ServiceResolved {
    std::string fullname;
    std::vector<IpAddress> addresses;
    std::uint16_t port = 0;
    std::vector<TxtEntry> txt;
    bool operator==(const ServiceResolved&) const = default;
};

struct ServiceRemoved {
    std::string service_type;
    std::string fullname;
    bool operator==(const ServiceRemoved&) const = default;
};

using BrowserEvent = std::variant<ServiceResolved, ServiceRemoved>;

// Where a packet came from; the address in host byte order.
struct PacketSource {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    bool on_link = false;  // the sender is on a directly attached network (or loopback)
};

inline constexpr std::uint16_t kMdnsPort = 5353;

class MdnsBrowser {
public:
    struct Options {
        std::size_t max_instances = 128;          // oldest refreshed instance evicted beyond this
        std::size_t max_records = 1024;           // the whole cache
        std::size_t max_addresses_per_host = 16;
        std::chrono::seconds first_interval{1};   // browse queries: at start, then doubling
        std::chrono::seconds max_interval{3600};
    };

    MdnsBrowser(DnsName service_type, Options options, TimePoint now);

    // Feeds one received datagram. Malformed packets, queries, and responses from
    // off-link senders or from a port other than 5353 are dropped.
    std::vector<BrowserEvent> onPacket(std::span<const std::uint8_t> packet,
                                        const PacketSource& from, TimePoint now);

    // Expires records and collects the queries that are due. Call at nextDeadline().
    std::vector<BrowserEvent> onTimer(TimePoint now);
    // Query packets built by the last onTimer call, to send to 224.0.0.251:5353.
    std::vector<std::vector<std::uint8_t>> takeQueries();

    TimePoint nextDeadline() const;

    // Starts the browse queries over (at once, then doubling again), e.g. after a new
    // network interface came up.
    void requery(TimePoint now);

    std::size_t cachedRecords() const { return cache_.size(); }
    std::size_t rejectedPackets() const { return rejected_; }

private:
    struct Entry {
        ResourceRecord rr;
        std::string name_key;
        TimePoint received;
        TimePoint expires;
        std::chrono::milliseconds ttl{0};
        int refreshes_sent = 0;  // 0..4, at 80/85/90/95 % of the TTL
        bool goodbye = false;
    };
    struct Retry {
        TimePoint next;
        std::chrono::seconds interval{1};
    };

    void absorb(const ResourceRecord& rr, TimePoint now);
    void insert(const ResourceRecord& rr, TimePoint now);
    bool wantedHost(const std::string& key) const;
    std::size_t instanceCount() const;
    void evictOldestInstance();
    void pruneOrphans();
    void updateMissing(TimePoint now);
    void reconcile(std::vector<BrowserEvent>& events);
    std::optional<ServiceResolved> resolve(const Entry& ptr) const;
    void buildQueries(TimePoint now);

    DnsName type_;
    std::string type_key_;
    Options options_;
    std::vector<Entry> cache_;  // insertion order; small, scanned linearly
    std::map<std::string, ServiceResolved> reported_;  // instance key -> last resolved event
    std::map<std::string, Retry> missing_;  // name key + type -> next query for a missing record
    TimePoint next_browse_;
    std::chrono::seconds browse_interval_;
    std::vector<std::vector<std::uint8_t>> pending_;
    std::size_t rejected_ = 0;
};

}  // namespace tavrin::lan
