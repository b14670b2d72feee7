/*
 * Runs an mDNS browser on its own thread and turns its events into the peer list that the command
 * answers from. The loop in run() alternates between timer work, whose queries it sends to the
 * group, and waiting for datagrams, which it hands to the browser; deliver() applies the events of
 * both to the list. The browser lives on that thread alone and needs no lock. Shared with other
 * threads are the guarded list, the stop flag and the socket pointer, which is changed and woken
 * under wake_mutex_.
 */
#include "shell/core/lan/lan_discovery.h"

#include <algorithm>
#include <mutex>

#include "shell/core/json_util.h"

namespace tavrin::lan {

namespace {

constexpr std::uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
constexpr auto kInterfaceCheck = std::chrono::seconds(30);
// Without the shared port only our own queries bring answers, so keep asking.
constexpr auto kOneShotMaxInterval = std::chrono::seconds(30);

bool is_sid_key(const std::string& key) {
    if (key.size() != 3) return false;
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower == "sid";
}

}  // namespace

std::string server_id_from_txt(const std::vector<TxtEntry>& txt) {
    for (const auto& e : txt) {
        if (!is_sid_key(e.key)) continue;
        // The value ends up in a JSON answer, and nlohmann::json throws when it serialises a
        // string that is not UTF-8. The first sid entry decides even when unusable: "sid" without
        // a value followed by "SID=abc" gives an empty result.
        if (e.value && is_valid_utf8(*e.value)) return *e.value;
        return {};
    }
    return {};
}

std::optional<std::string> first_ipv4(const std::vector<IpAddress>& addresses) {
    for (const auto& a : addresses) {
        if (!a.v6) return a.text();
    }
    return std::nullopt;
}

void apply_event(LanPeers& peers, const BrowserEvent& event) {
    if (const auto* resolved = std::get_if<ServiceResolved>(&event)) {
        auto addr = first_ipv4(resolved->addresses);
        if (!addr) return;
        std::erase_if(peers, [&](const LanPeer& p) { return p.fullname == resolved->fullname; });
        peers.push_back(LanPeer{resolved->fullname, *addr, server_id_from_txt(resolved->txt), resolved->port});
    } else if (const auto* removed = std::get_if<ServiceRemoved>(&event)) {
        std::erase_if(peers, [&](const LanPeer& p) { return p.fullname == removed->fullname; });
    }
}

nlohmann::json lan_servers_answer(const LanPeers& peers) {
    auto out = nlohmann::json::array();
    for (const auto& p : peers) {
        out.push_back({{"addr", p.addr}, {"port", p.port}, {"server_id", p.server_id}});
    }
    return out;
}

nlohmann::json discover_lan_servers(const Guarded<LanPeers>& peers) {
    return lan_servers_answer(peers.get());
}

void register_lan_commands(CommandTable& commands, Guarded<LanPeers>& peers) {
    commands.add("discover_lan_servers", Runs::AtOnce,
                 [&peers](const Invocation&) { return Answer::json(discover_lan_servers(peers)); });
}

Result<std::unique_ptr<MulticastSocket>> open_mdns_socket() {
    return open_multicast_socket(kMdnsGroup, kMdnsPort);
}

LanDiscovery::LanDiscovery(Guarded<LanPeers>& peers, SocketOpener open, Hooks hooks)
    : peers_(peers), open_(std::move(open)), hooks_(std::move(hooks)) {}

LanDiscovery::~LanDiscovery() { stop(); }

void LanDiscovery::start() {
    // stopping_ stays set after stop(), so a stopped object cannot be started again.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
}

void LanDiscovery::stop() {
    // The flag must be set before the wake. If run() has not published its socket yet there is
    // nothing to wake, but its loop test then sees the flag before any wait.
    stopping_ = true;
    {
        std::lock_guard lock(wake_mutex_);
        if (auto* s = socket_.load()) s->wake();
    }
    // A thread cannot join itself, so a stop() called from a hook on the discovery thread only
    // sets the flag and wakes the socket.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LanDiscovery::deliver(const std::vector<BrowserEvent>& events) {
    if (events.empty()) return;
    peers_.with([&](LanPeers& list) {
        for (const auto& e : events) apply_event(list, e);
    });
    if (hooks_.changed) hooks_.changed();
}

void LanDiscovery::run() {
    auto opened = open_();
    if (!opened) return;  // discovery stays off for this run; the list stays empty
    std::unique_ptr<MulticastSocket> socket = std::move(opened).value();
    {
        std::lock_guard lock(wake_mutex_);
        socket_ = socket.get();
    }
    MdnsBrowser::Options options;
    if (!socket->sharesGroupPort()) options.max_interval = kOneShotMaxInterval;
    MdnsBrowser browser(DnsName::parse(kServiceType), options, Clock::now());
    if (hooks_.started) hooks_.started(socket->sharesGroupPort());

    auto next_interface_check = Clock::now() + kInterfaceCheck;
    while (!stopping_) {
        auto now = Clock::now();
        if (now >= next_interface_check) {
            // requery(now) makes the browse question due at once, so the deadline test below sends
            // it in this same pass.
            if (socket->refreshInterfaces()) browser.requery(now);
            next_interface_check = now + kInterfaceCheck;
        }
        if (now >= browser.nextDeadline()) {
            deliver(browser.onTimer(now));
            for (const auto& q : browser.takeQueries()) socket->sendToGroup(q);
            continue;
        }
        const auto until = std::min(browser.nextDeadline(), next_interface_check);
        // Round up so that a wake-up never comes a little before the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        // With 0.4 ms left this waits 1 ms, where truncation would ask for 0 ms.
        auto datagram = socket->receive(wait);
        if (!datagram || stopping_) continue;
        const PacketSource from{datagram->source_addr, datagram->source_port,
                                socket->onLink(datagram->source_addr)};
        // The clock is read again because the wait may have been long and record lifetimes count
        // from arrival.
        deliver(browser.onPacket(datagram->bytes, from, Clock::now()));
    }
    // The pointer is cleared while the socket still exists; the local socket is destroyed only
    // after this lock is released, and a later stop() finds null.
    std::lock_guard lock(wake_mutex_);
    socket_ = nullptr;
}

namespace {
std::mutex g_discovery_mutex;
std::unique_ptr<LanDiscovery> g_discovery;
}  // namespace

void start_lan_discovery(Guarded<LanPeers>& peers) {
    std::lock_guard lock(g_discovery_mutex);
    if (g_discovery) return;
    g_discovery = std::make_unique<LanDiscovery>(peers);
    g_discovery->start();
}

void stop_lan_discovery() {
    std::unique_ptr<LanDiscovery> discovery;
    {
        std::lock_guard lock(g_discovery_mutex);
        // Leaves the slot empty, so a later start_lan_discovery() creates a fresh object.
        discovery = std::move(g_discovery);
    }
    discovery.reset();  // stops and joins outside the lock
}

}  // namespace tavrin::lan
