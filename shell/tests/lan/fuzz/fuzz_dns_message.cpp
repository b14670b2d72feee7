// libFuzzer target: every input is a packet from a hostile sender. It is decoded,
// re-encoded when it decodes, and fed to a browser (whose cache must stay bounded).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/core/lan/dns_message.h"
#include "shell/core/lan/mdns_browser.h"

using namespace tavrin::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> packet(data, size);
    auto decoded = decode_message(packet);
    if (decoded.message) {
        // What we encode ourselves must decode again.
        const auto again = encode_message(*decoded.message);
        if (again.size() <= kMaxMessageSize && !decode_message(again).message) std::abort();
    }

    static const TimePoint t0 = TimePoint{} + std::chrono::hours(1);
    MdnsBrowser::Options options;
    options.max_instances = 4;
    options.max_records = 32;
    MdnsBrowser browser(DnsName::parse("_tavrin._tcp.local."), options, t0);
    const PacketSource from{0x7F000001, kMdnsPort, true};
    // The same packet twice, then after a long pause, exercises refresh and expiry.
    browser.onPacket(packet, from, t0);
    browser.onPacket(packet, from, t0 + std::chrono::seconds(2));
    if (browser.cachedRecords() > options.max_records) std::abort();
    browser.onTimer(t0 + std::chrono::seconds(3));
    browser.onTimer(t0 + std::chrono::hours(24 * 365 * 200));
    if (browser.cachedRecords() != 0) std::abort();
    return 0;
}
