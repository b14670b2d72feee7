// tavrin-lan-probe: runs LAN discovery alone and prints the discover_lan_servers
// answer as one JSON line whenever it changes. Used by the interop test and the
// benchmark; run it only inside a private network namespace.
//
//   tavrin-lan-probe [--seconds N]
//
// Lines: {"event":"started","shared_port":true,"ms":N} once the socket is open, then
// {"event":"peers","ms":N,"peers":[...]} on every change; "ms" counts from start.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "shell/core/json_util.h"
#include "shell/core/lan/lan_discovery.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    long seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::cerr << "usage: tavrin-lan-probe [--seconds N]\n";
            return 2;
        }
    }
    const auto start = steady_clock::now();
    auto ms = [&] { return duration_cast<milliseconds>(steady_clock::now() - start).count(); };
    std::mutex out;
    auto emit = [&](const nlohmann::json& line) {
        std::lock_guard lock(out);
        std::cout << tavrin::dump_compact(line) << std::endl;
    };

    tavrin::Guarded<tavrin::LanPeers> peers;
    tavrin::lan::LanDiscovery::Hooks hooks;
    hooks.started = [&](bool shared) { emit({{"event", "started"}, {"shared_port", shared}, {"ms", ms()}}); };
    hooks.changed = [&] {
        emit({{"event", "peers"}, {"ms", ms()}, {"peers", tavrin::lan::discover_lan_servers(peers)}});
    };
    tavrin::lan::LanDiscovery discovery(peers, tavrin::lan::open_mdns_socket, hooks);
    discovery.start();

    std::mutex m;
    std::condition_variable never;
    std::unique_lock lock(m);
    const auto end = start + std::chrono::seconds(seconds);
    while (steady_clock::now() < end) never.wait_until(lock, end);
    discovery.stop();
    return 0;
}
