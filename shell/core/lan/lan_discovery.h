#pragma once

// Keeps the shared list of servers seen on the local network up to date from a
// background thread, and answers the discover_lan_servers command from it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/lan/mdns_browser.h"
#include "shell/core/result.h"
#include "shell/platform/net.h"

namespace tavrin::lan {

inline constexpr std::string_view kServiceType = "_tavrin._tcp.local.";

// The value of the first TXT entry whose key is "sid" in any letter case; empty when
// there is none, it has no value, or the value is not valid UTF-8.
std::string server_id_from_txt(const std::vector<TxtEntry>& txt);

// The first IPv4 address in dotted form.
std::optional<std::string> first_ipv4(const std::vector<IpAddress>& addresses);

// Applies one browser event to the list: a resolved service replaces every record of
// its name and goes to the end (a service without an IPv4 address leaves the list as
// it was); a removed service loses its records.
void apply_event(LanPeers& peers, const BrowserEvent& event);

// [{"addr","port","server_id"}, ...] in list order. The keys are written in byte
// order, which is the order the page expects.
nlohmann::json lan_servers_answer(const LanPeers& peers);

// The discover_lan_servers body: a snapshot of the list, never waiting for a search.
nlohmann::json discover_lan_servers(const Guarded<LanPeers>& peers);

// Adds discover_lan_servers (no arguments, runs at once) to the table.
void register_lan_commands(CommandTable& commands, Guarded<LanPeers>& peers);

using SocketOpener = std::function<Result<std::unique_ptr<MulticastSocket>>()>;

// The mDNS socket for 224.0.0.251:5353.
Result<std::unique_ptr<MulticastSocket>> open_mdns_socket();

// The discovery thread. It browses for the servers' service type for as long as it
// runs and writes every change into the peers list. Stopping wakes and joins it.
class LanDiscovery {
public:
    struct Hooks {
        std::function<void(bool shares_port)> started;  // socket open, first query about to go
        std::function<void()> changed;                  // the list was updated
    };

    explicit LanDiscovery(Guarded<LanPeers>& peers, SocketOpener open = open_mdns_socket, Hooks hooks = {});
    ~LanDiscovery();
    LanDiscovery(const LanDiscovery&) = delete;
    LanDiscovery& operator=(const LanDiscovery&) = delete;

    void start();  // at most once
    void stop();   // idempotent

private:
    void run();
    void deliver(const std::vector<BrowserEvent>& events);

    Guarded<LanPeers>& peers_;
    SocketOpener open_;
    Hooks hooks_;
    std::atomic<bool> stopping_{false};
    std::atomic<MulticastSocket*> socket_{nullptr};
    std::mutex wake_mutex_;  // keeps socket_ alive while stop() wakes it
    std::thread thread_;
};

// The program's one discovery thread: started by the setup hook, stopped before the
// shared state goes away. Starting twice is a no-op; discovery that cannot open its
// socket simply leaves the list empty.
void start_lan_discovery(Guarded<LanPeers>& peers);
void stop_lan_discovery();

}  // namespace tavrin::lan
