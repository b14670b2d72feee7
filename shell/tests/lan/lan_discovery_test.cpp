/*
 * Tests LAN discovery from its pure helpers up to the running thread. The first tests apply
 * resolved and removed events to a plain peer list and check the JSON answer made from it. The
 * thread tests swap the network for a socket fed from a queue: encoded announcements go in, the
 * discovery thread updates the shared peer list, and a change hook tells the test when to look.
 */
#include "shell/core/lan/lan_discovery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/core/json_util.h"
#include "shell/core/task_pool.h"
#include "shell/tests/lan/lan_packets.h"

namespace tavrin::lan {
namespace {

using namespace std::chrono_literals;

// Sets only the first four bytes; the address keeps its default family, which the tests treat as
// IPv4.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

// Builds fe80::1, an address that must not end up in the peer list.
IpAddress v6_link_local() {
    IpAddress ip;
    ip.v6 = true;
    ip.bytes[0] = 0xFE;
    ip.bytes[1] = 0x80;
    ip.bytes[15] = 1;
    return ip;
}

ServiceResolved service(std::string fullname, std::vector<IpAddress> addresses,
                        std::vector<TxtEntry> txt = {{"sid", std::string("abc")}}, std::uint16_t port = 8443) {
    return ServiceResolved{std::move(fullname), std::move(addresses), port, std::move(txt)};
}

TEST(LanDiscovery, ServerIdFromTxt) {
    struct Case {
        const char* what;
        std::vector<TxtEntry> txt;
        std::string expected;
    };
    // The first key equal to "sid" in any letter case decides, even if it has no value. A missing
    // key, a missing value and invalid UTF-8 all give the empty string.
    const std::vector<Case> cases = {
        {"lower-case key", {{"sid", std::string("abc")}}, "abc"},
        {"upper-case key", {{"SID", std::string("abc")}}, "abc"},
        {"mixed-case key after others", {{"v", std::string("1")}, {"SiD", std::string("x-1")}}, "x-1"},
        {"first match wins", {{"sid", std::string("a")}, {"SID", std::string("b")}}, "a"},
        {"first match without value gives empty", {{"sid", std::nullopt}, {"SID", std::string("b")}}, ""},
        {"empty value", {{"sid", std::string()}}, ""},
        {"no sid at all", {{"version", std::string("3")}}, ""},
        {"no TXT entries", {}, ""},
        {"longer key is not sid", {{"sidx", std::string("abc")}}, ""},
        {"invalid UTF-8", {{"sid", std::string("\xff\xfe")}}, ""},
        {"UTF-8 value kept", {{"sid", std::string("服务器-1")}}, "服务器-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_id_from_txt(c.txt), c.expected) << c.what;
}

TEST(LanDiscovery, FirstIpv4AddressIsUsed) {
    // The IPv6 address in front is skipped, and the first IPv4 address wins over the later one.
    EXPECT_EQ(first_ipv4({v6_link_local(), v4(10, 0, 0, 7), v4(10, 0, 0, 8)}), "10.0.0.7");
    EXPECT_EQ(first_ipv4({v6_link_local()}), std::nullopt);
    EXPECT_EQ(first_ipv4({}), std::nullopt);
}

TEST(LanDiscovery, EventsMaintainTheList) {
    LanPeers peers;
    apply_event(peers, service("A._tavrin._tcp.local.", {v4(192, 168, 1, 20)}));
    // Same address as A but another full name: peers are told apart by name, so both stay. Without
    // TXT entries the server id is empty.
    apply_event(peers, service("B._tavrin._tcp.local.", {v4(192, 168, 1, 20)}, {}, 9000));
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1], (LanPeer{"B._tavrin._tcp.local.", "192.168.1.20", "", 9000}));

    // Re-resolved with a new address: replaced and moved to the end.
    apply_event(peers, service("A._tavrin._tcp.local.", {v4(192, 168, 1, 30)}));
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].fullname, "B._tavrin._tcp.local.");
    EXPECT_EQ(peers[1], (LanPeer{"A._tavrin._tcp.local.", "192.168.1.30", "abc", 8443}));

