/*
 * Caches the DNS records of one service type and derives from them which services are complete,
 * what to ask next and when. onPacket() filters a message, ages flushed records and absorbs the
 * rest; onTimer() drops expired records and queues queries for takeQueries(). Both use reconcile()
 * to turn differences from the last reported services into events. Records form a chain, from
 * pointer to SRV and TXT and from SRV to addresses, and a record whose parent is gone is pruned.
 * There is no socket or clock here: the caller passes the time in and calls onTimer() when
 * nextDeadline() is reached.
 */
#include "shell/core/lan/mdns_browser.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace tavrin::lan {

namespace {

using namespace std::chrono_literals;

// A record said goodbye to (TTL 0) or flushed by a cache-flush answer lives on for
// one more second, so that a goodbye racing a fresh announcement does no harm.
constexpr auto kGraceAfterGoodbye = 1s;
constexpr std::size_t kMaxQueryPacket = 1400;  // stays inside one Ethernet frame
// Points in a record's life, in percent of its TTL, at which it is asked for again: a TTL of 120 s
// gives 96, 102, 108 and 114 s. buildQueries() and nextDeadline() use a literal 4 as the length of
// this table, so they must change with it.
constexpr int kRefreshPercent[] = {80, 85, 90, 95};
constexpr std::size_t kMaxPerInstance = 2;  // SRV or TXT records kept for one instance
constexpr auto kMaxMissingInterval = 60s;

// Names are compared decoded, because raw rdata may hold compression pointers that differ between
// packets for the same name.
bool same_rdata(const ResourceRecord& a, const ResourceRecord& b) {
    switch (a.type) {
        case kTypePtr: return a.data.ptr.equals(b.data.ptr);
        case kTypeSrv:
            return a.data.srv.priority == b.data.srv.priority &&
                   a.data.srv.weight == b.data.srv.weight && a.data.srv.port == b.data.srv.port &&
                   a.data.srv.target.equals(b.data.srv.target);
        default: return a.data.raw == b.data.raw;
    }
}

bool is_address(std::uint16_t type) { return type == kTypeA || type == kTypeAaaa; }

// Builds a key of missing_, such as "box.local./1" for the A record of box.local. buildQueries()
// takes it apart again, so the two must agree on the format.
std::string missing_key(const std::string& name_key, std::uint16_t type) {
    return name_key + "/" + std::to_string(type);
}

}  // namespace

// IPv4 uses only the first four bytes. For IPv6, fe80 followed by six zero groups and a 1 gives
// best = 1 and best_len = 6 and prints as "fe80::1".
std::string IpAddress::text() const {
    char buf[8];
    std::string out;
    if (!v6) {
        for (int i = 0; i < 4; ++i) {
            if (i) out.push_back('.');
            out += std::to_string(bytes[static_cast<std::size_t>(i)]);
        }
        return out;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    // The longest run of two or more zero groups becomes "::".
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[static_cast<std::size_t>(i)] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
        // The strict comparison keeps the first of two equally long runs; a lone zero group is
        // printed as 0.
        if (j - i > best_len && j - i >= 2) { best = i; best_len = j - i; }
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out.push_back(':');
        std::snprintf(buf, sizeof buf, "%x", groups[static_cast<std::size_t>(i)]);
        out += buf;
    }
    return out;
}

// next_browse_ starts at now, so the first onTimer() queues the browse question without delay.
MdnsBrowser::MdnsBrowser(DnsName service_type, Options options, TimePoint now)
    : type_(std::move(service_type)),
      type_key_(type_.key()),
      options_(options),
      next_browse_(now),
      browse_interval_(options.first_interval) {}

