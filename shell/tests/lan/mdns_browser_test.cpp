/*
 * Drives the mDNS browser with hand-built packets and a made-up clock, so hours of protocol time
 * pass without sleeping or opening a socket. Packets go in encoded as wire bytes, and each packet
 * or timer call returns the resolved and removed events it caused; outgoing queries are collected
 * separately and decoded again for checking. Times are offsets from one fixed start point and must
 * be fed in ascending order within a test, since cache lifetimes and the query schedule are both
 * computed from them.
 */
#include "shell/core/lan/mdns_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/tests/lan/lan_packets.h"

namespace tavrin::lan {
namespace {

using namespace std::chrono_literals;
using testing::Service;

// The last field says the sender is on the local link; the tests of ignored packets vary it and
// the port.
const PacketSource kLinkLocal{0xC0A80114, kMdnsPort, true};  // 192.168.1.20:5353

class BrowserTest : public ::testing::Test {
protected:
    // t0 must stay above browser, whose initializer reads it. That initializer also calls
    // options() while the base part is still being built, so a derived override isn't in effect
    // yet; a test that needs other options builds its own browser in its body.
    TimePoint t0 = TimePoint{} + 1000s;
    MdnsBrowser browser{DnsName::parse(testing::kType), options(), t0};

    virtual MdnsBrowser::Options options() const { return {}; }

    std::vector<BrowserEvent> feed(const DnsMessage& m, std::chrono::milliseconds at,
                                   const PacketSource& from = kLinkLocal) {
        return browser.onPacket(testing::bytes(m), from, t0 + at);
    }
    std::vector<BrowserEvent> tick(std::chrono::milliseconds at) { return browser.onTimer(t0 + at); }

