// Discovery over real sockets. Runs only inside a private network namespace (see
// scripts/netns-run.sh): nothing here may reach a real network.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/core/lan/lan_discovery.h"
#include "shell/tests/lan/lan_packets.h"

namespace tavrin::lan {
namespace {

using namespace std::chrono_literals;

// A plain responder socket on 5353, as another mDNS program on this host would hold it.
class Responder {
public:
    // SO_REUSEADDR has to be set before bind, which is when the kernel checks it; with share_port
    // false the port stays exclusive to this socket. The zeroed sockaddr means INADDR_ANY, so both
    // group traffic and unicast to this host arrive. A constructor can't use gtest's fatal
    // assertions, so the outcomes of the bind and the group join are stored for ready() to report.
    explicit Responder(bool share_port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        if (share_port) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kMdnsPort);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        // Group membership and outgoing multicast are both tied to the loopback interface, so the
        // exchange doesn't depend on a default route in the namespace.
        mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        joined_ = setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    }
    ~Responder() { close(fd_); }

    bool ready() const { return bound_ && joined_; }

    void send(const DnsMessage& m, const sockaddr_in& to) {
        const auto wire = testing::bytes(m);
        sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void multicast(const DnsMessage& m) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kMdnsPort);
        to.sin_addr.s_addr = inet_addr("224.0.0.251");
        send(m, to);
    }

    // Waits for a PTR query for our service type; answers where it came from.
    std::optional<sockaddr_in> await_query(std::chrono::milliseconds timeout) {
        // poll waits at most 50 ms at a time, so the deadline is looked at again even when nothing
        // arrives; the call can overrun its timeout by about one such slice. Undecodable packets
        // and responses are passed over without restarting the deadline.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[9000];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const auto n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            auto d = decode_message(std::span(buf, static_cast<std::size_t>(n)));
            if (!d.message || d.message->is_response()) continue;
            for (const auto& q : d.message->questions) {
                if (q.type == kTypePtr && q.name.equals(DnsName::parse(testing::kType))) return from;
            }
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    bool joined_ = false;
};

bool in_private_namespace() { return std::getenv("TAVRIN_IN_NETNS") != nullptr; }

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last check, for a condition that came true during the final sleep.
    return pred();
}

TEST(LanSocket, SharesPortWithAnotherResponderAndFollowsAnnouncements) {
    ASSERT_TRUE(in_private_namespace()) << "run through scripts/netns-run.sh";
    Responder responder(true);
    ASSERT_TRUE(responder.ready());
    Guarded<LanPeers> peers;
    // -1 means the started hook hasn't run, so a missing call can't be mistaken for shared (1) or
    // not shared (0). Declared before discovery, and so destroyed after it, because the hook
    // writes here through a reference.
    std::atomic<int> shared{-1};
    LanDiscovery discovery(peers, open_mdns_socket, {[&](bool s) { shared = s; }, nullptr});
    discovery.start();
    ASSERT_TRUE(responder.await_query(2s)) << "the browser queries at start";
    EXPECT_EQ(shared.load(), 1);

    testing::Service s;
    // The upper-case key must still fill server_id: the TXT key is matched without regard to case.
    s.txt = {{"SID", std::string("srv-1")}};
    responder.multicast(testing::announcement(s));
    ASSERT_TRUE(wait_for([&] { return peers.get().size() == 1; }, 2s));
    EXPECT_EQ(peers.get()[0], (LanPeer{"Box._tavrin._tcp.local.", "192.168.1.20", "srv-1", 8443}));

    responder.multicast(testing::goodbye(s));
    EXPECT_TRUE(wait_for([&] { return peers.get().empty(); }, 2s));
}

TEST(LanSocket, AsksFromAnEphemeralPortWhen5353IsTaken) {
    ASSERT_TRUE(in_private_namespace()) << "run through scripts/netns-run.sh";
    Responder exclusive(false);  // holds 5353 without letting anyone share it
    ASSERT_TRUE(exclusive.ready());
    auto socket = open_mdns_socket();
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_FALSE(socket.value()->sharesGroupPort());
    // Overwriting the result drops the socket it held before discovery opens its own.
    socket = Error{"closed"};

    Guarded<LanPeers> peers;
    LanDiscovery discovery(peers);
    discovery.start();
    // The query's source port is where this asker listens, so the answer goes back there by
    // unicast; a multicast to 5353 would not reach it.
    auto asker = exclusive.await_query(2s);
    ASSERT_TRUE(asker);
    EXPECT_NE(ntohs(asker->sin_port), kMdnsPort);
    testing::Service s;
    s.ttl = s.host_ttl = 10;  // answers to one-shot queries carry short TTLs
    exclusive.send(testing::announcement(s), *asker);
    ASSERT_TRUE(wait_for([&] { return peers.get().size() == 1; }, 2s));
    EXPECT_EQ(peers.get()[0].server_id, "abc");
}

}  // namespace
}  // namespace tavrin::lan