std::vector<BrowserEvent> MdnsBrowser::onPacket(std::span<const std::uint8_t> packet,
                                                 const PacketSource& from, TimePoint now) {
    std::vector<BrowserEvent> events;
    auto decoded = decode_message(packet);
    if (!decoded.message) {
        // Counts only packets that do not decode, not messages ignored by the checks below.
        ++rejected_;
        return events;
    }
    const DnsMessage& m = *decoded.message;
    // Only responses from the mDNS port of a sender on our own link count; anything
    // routed in from elsewhere could only be spoofed.
    if (!from.on_link || from.port != kMdnsPort || !m.is_response() || m.opcode() != 0 ||
        m.rcode() != 0) {
        return events;
    }
    std::vector<const ResourceRecord*> records;
    for (const auto* section : {&m.answers, &m.additionals}) {
        for (const auto& rr : *section) {
            if (rr.klass == kClassIn) records.push_back(&rr);
        }
    }

    // Cache-flush: other records of the same name and type, learnt more than a
    // second ago, are outdated.
    for (const auto* rr : records) {
        if (!rr->cache_flush) continue;
        const std::string key = rr->name.key();
        for (auto& e : cache_) {
            // Sparing entries younger than one second lets a host spread its announcement over
            // several packets that all carry the flush bit.
            if (e.rr.type != rr->type || e.name_key != key || e.received + 1s > now) continue;
            // A record repeated in this packet is not outdated; absorb() handles it below.
            const bool renewed = std::any_of(records.begin(), records.end(), [&](const auto* other) {
                return other->type == e.rr.type && same_rdata(*other, e.rr) && other->name.equals(e.rr.name);
            });
            if (!renewed && !e.goodbye) {
                e.goodbye = true;
                // min() keeps the grace from extending a life: a record with 0.3 s left still goes
                // after 0.3 s.
                e.expires = std::min(e.expires, now + kGraceAfterGoodbye);
            }
        }
    }

    // Pointers first, then what they point at, so one packet may carry them in any order.
    for (auto pass : {0, 1, 2}) {
        for (const auto* rr : records) {
            const int rank = rr->type == kTypePtr ? 0 : (rr->type == kTypeSrv || rr->type == kTypeTxt) ? 1 : 2;
            if (rank == pass) absorb(*rr, now);
        }
    }
    pruneOrphans();
    // Flushed and goodbye records still count until they expire, so their loss is reported by a
    // later onTimer().
    reconcile(events);
    updateMissing(now);
    return events;
}

// Takes in a record only if its parent in the chain is already cached, which is why the caller
// goes by rank. A cached record with the same name, type and data is renewed in place; a new one
// is appended if the limits allow.
void MdnsBrowser::absorb(const ResourceRecord& rr, TimePoint now) {
    const std::string key = rr.name.key();
    switch (rr.type) {
        case kTypePtr:
            // The target must have exactly one label before the type, as in
            // "Box._tavrin._tcp.local." for "_tavrin._tcp.local.".
            if (key != type_key_ || !rr.data.ptr.isChildOf(type_)) return;
            break;
        case kTypeSrv:
        case kTypeTxt: {
            if (!rr.name.isChildOf(type_)) return;
            const bool browsed = std::any_of(cache_.begin(), cache_.end(), [&](const Entry& e) {
                return e.rr.type == kTypePtr && e.rr.data.ptr.equals(rr.name);
            });
            if (!browsed) return;
            break;
        }
        case kTypeA:
        case kTypeAaaa:
            // Addresses of hosts that no cached SRV names are dropped, so unrelated announcements
            // do not fill the cache.
            if (!wantedHost(key)) return;
            break;
        default: return;
    }

    const std::chrono::milliseconds ttl = std::chrono::seconds(rr.ttl);
    for (auto& e : cache_) {
        if (e.rr.type != rr.type || e.name_key != key || !same_rdata(e.rr, rr)) continue;
        if (rr.ttl == 0) {
            e.goodbye = true;
            e.expires = std::min(e.expires, now + kGraceAfterGoodbye);
        } else {
            // Renewal also restarts the refresh schedule and cancels an earlier goodbye.
            e.rr = rr;
            e.received = now;
            e.ttl = ttl;
            e.expires = now + ttl;
            e.refreshes_sent = 0;
            e.goodbye = false;
        }
        return;
    }
    if (rr.ttl == 0) return;  // goodbye for something never seen

    auto same_name_count = [&](auto pred) {
        return static_cast<std::size_t>(std::count_if(cache_.begin(), cache_.end(), [&](const Entry& e) {
            return e.name_key == key && pred(e.rr.type);
        }));
    };
    if (rr.type == kTypePtr) {
        // At this limit the newcomer pushes out the instance whose pointer was renewed longest
        // ago; the limits below drop the newcomer instead.
        if (instanceCount() >= options_.max_instances) evictOldestInstance();
    } else if (is_address(rr.type)) {
        if (same_name_count(is_address) >= options_.max_addresses_per_host) return;
    } else if (same_name_count([&](std::uint16_t t) { return t == rr.type; }) >= kMaxPerInstance) {
        return;
    }
    if (cache_.size() >= options_.max_records) return;
    insert(rr, now);
}