    // IPv6 only: ignored, the existing record stays as it was.
    apply_event(peers, service("A._tavrin._tcp.local.", {v6_link_local()}));
    apply_event(peers, service("C._tavrin._tcp.local.", {v6_link_local()}));
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1].addr, "192.168.1.30");

    apply_event(peers, ServiceRemoved{"_tavrin._tcp.local.", "B._tavrin._tcp.local."});
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].fullname, "A._tavrin._tcp.local.");
    // Removing a name that is not listed changes nothing.
    apply_event(peers, ServiceRemoved{"_tavrin._tcp.local.", "nobody._tavrin._tcp.local."});
    EXPECT_EQ(peers.size(), 1u);
}

TEST(LanDiscovery, AnswerIsCompactWithKeysInOrder) {
    // B comes before A to show that the answer keeps list order and does not sort. The full name
    // is left out of the JSON.
    const LanPeers peers = {{"B._tavrin._tcp.local.", "192.168.1.30", "abc", 8443},
                            {"A._tavrin._tcp.local.", "192.168.1.20", "", 9000}};
    EXPECT_EQ(dump_compact(lan_servers_answer(peers)),
              R"([{"addr":"192.168.1.30","port":8443,"server_id":"abc"},)"
              R"({"addr":"192.168.1.20","port":9000,"server_id":""}])");
    EXPECT_EQ(dump_compact(lan_servers_answer({})), "[]");
}

TEST(LanDiscovery, CommandAnswersASnapshot) {
    TaskPool pool(2);
    CommandTable table(pool);
    Guarded<LanPeers> peers;
    register_lan_commands(table, peers);
    // The answer is checked right after dispatch() returns, so this command has to reply within
    // the call; a later reply would write to a local that is gone.
    auto call = [&] {
        std::optional<Answer> got;
        table.dispatch(Invocation{"discover_lan_servers", nlohmann::json::object(), "main"},
                       [&](Answer a) { got = std::move(a); });
        EXPECT_TRUE(got);
        EXPECT_EQ(got->kind, Answer::Kind::Json);
        return dump_compact(got->value);
    };
    EXPECT_EQ(call(), "[]");
    // Changing the list after registration shows that the command reads it anew on each call.
    peers.set({{"A._tavrin._tcp.local.", "10.1.2.3", "s1", 80}});
    EXPECT_EQ(call(), R"([{"addr":"10.1.2.3","port":80,"server_id":"s1"}])");
}

// A socket fed by the test: datagrams queued here come out of receive().
class FakeSocket final : public MulticastSocket {
public:
    // State shared between the test and the socket, which the discovery object takes over. The
    // test keeps its own pointer, so it can queue datagrams and inspect sent packets without
    // reaching the socket. The mutex guards every other member.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Datagram> inbox;
        std::vector<std::vector<std::uint8_t>> sent;
        bool woken = false;
    };
    explicit FakeSocket(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

    bool sharesGroupPort() const override { return true; }
    void sendToGroup(std::span<const std::uint8_t> packet) override {
        std::lock_guard lock(s_->mutex);
        s_->sent.emplace_back(packet.begin(), packet.end());
        s_->cv.notify_all();
    }
    std::optional<Datagram> receive(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(s_->mutex);
        // The predicate covers data or a wake that arrived before the wait began, so neither is
        // lost.
        s_->cv.wait_for(lock, timeout, [&] { return !s_->inbox.empty() || s_->woken; });
        // A wake goes before queued datagrams, which stay in the inbox, and is used up by one
        // call. A wake and a timeout both return nothing.
        if (s_->woken) {
            s_->woken = false;
            return std::nullopt;
        }
        if (s_->inbox.empty()) return std::nullopt;
        auto d = std::move(s_->inbox.front());
        s_->inbox.pop_front();
        return d;
    }
    void wake() override {
        std::lock_guard lock(s_->mutex);
        s_->woken = true;
        s_->cv.notify_all();
    }
    bool refreshInterfaces() override { return false; }
    // Treats 192.x.x.x as the local network. The address is a host-order number, so 0xC0A80105
    // passes with top byte 0xC0 = 192, while 0x08080808 fails with 8.
    bool onLink(std::uint32_t addr) override { return (addr >> 24) == 192; }

private:
    std::shared_ptr<Shared> s_;
};

