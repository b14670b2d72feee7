/*
 * Builds DNS messages for one described service, so tests change a field or two instead of writing
 * packets. Record builders take the TTL as an argument, which lets an announcement and a goodbye
 * use the same ones. The messages stay structured until bytes() encodes them.
 */
#pragma once

// Builders for canned mDNS packets used by the LAN tests.

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/core/lan/dns_message.h"

namespace tavrin::lan::testing {

inline constexpr const char* kType = "_tavrin._tcp.local.";

// The defaults describe a complete IPv4 service; a test overrides only what it is about.
struct Service {
    std::string instance = "Box";  // first label of the full name
    std::string host = "box.local.";
    std::uint16_t port = 8443;
    std::vector<TxtEntry> txt = {{"sid", std::string("abc")}};
    std::vector<std::string> v4 = {"192.168.1.20"};
    std::vector<std::string> v6;
    std::uint32_t ttl = 120;
    std::uint32_t host_ttl = 120;

    // The instance is added as a single label, so a dot in it does not split the name.
    DnsName fullname() const { return DnsName::parse(kType).child(instance); }
};

inline ResourceRecord record(const DnsName& name, std::uint16_t type, std::uint32_t ttl, bool flush) {
    ResourceRecord rr;
    rr.name = name;
    rr.type = type;
    rr.ttl = ttl;
    rr.cache_flush = flush;
    return rr;
}

inline ResourceRecord ptr_record(const Service& s, std::uint32_t ttl) {
    // No cache flush: several instances answer under the same type name, and flushing would drop
    // the others. The records below belong to one owner and do set it.
    auto rr = record(DnsName::parse(kType), kTypePtr, ttl, false);
    rr.data.ptr = s.fullname();
    return rr;
}

inline ResourceRecord srv_record(const Service& s, std::uint32_t ttl) {
    auto rr = record(s.fullname(), kTypeSrv, ttl, true);
    rr.data.srv.port = s.port;
    rr.data.srv.target = DnsName::parse(s.host);
    return rr;
}

inline ResourceRecord txt_record(const Service& s, std::uint32_t ttl) {
    auto rr = record(s.fullname(), kTypeTxt, ttl, true);
    rr.data.txt = s.txt;
    return rr;
}

// IPv4 records come before IPv6 ones, and tests that index the additionals rely on this order.
inline std::vector<ResourceRecord> address_records(const Service& s, std::uint32_t ttl) {
    std::vector<ResourceRecord> out;
    for (const auto& a : s.v4) {
        auto rr = record(DnsName::parse(s.host), kTypeA, ttl, true);
        inet_pton(AF_INET, a.c_str(), rr.data.a.data());
        out.push_back(rr);
    }
    for (const auto& a : s.v6) {
        auto rr = record(DnsName::parse(s.host), kTypeAaaa, ttl, true);
        inet_pton(AF_INET6, a.c_str(), rr.data.aaaa.data());
        out.push_back(rr);
    }
    return out;
}

inline DnsMessage response() {
    DnsMessage m;
    m.flags = 0x8400;  // response, authoritative
    return m;
}

// An unsolicited announcement: PTR answer, SRV/TXT/addresses as additionals.
inline DnsMessage announcement(const Service& s) {
    auto m = response();
    m.answers.push_back(ptr_record(s, s.ttl));
    m.additionals.push_back(srv_record(s, s.ttl));
    m.additionals.push_back(txt_record(s, s.ttl));
    // Addresses have their own TTL, so they can expire apart from the service records.
    for (auto& rr : address_records(s, s.host_ttl)) m.additionals.push_back(rr);
    return m;
}

// The same records with TTL 0.
inline DnsMessage goodbye(const Service& s) {
    auto m = response();
    // Address records are left out, so a goodbye withdraws the service but not its host.
    m.answers.push_back(ptr_record(s, 0));
    m.answers.push_back(srv_record(s, 0));
    m.answers.push_back(txt_record(s, 0));
    return m;
}

inline std::vector<std::uint8_t> bytes(const DnsMessage& m) { return encode_message(m); }

}  // namespace tavrin::lan::testing