// Appends, so cache_ stays in order of first arrival; resolve() and updateMissing() take the first
// SRV they meet.
void MdnsBrowser::insert(const ResourceRecord& rr, TimePoint now) {
    Entry e;
    e.rr = rr;
    e.name_key = rr.name.key();
    e.received = now;
    e.ttl = std::chrono::seconds(rr.ttl);
    e.expires = now + e.ttl;
    cache_.push_back(std::move(e));
}

bool MdnsBrowser::wantedHost(const std::string& key) const {
    return std::any_of(cache_.begin(), cache_.end(), [&](const Entry& e) {
        return e.rr.type == kTypeSrv && e.rr.data.srv.target.key() == key;
    });
}

std::size_t MdnsBrowser::instanceCount() const {
    std::set<std::string> instances;
    for (const auto& e : cache_) {
        if (e.rr.type == kTypePtr) instances.insert(e.rr.data.ptr.key());
    }
    return instances.size();
}

// Erasing the pointer orphans the instance's SRV and TXT records, and pruneOrphans() removes them,
// along with addresses no other SRV needs. The reconcile() at the end of onPacket() then reports
// the removal if the instance had been reported.
void MdnsBrowser::evictOldestInstance() {
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->rr.type == kTypePtr && (oldest == cache_.end() || it->received < oldest->received)) {
            oldest = it;
        }
    }
    if (oldest == cache_.end()) return;
    const std::string instance = oldest->rr.data.ptr.key();
    std::erase_if(cache_, [&](const Entry& e) {
        return e.rr.type == kTypePtr && e.rr.data.ptr.key() == instance;
    });
    pruneOrphans();
}

// Hosts are collected only after orphaned SRV records are gone, so that their addresses go in the
// same call.
void MdnsBrowser::pruneOrphans() {
    std::set<std::string> instances;
    for (const auto& e : cache_) {
        if (e.rr.type == kTypePtr) instances.insert(e.rr.data.ptr.key());
    }
    std::erase_if(cache_, [&](const Entry& e) {
        return (e.rr.type == kTypeSrv || e.rr.type == kTypeTxt) && !instances.count(e.name_key);
    });
    std::set<std::string> hosts;
    for (const auto& e : cache_) {
        if (e.rr.type == kTypeSrv) hosts.insert(e.rr.data.srv.target.key());
    }
    std::erase_if(cache_, [&](const Entry& e) { return is_address(e.rr.type) && !hosts.count(e.name_key); });
}

// Joins a pointer with its SRV, TXT and addresses; without an SRV, a TXT and at least one address
// there is no result. While a flushed SRV and its replacement are both cached, the older entry
// wins until it expires.
std::optional<ServiceResolved> MdnsBrowser::resolve(const Entry& ptr) const {
    const DnsName& instance = ptr.rr.data.ptr;
    const std::string ik = instance.key();
    const Entry* srv = nullptr;
    const Entry* txt = nullptr;
    for (const auto& e : cache_) {
        if (e.name_key != ik) continue;
        if (e.rr.type == kTypeSrv && !srv) srv = &e;
        if (e.rr.type == kTypeTxt && !txt) txt = &e;
    }
    if (!srv || !txt) return std::nullopt;
    ServiceResolved r;
    const std::string host = srv->rr.data.srv.target.key();
    for (const auto& e : cache_) {
        if (e.name_key != host || !is_address(e.rr.type)) continue;
        IpAddress a;
        a.v6 = e.rr.type == kTypeAaaa;
        if (a.v6) {
            a.bytes = e.rr.data.aaaa;
        } else {
            std::copy(e.rr.data.a.begin(), e.rr.data.a.end(), a.bytes.begin());
        }
        r.addresses.push_back(a);
    }
    if (r.addresses.empty()) return std::nullopt;
    r.fullname = instance.text();
    r.port = srv->rr.data.srv.port;
    r.txt = txt->rr.data.txt;
    return r;
}