TEST(LanDiscovery, ThreadFillsAndEmptiesTheSharedList) {
    auto shared = std::make_shared<FakeSocket::Shared>();
    Guarded<LanPeers> peers;
    std::mutex m;
    std::condition_variable cv;
    int changes = 0;
    LanDiscovery::Hooks hooks;
    // Runs on a different thread from the test's waits, hence the counter is changed under the
    // mutex and announced through the condition variable.
    hooks.changed = [&] {
        std::lock_guard lock(m);
        ++changes;
        cv.notify_all();
    };
    LanDiscovery discovery(
        peers, [shared]() -> Result<std::unique_ptr<MulticastSocket>> { return std::unique_ptr<MulticastSocket>(new FakeSocket(shared)); },
        hooks);
    discovery.start();

    auto deliver = [&](const DnsMessage& msg, std::uint32_t from) {
        std::lock_guard lock(shared->mutex);
        shared->inbox.push_back(Datagram{testing::bytes(msg), from, kMdnsPort});
        shared->cv.notify_all();
    };
    // Waits until at least n changes have happened since the start, not n further ones, so a
    // change made before the call counts. It returns false after five seconds.
    auto wait_changes = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return changes >= n; });
    };

    testing::Service upper;
    upper.txt = {{"SID", std::string("abc")}};
    deliver(testing::announcement(upper), 0x08080808);  // off-link: ignored
    deliver(testing::announcement(upper), 0xC0A80105);
    ASSERT_TRUE(wait_changes(1));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dump_compact(discover_lan_servers(peers)), R"([{"addr":"192.168.1.20","port":8443,"server_id":"abc"}])");

    testing::Service no_sid;
    no_sid.instance = "Plain";
    no_sid.txt = {{"version", std::string("3")}};
    deliver(testing::announcement(no_sid), 0xC0A80105);
    ASSERT_TRUE(wait_changes(2));
    EXPECT_EQ(peers.get().back(), (LanPeer{"Plain._tavrin._tcp.local.", "192.168.1.20", "", 8443}));

    // The goodbye goes out with TTL 0 records, and the peer disappears only after the grace
    // period; the five-second limit leaves room for it.
    deliver(testing::goodbye(upper), 0xC0A80105);
    ASSERT_TRUE(wait_changes(3));  // after the one-second grace
    ASSERT_EQ(peers.get().size(), 1u);
    EXPECT_EQ(peers.get()[0].fullname, "Plain._tavrin._tcp.local.");

    {
        // The discovery thread is still running and may append to the sent list, so it is read
        // under the lock.
        std::lock_guard lock(shared->mutex);
        ASSERT_FALSE(shared->sent.empty());
        // The first packet sent must be the PTR question for the service type, which is how
        // browsing begins.
        auto q = decode_message(shared->sent[0]);
        ASSERT_TRUE(q.message);
        EXPECT_EQ(q.message->questions[0].name.text(), "_tavrin._tcp.local.");
        EXPECT_EQ(q.message->questions[0].type, kTypePtr);
    }
    const auto before = std::chrono::steady_clock::now();
    discovery.stop();
    // The thread may be blocked in receive(); a stop that merely waited for the timeout could take
    // longer than this bound allows.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "stop wakes the thread";
}

TEST(LanDiscovery, SocketThatCannotOpenLeavesTheListEmpty) {
    Guarded<LanPeers> peers;
    bool started = false;
    // The factory fails, so no socket exists. The hook must stay silent, stop() must still return,
    // and the list must still give a valid empty answer.
    LanDiscovery discovery(
        peers, []() -> Result<std::unique_ptr<MulticastSocket>> { return Error{"no network"}; },
        {[&](bool) { started = true; }, nullptr});
    discovery.start();
    discovery.stop();
    EXPECT_FALSE(started);
    EXPECT_EQ(dump_compact(discover_lan_servers(peers)), "[]");
}

}  // namespace
}  // namespace tavrin::lan