    // Every query packet sent up to `until`, with the time it was sent.
    std::vector<std::pair<std::chrono::milliseconds, DnsMessage>> run_until(std::chrono::milliseconds until) {
        // Jumps from one deadline to the next instead of stepping through time. A deadline equal
        // to `until` is still handled, and the loop ends at the first one beyond it, so each tick
        // has to move nextDeadline() on eventually. Events returned by tick() are dropped here; a
        // test that wants them must call tick() itself.
        std::vector<std::pair<std::chrono::milliseconds, DnsMessage>> sent;
        for (;;) {
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(browser.nextDeadline() - t0);
            if (at > until) return sent;
            tick(at);
            for (const auto& q : browser.takeQueries()) {
                auto d = decode_message(q);
                EXPECT_TRUE(d.message);
                sent.emplace_back(at, *d.message);
            }
        }
    }
};

// std::get throws if the event is a removal, which fails the test.
const ServiceResolved& resolved(const BrowserEvent& e) { return std::get<ServiceResolved>(e); }

TEST_F(BrowserTest, AnnouncementResolvesInOnePacket) {
    auto events = feed(testing::announcement(Service{}), 100ms);
    ASSERT_EQ(events.size(), 1u);
    const auto& r = resolved(events[0]);
    EXPECT_EQ(r.fullname, "Box._tavrin._tcp.local.");
    EXPECT_EQ(r.port, 8443);
    ASSERT_EQ(r.addresses.size(), 1u);
    EXPECT_EQ(r.addresses[0].text(), "192.168.1.20");
    EXPECT_EQ(r.txt, (std::vector<TxtEntry>{{"sid", std::string("abc")}}));
    // The same announcement again changes nothing.
    EXPECT_TRUE(feed(testing::announcement(Service{}), 200ms).empty());
}

TEST_F(BrowserTest, RecordsInAnyOrderAndSplitAcrossPackets) {
    Service s;
    // A PTR only names the instance. Without port, TXT and address there is nothing to report yet,
    // so no event may come.
    auto only_ptr = testing::response();
    only_ptr.answers.push_back(testing::ptr_record(s, 120));
    EXPECT_TRUE(feed(only_ptr, 0ms).empty());
    // The missing SRV and TXT are asked for at once.
    auto queries = run_until(0ms);
    ASSERT_FALSE(queries.empty());
    bool asked_srv = false, asked_txt = false;
    for (const auto& [at, q] : queries) {
        for (const auto& question : q.questions) {
            // The flags are gathered over all packets, because the two questions may share one
            // packet or come in separate ones, next to the browse query.
            asked_srv |= question.type == kTypeSrv && question.name.equals(s.fullname());
            asked_txt |= question.type == kTypeTxt && question.name.equals(s.fullname());
        }
    }
    EXPECT_TRUE(asked_srv && asked_txt);

    // Addresses before the SRV that names their host, in one packet.
    auto rest = testing::response();
    // When the addresses are read, no SRV has named their host yet. They must survive until the
    // whole packet is taken in; dropping each one on sight as a stray would leave the service
    // unresolved.
    for (auto& rr : testing::address_records(s, 120)) rest.answers.push_back(rr);
    rest.answers.push_back(testing::txt_record(s, 120));
    rest.answers.push_back(testing::srv_record(s, 120));
    auto events = feed(rest, 300ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(resolved(events[0]).addresses[0].text(), "192.168.1.20");
}

TEST_F(BrowserTest, TwoInstancesOnOneHost) {
    Service a, b;
    b.instance = "Box 2";
    b.port = 9000;
    auto m = testing::announcement(a);
    const auto more = testing::announcement(b);
    // Merging both announcements into one packet repeats the records of the shared host. The
    // result must still be one event per instance, with equal address lists.
    m.answers.insert(m.answers.end(), more.answers.begin(), more.answers.end());
    m.additionals.insert(m.additionals.end(), more.additionals.begin(), more.additionals.end());
    auto events = feed(m, 0ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(resolved(events[0]).fullname, "Box._tavrin._tcp.local.");
    EXPECT_EQ(resolved(events[1]).fullname, "Box 2._tavrin._tcp.local.");
    EXPECT_EQ(resolved(events[1]).port, 9000);
    EXPECT_EQ(resolved(events[0]).addresses, resolved(events[1]).addresses);
}

TEST_F(BrowserTest, GoodbyeRemovesAfterOneSecond) {
    feed(testing::announcement(Service{}), 0ms);
    // A goodbye doesn't remove at once but leaves one more second: received at 5000 ms, the
    // service is still there at 5999 ms and gone at 6000 ms. The empty cache afterwards shows that
    // nothing belonging to the service is left behind.
    EXPECT_TRUE(feed(testing::goodbye(Service{}), 5000ms).empty());
    EXPECT_TRUE(tick(5999ms).empty());
    auto events = tick(6000ms);
    ASSERT_EQ(events.size(), 1u);
    const auto& removed = std::get<ServiceRemoved>(events[0]);
    EXPECT_EQ(removed.fullname, "Box._tavrin._tcp.local.");
    EXPECT_EQ(removed.service_type, "_tavrin._tcp.local.");
    EXPECT_EQ(browser.cachedRecords(), 0u);
}

TEST_F(BrowserTest, RecordsExpireAtTheirTtlAfterRefreshQueries) {
    Service s;
    s.ttl = 100;
    // Longer than the 100 s TTL, so the host's records aren't what ends the service at 100 s.
    s.host_ttl = 200;
    feed(testing::announcement(s), 0ms);
    // Refresh queries for the PTR at 80, 85, 90 and 95 % of its TTL; nobody answers.
    std::vector<std::chrono::milliseconds> ptr_refresh;
    for (const auto& [at, q] : run_until(99'999ms)) {
        for (const auto& question : q.questions) {
            // Leaves out the first browse query at time 0.
            if (question.type == kTypePtr && at > 0ms) ptr_refresh.push_back(at);
        }
    }
    // Two schedules interleave. Browse queries double their gap (1, 2, 4 ... 32 s), which puts
    // them at 1, 3, 7, 15, 31 and 63 s, with the next only at 127 s; the refreshes of the 100 s
    // PTR fill in 80 to 95 s.
    const std::vector<std::chrono::milliseconds> browse_and_refresh = {
        1000ms, 3000ms, 7000ms, 15000ms, 31000ms, 63000ms, 80000ms, 85000ms, 90000ms, 95000ms};
    EXPECT_EQ(ptr_refresh, browse_and_refresh);
    EXPECT_TRUE(tick(99'999ms).empty());
    // run_until() dropped its events, so a removal that came too early would show up here as a
    // missing event.
    auto events = tick(100'000ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServiceRemoved>(events[0]));
}

TEST_F(BrowserTest, FreshAnnouncementExtendsTheLifetime) {
    feed(testing::announcement(Service{}), 0ms);
    feed(testing::announcement(Service{}), 100'000ms);
    // The service must be gone at 220 s, so its lifetime is at most 120 s from the second
    // announcement. Counted from the first one alone, it would have ended before 150 s.
    EXPECT_TRUE(tick(150'000ms).empty());
    EXPECT_EQ(tick(220'000ms).size(), 1u);
}

TEST_F(BrowserTest, CacheFlushReplacesAnOldAddress) {
    Service s;
    feed(testing::announcement(s), 0ms);
    s.v4 = {"192.168.1.77"};
    auto events = feed(testing::announcement(s), 10'000ms);
    // The old address lingers for a second next to the new one, then goes.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(resolved(events[0]).addresses.size(), 2u);
    events = tick(11'000ms);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(resolved(events[0]).addresses.size(), 1u);
    EXPECT_EQ(resolved(events[0]).addresses[0].text(), "192.168.1.77");
}

TEST_F(BrowserTest, ReportsIpv6OnlyServicesWithTheirAddresses) {
    Service s;
    s.v4 = {};
    s.v6 = {"fe80::1:2"};
    auto events = feed(testing::announcement(s), 0ms);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(resolved(events[0]).addresses.size(), 1u);
    EXPECT_TRUE(resolved(events[0]).addresses[0].v6);
    EXPECT_EQ(resolved(events[0]).addresses[0].text(), "fe80::1:2");
}

TEST_F(BrowserTest, IgnoresPacketsItMustNotTrust) {
    const auto announce = testing::announcement(Service{});
    EXPECT_TRUE(feed(announce, 0ms, PacketSource{0x08080808, kMdnsPort, false}).empty()) << "off-link sender";
    EXPECT_TRUE(feed(announce, 0ms, PacketSource{0xC0A80114, 40000, true}).empty()) << "not from port 5353";
    auto as_query = announce;
    as_query.flags = 0;
    EXPECT_TRUE(feed(as_query, 0ms).empty()) << "a query carrying answers";
    auto bad_rcode = announce;
    bad_rcode.flags |= 3;
    EXPECT_TRUE(feed(bad_rcode, 0ms).empty()) << "error response";
    EXPECT_EQ(browser.cachedRecords(), 0u);

    auto wire = testing::bytes(announce);
    // Cutting three bytes makes the last record incomplete, and the whole packet is refused. The
    // counter reads 1 because the four well-formed packets above were ignored without being
    // counted as rejected.
    wire.resize(wire.size() - 3);
    EXPECT_TRUE(browser.onPacket(wire, kLinkLocal, t0).empty());
    EXPECT_EQ(browser.rejectedPackets(), 1u);

    // Records of other service types and stray addresses are not kept.
    Service other;
    auto m = testing::announcement(other);
    // Only the first answer is changed to another type. The other records stay as they were, but
    // with no PTR of our type leading to them they aren't kept either.
    m.answers[0].name = DnsName::parse("_http._tcp.local.");
    m.answers[0].data.ptr = DnsName::parse("Box._http._tcp.local.");
    EXPECT_TRUE(feed(m, 0ms).empty());
    EXPECT_EQ(browser.cachedRecords(), 0u);
}

class SmallCacheTest : public BrowserTest {
protected:
    MdnsBrowser::Options options() const override {
        MdnsBrowser::Options o;
        o.max_instances = 3;
        o.max_addresses_per_host = 2;
        return o;
    }
};

TEST_F(SmallCacheTest, OldestInstanceIsEvictedBeyondTheCap) {
    // Built in the test body, where options() resolves to the override with the small caps.
    MdnsBrowser capped(DnsName::parse(testing::kType), options(), t0);
    for (int i = 0; i < 3; ++i) {
        Service s;
        s.instance = "Box " + std::to_string(i);
        // Spacing the arrivals one second apart makes Box 0 clearly the oldest.
        ASSERT_EQ(capped.onPacket(testing::bytes(testing::announcement(s)), kLinkLocal, t0 + i * 1s).size(), 1u);
    }
    Service fourth;
    fourth.instance = "Box 3";
    auto events = capped.onPacket(testing::bytes(testing::announcement(fourth)), kLinkLocal, t0 + 10s);
    // The removal is reported before the new service, so a listener applying events in order never
    // holds more than the cap.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ServiceRemoved>(events[0]).fullname, "Box 0._tavrin._tcp.local.");
    EXPECT_EQ(resolved(events[1]).fullname, "Box 3._tavrin._tcp.local.");

    // A host announcing many addresses keeps only the first few.
    Service many;
    many.instance = "Box 4";
    many.host = "many.local.";
    many.v4 = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    events = capped.onPacket(testing::bytes(testing::announcement(many)), kLinkLocal, t0 + 11s);
    ASSERT_FALSE(events.empty());
    // Box 4 is over the cap too and pushes out another instance first, so its own event is the
    // last one.
    EXPECT_EQ(resolved(events.back()).addresses.size(), 2u);
}

TEST_F(BrowserTest, BrowseQueriesDoubleUpToAnHourWithKnownAnswers) {
    const auto sent = run_until(24h);
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(sent[i].first - sent[i - 1].first).count());
    }
    ASSERT_GE(gaps.size(), 14u);
    EXPECT_EQ(sent[0].first, 0ms) << "first query at start";
    // Twelve doublings reach 2048 s; the next would be 4096 s and is held at 3600 s. Nothing is
    // cached here, so no refresh queries mix into the gaps.
    const std::vector<long long> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3600, 3600};
    EXPECT_EQ(std::vector<long long>(gaps.begin(), gaps.begin() + 14), expected);
    for (const auto& [at, q] : sent) {
        ASSERT_EQ(q.questions.size(), 1u);
        EXPECT_EQ(q.questions[0].type, kTypePtr);
        EXPECT_FALSE(q.is_response());
    }

    // Once a server is known, the browse query lists it as a known answer.
    MdnsBrowser fresh(DnsName::parse(testing::kType), {}, t0);
    // The announcement must come before the timer call at the same instant, so the service is
    // already cached when the first query is built.
    fresh.onPacket(testing::bytes(testing::announcement(Service{})), kLinkLocal, t0);
    fresh.onTimer(t0);
    auto queries = fresh.takeQueries();
    ASSERT_EQ(queries.size(), 1u);
    auto q = decode_message(queries[0]);
    ASSERT_TRUE(q.message);
    ASSERT_EQ(q.message->answers.size(), 1u);
    EXPECT_EQ(q.message->answers[0].data.ptr.text(), "Box._tavrin._tcp.local.");
}

}  // namespace
}  // namespace tavrin::lan