// An instance that no longer resolves counts as removed even if its pointer is still cached.
// Removals come before resolved services, and changed details produce a new ServiceResolved
// without a removal first.
void MdnsBrowser::reconcile(std::vector<BrowserEvent>& events) {
    std::map<std::string, ServiceResolved> current;
    std::vector<std::string> order;
    for (const auto& e : cache_) {
        if (e.rr.type != kTypePtr) continue;
        std::string ik = e.rr.data.ptr.key();
        if (current.count(ik)) continue;
        if (auto r = resolve(e)) {
            current.emplace(ik, std::move(*r));
            order.push_back(std::move(ik));
        }
    }
    for (const auto& [key, was] : reported_) {
        if (!current.count(key)) events.push_back(ServiceRemoved{type_.text(), was.fullname});
    }
    for (const auto& key : order) {
        auto it = reported_.find(key);
        if (it == reported_.end() || !(it->second == current.at(key))) events.push_back(current.at(key));
    }
    reported_ = std::move(current);
}

void MdnsBrowser::updateMissing(TimePoint now) {
    std::set<std::string> wanted;
    std::map<std::string, std::pair<DnsName, std::uint16_t>> questions;
    for (const auto& p : cache_) {
        // An instance that said goodbye is about to expire, so its missing records are not asked
        // for.
        if (p.rr.type != kTypePtr || p.goodbye) continue;
        const DnsName& instance = p.rr.data.ptr;
        const std::string ik = instance.key();
        const Entry* srv = nullptr;
        bool has_txt = false;
        for (const auto& e : cache_) {
            if (e.name_key != ik) continue;
            if (e.rr.type == kTypeSrv && !srv) srv = &e;
            if (e.rr.type == kTypeTxt) has_txt = true;
        }
        if (!srv) wanted.insert(missing_key(ik, kTypeSrv));
        if (!has_txt) wanted.insert(missing_key(ik, kTypeTxt));
        if (srv) {
            const std::string host = srv->rr.data.srv.target.key();
            const bool has_addr = std::any_of(cache_.begin(), cache_.end(), [&](const Entry& e) {
                return e.name_key == host && is_address(e.rr.type);
            });
            if (!has_addr) wanted.insert(missing_key(host, kTypeA));
        }
    }
    std::erase_if(missing_, [&](const auto& kv) { return !wanted.count(kv.first); });
    // try_emplace leaves existing entries alone; overwriting them would restart their growing
    // retry interval at 1 s with every packet.
    for (const auto& key : wanted) missing_.try_emplace(key, Retry{now, 1s});
}

// Expiry comes first, then the missing records, then the queries, so an SRV that has just expired
// under a live pointer is asked for in the same call.
std::vector<BrowserEvent> MdnsBrowser::onTimer(TimePoint now) {
    std::vector<BrowserEvent> events;
    const auto before = cache_.size();
    std::erase_if(cache_, [&](const Entry& e) { return e.expires <= now; });
    if (cache_.size() != before) {
        pruneOrphans();
        reconcile(events);
    }
    updateMissing(now);
    buildQueries(now);
    return events;
}

std::vector<std::vector<std::uint8_t>> MdnsBrowser::takeQueries() {
    return std::exchange(pending_, {});
}

