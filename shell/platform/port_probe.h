#pragma once

#include <cstdint>
#include <optional>

namespace tavrin {

// The first port in [first, last] on which a TCP listener can be bound to 127.0.0.1
// (backlog 128). The listener is closed again before the answer, so the port is only
// known to have been free a moment ago.
std::optional<std::uint16_t> probe_loopback_port(std::uint16_t first, std::uint16_t last);

}  // namespace tavrin