// Collects questions from the browse timer, the missing records and the records nearing expiry,
// then packs them into packets. Each source moves its own due time forward; otherwise
// nextDeadline() would stay in the past and the caller's loop would never wait.
void MdnsBrowser::buildQueries(TimePoint now) {
    std::vector<Question> questions;
    auto ask = [&](const DnsName& name, std::uint16_t type) {
        for (const auto& q : questions) {
            if (q.type == type && q.name.equals(name)) return;
        }
        questions.push_back(Question{name, type, kClassIn, false});
    };

    bool browse = false;
    if (now >= next_browse_) {
        browse = true;
        ask(type_, kTypePtr);
        next_browse_ = now + browse_interval_;
        browse_interval_ = std::min(browse_interval_ * 2, options_.max_interval);
    }
    for (auto& [key, retry] : missing_) {
        if (retry.next > now) continue;
        // Searches from the end because a label may contain a slash, while the type number cannot.
        const auto slash = key.rfind('/');
        const auto type = static_cast<std::uint16_t>(std::stoi(key.substr(slash + 1)));
        // The key is the lower-cased name; asking in lower case is fine (names match
        // without regard to case).
        ask(DnsName::parse(key.substr(0, slash)), type);
        // Starting at 1 s, the gaps run 1, 2, 4, 8, 16, 32 and then 60 s.
        retry.next = now + retry.interval;
        retry.interval = std::min<std::chrono::seconds>(retry.interval * 2, kMaxMissingInterval);
    }
    for (auto& e : cache_) {
        if (e.goodbye || e.refreshes_sent >= 4) continue;
        int due = e.refreshes_sent;
        while (due < 4 && now >= e.received + e.ttl * kRefreshPercent[due] / 100) ++due;
        if (due == e.refreshes_sent) continue;
        // Points missed by a late call are merged: with a TTL of 120 s, a first call at 103 s
        // takes due from 0 to 2 and asks once.
        e.refreshes_sent = due;
        ask(e.rr.name, e.rr.type);
    }
    if (questions.empty()) return;

    // Known answers: the instances we already know need not answer the browse query.
    std::vector<ResourceRecord> known;
    if (browse) {
        for (const auto& e : cache_) {
            if (e.rr.type != kTypePtr || e.goodbye) continue;
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now);
            // Only pointers with more than half their TTL left are listed. Of 120 s, 70 s left
            // gives 140 and is listed; 50 s left gives 100 and is not, so that instance can answer
            // and be renewed.
            if (left * 2 <= e.ttl) continue;
            ResourceRecord rr = e.rr;
            rr.cache_flush = false;
            rr.ttl = static_cast<std::uint32_t>(left.count());
            known.push_back(std::move(rr));
        }
    }

    DnsMessage msg;
    auto flush = [&] {
        if (!msg.questions.empty()) pending_.push_back(encode_message(msg));
        msg = DnsMessage{};
    };
    std::size_t i = 0;
    if (browse) {
        // The browse question travels alone with its known answers.
        msg.questions.push_back(questions[i++]);
        for (auto& rr : known) {
            msg.answers.push_back(std::move(rr));
            // Name compression makes the size depend on what is already in the message, so it is
            // measured by encoding. An answer left out only means that its instance may reply
            // again.
            if (encode_message(msg).size() > kMaxQueryPacket) {
                msg.answers.pop_back();
                break;
            }
        }
        flush();
    }
    for (; i < questions.size(); ++i) {
        msg.questions.push_back(questions[i]);
        // A first question is accepted whatever its size, so no packet is left empty and the loop
        // always advances.
        if (msg.questions.size() > 1 && encode_message(msg).size() > kMaxQueryPacket) {
            msg.questions.pop_back();
            flush();
            msg.questions.push_back(questions[i]);
        }
    }
    flush();
}

// Only the browse schedule restarts; retries and refreshes keep theirs. The question is queued by
// the next onTimer().
void MdnsBrowser::requery(TimePoint now) {
    next_browse_ = now;
    browse_interval_ = options_.first_interval;
}

// The earliest time at which onTimer() has work. The refresh formula must match the one in
// buildQueries(): an earlier result here would make the caller run onTimer() repeatedly with
// nothing due.
TimePoint MdnsBrowser::nextDeadline() const {
    TimePoint next = next_browse_;
    for (const auto& e : cache_) {
        next = std::min(next, e.expires);
        if (!e.goodbye && e.refreshes_sent < 4) {
            next = std::min(next, e.received + e.ttl * kRefreshPercent[e.refreshes_sent] / 100);
        }
    }
    for (const auto& [key, retry] : missing_) next = std::min(next, retry.next);
    return next;
}

}  // namespace tavrin::lan
